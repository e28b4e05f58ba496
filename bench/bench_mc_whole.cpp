// Whole-block motion compensation: time of one call of each whole-block entry
// (16x16 and 8x8 predictions per phase pair, the two-plane chroma form, their
// averaging forms, byte averages, residual addition) in the table of each processor level this
// machine has, the portable table first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dsp/cpu.h"
#include "dsp/cpu_levels.h"
#include "dsp/dsp_table.h"

namespace zuldec {
namespace {

// Registers one benchmark per table entry during static initialisation, so nothing has to call
// this code. The registering lambda walks the processor levels the machine can run, builds the
// table of each level and hands the function pointers to the benchmark closures by value, because
// the table is a local that is gone when the benchmarks run. Each benchmark then builds its own
// whole_bench_data before its timed loop and calls one pointer on the same buffers again and
// again.
struct whole_bench_data {
    // With 96 columns and 64 rows, a 16x16 block read from row 24, column 21 has 24 rows above it
    // and 24 below, 21 columns to its left and 59 to its right. Interpolation that reads a few
    // samples around the block therefore stays inside the vector.
    static constexpr int stride = 96;
    std::vector<uint8_t> ref = std::vector<uint8_t>(64 * stride);
    std::vector<uint8_t> ref2 = std::vector<uint8_t>(64 * stride);
    // Sixteen rows are exactly what the tallest block written here needs; results start at column
    // 0.
    std::vector<uint8_t> dst = std::vector<uint8_t>(16 * stride);
    std::vector<uint8_t> dst2 = std::vector<uint8_t>(16 * stride);
    // One 8x8 block of residuals, on a 16-byte boundary so that aligned 128-bit loads of it are
    // possible.
    alignas(16) int16_t res[64];

