// Quarter-sample interpolation: time of one 8x8 block per phase pair, for the
// qpel8_add and qpel8_pred16 routines of the portable set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dsp/qpel.h"

namespace zuldec {
namespace {

// A reference area with room for the kernels' margins around the block.
struct qpel_bench_data {
    // The area has 32 rows of 64 bytes. src() points at row 8, column 8, so an 8x8 block has 8
    // rows above it, 16 below, 8 columns to its left and 48 to its right.
    static constexpr int stride = 64;
    std::vector<uint8_t> ref = std::vector<uint8_t>(32 * stride);
    std::vector<uint8_t> dst = std::vector<uint8_t>(8 * stride);
    alignas(16) int16_t res[64];
    // Eight rows of 16 elements, matching the stride of 16 passed in bench_qpel8_pred16.
    alignas(16) int16_t pred[8 * 16];

    qpel_bench_data() {
        // The fixed seed gives each benchmark the same samples and levels, so phase pairs are
        // compared on equal input.
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> sample(0, 255), level(-256, 255);
        for (auto &v : ref) v = static_cast<uint8_t>(sample(rng));
        for (auto &v : res) v = static_cast<int16_t>(level(rng));
    }
    const uint8_t *src() const { return ref.data() + 8 * stride + 8; }
};

void bench_qpel8_add(benchmark::State &state, int pair) {
    qpel_bench_data d;
    const qpel8_add_fn fn = qpel8_add_ref[pair];
    for (auto _ : state) {
        fn(d.dst.data(), d.src(), d.res, d.stride, d.stride, 8);
        // Together with ClobberMemory this makes the stored block count as used, so the compiler
        // has to keep the kernel's writes.
        benchmark::DoNotOptimize(d.dst.data());
        benchmark::ClobberMemory();
    }
}

void bench_qpel8_pred16(benchmark::State &state, int pair) {
    qpel_bench_data d;
    const qpel8_pred16_fn fn = qpel8_pred16_ref[pair];
    for (auto _ : state) {
        fn(d.pred, d.src(), 16, d.stride);
        benchmark::DoNotOptimize(d.pred);
        benchmark::ClobberMemory();
    }
}

// The low two bits of pair are x and the rest is y: pair 6 gives 6 & 3 = 2 and 6 >> 2 = 1, so the
// name ends in "_x2y1".
std::string pair_name(const char *family, int pair) {
    return std::string(family) + "_x" + std::to_string(pair & 3) + "y" + std::to_string(pair >> 2);
}

// The initializer runs during static initialization, which adds the benchmarks without a BENCHMARK
// macro for each pair.
const bool registered = [] {
    for (int pair = 0; pair < 16; ++pair) {
        benchmark::RegisterBenchmark(pair_name("qpel8_add", pair).c_str(), bench_qpel8_add, pair);
    }
    for (int pair = 0; pair < 16; ++pair) {
        benchmark::RegisterBenchmark(pair_name("qpel8_pred16", pair).c_str(), bench_qpel8_pred16,
                                     pair);
    }
    return true;
}();

} // namespace
} // namespace zuldec