    whole_bench_data() {
        // The fixed seed gives every case and every level the same samples. The three loops below
        // draw from one generator, so reordering them changes the data.
        std::mt19937 rng(3);
        // Residuals reach far enough that adding one to a sample can leave 0..255 on either side:
        // 200 + 100 = 300, 50 - 100 = -50.
        std::uniform_int_distribution<int> sample(0, 255), level(-256, 255);
        for (auto &v : ref) v = static_cast<uint8_t>(sample(rng));
        for (auto &v : ref2) v = static_cast<uint8_t>(sample(rng));
        for (auto &v : res) v = static_cast<int16_t>(level(rng));
    }
    // an odd column, so that the loads are unaligned
    const uint8_t *src() const { return ref.data() + 24 * stride + 21; }
    // Same row and column as src(), so both sources have the same offset within their buffers.
    const uint8_t *src2() const { return ref2.data() + 24 * stride + 21; }
};

// The variable exists for its initialiser: running the lambda is what registers the benchmarks.
const bool registered = [] {
    const unsigned have = detect_cpu_features();
    for (const cpu_level &l : cpu_levels) {
        // Calling entries built for features the processor lacks could execute instructions it
        // does not have, so such levels are left out before any of their pointers is registered.
        if (!level_runs_on(l, have)) continue;
        const dsp_table t = build_dsp_table(l.features);
        const std::string tail = std::string("/") + l.name;
        // The index packs both phases: the low two bits are x, the next two y. Pair 6 is x = 6 & 3
        // = 2 and y = 6 >> 2 = 1, named "x2y1".
        for (int pair = 0; pair < 16; ++pair) {
            char p[8];
            std::snprintf(p, sizeof p, "x%dy%d", pair & 3, pair >> 2);
            const mc_put_fn put16 = t.mc_put16[pair], put8 = t.mc_put8[pair];
            const mc_put8x2_fn put8x2 = t.mc_put8x2[pair];
            benchmark::RegisterBenchmark((std::string("mc_put16/") + p + tail).c_str(),
                                         [put16](benchmark::State &state) {
                                             whole_bench_data d;
                                             for (auto _ : state) {
                                                 put16(d.dst.data(), d.src(), d.stride, d.stride);
                                                 // Nothing here reads dst, so the barrier makes the
                                                 // compiler treat the stored samples as used.
                                                 benchmark::ClobberMemory();
                                             }
                                         });
            benchmark::RegisterBenchmark((std::string("mc_put8/") + p + tail).c_str(),
                                         [put8](benchmark::State &state) {
                                             whole_bench_data d;
                                             for (auto _ : state) {
                                                 put8(d.dst.data(), d.src(), d.stride, d.stride);
                                                 benchmark::ClobberMemory();
                                             }
                                         });
            benchmark::RegisterBenchmark(
                (std::string("mc_put8x2/") + p + tail).c_str(), [put8x2](benchmark::State &state) {
                    whole_bench_data d;
                    for (auto _ : state) {
                        // One call makes two 8x8 predictions, each from its own source into its
                        // own destination, with one stride for both destinations and one for both
                        // sources.
                        put8x2(d.dst.data(), d.dst2.data(), d.src(), d.src2(), d.stride, d.stride);
                        benchmark::ClobberMemory();
                    }
                });
            // the averaging forms: the second prediction of a bi-prediction
            const mc_put_fn avg16 = t.mc_avg16[pair], avg8 = t.mc_avg8[pair];
            const mc_put8x2_fn avg8x2 = t.mc_avg8x2[pair];
            benchmark::RegisterBenchmark((std::string("mc_avg16/") + p + tail).c_str(),
                                         [avg16](benchmark::State &state) {
                                             whole_bench_data d;
                                             for (auto _ : state) {
                                                 // The averaging entries get no second source: dst
                                                 // supplies the other operand. It starts as zeros and
                                                 // is not reset, so each iteration averages onto the
                                                 // result of the one before.
                                                 avg16(d.dst.data(), d.src(), d.stride, d.stride);
                                                 benchmark::ClobberMemory();
                                             }
                                         });
            benchmark::RegisterBenchmark((std::string("mc_avg8/") + p + tail).c_str(),
                                         [avg8](benchmark::State &state) {
                                             whole_bench_data d;
                                             for (auto _ : state) {
                                                 avg8(d.dst.data(), d.src(), d.stride, d.stride);
                                                 benchmark::ClobberMemory();
                                             }
                                         });
            benchmark::RegisterBenchmark(
                (std::string("mc_avg8x2/") + p + tail).c_str(), [avg8x2](benchmark::State &state) {
                    whole_bench_data d;
                    for (auto _ : state) {
                        avg8x2(d.dst.data(), d.dst2.data(), d.src(), d.src2(), d.stride, d.stride);
                        benchmark::ClobberMemory();
                    }
                });
        }
        // Despite the names, these are not the mc_avg entries of the loop above. They have no
        // phase, take two separate sources and a stride for each of the three pointers, and so are
        // registered once per level.
        const avg_bytes_fn avg16 = t.avg16, avg8 = t.avg8;
        const add_residual8_fn add = t.add_residual8;
        benchmark::RegisterBenchmark(
            (std::string("avg16") + tail).c_str(), [avg16](benchmark::State &state) {
                whole_bench_data d;
                for (auto _ : state) {
                    avg16(d.dst.data(), d.src(), d.src2(), d.stride, d.stride, d.stride);
                    benchmark::ClobberMemory();
                }
            });
        benchmark::RegisterBenchmark(
            (std::string("avg8") + tail).c_str(), [avg8](benchmark::State &state) {
                whole_bench_data d;
                for (auto _ : state) {
                    avg8(d.dst.data(), d.src(), d.src2(), d.stride, d.stride, d.stride);
                    benchmark::ClobberMemory();
                }
            });
        benchmark::RegisterBenchmark((std::string("add_residual8") + tail).c_str(),
                                     [add](benchmark::State &state) {
                                         whole_bench_data d;
                                         for (auto _ : state) {
                                             // dst carries over here too: the same residual is
                                             // added to the previous iteration's output.
                                             add(d.dst.data(), d.res, d.stride);
                                             benchmark::ClobberMemory();
                                         }
                                     });
    }
    return true;
}();

} // namespace
} // namespace zuldec
