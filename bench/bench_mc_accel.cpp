// Motion compensation: time of one 8x8 block per phase pair for the portable
// routines and their SSE2 counterparts, of the bi-prediction average, and of
// mc_block_add through the reference and the SSE2 table over mixed vectors.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "dsp/cpu.h"
#include "dsp/qpel.h"

#if defined(ZULDEC_HAVE_SSE2)

namespace zuldec {
namespace {

// A reference area with room for the kernels' margins around the block.
struct mc_bench_data {
    // The area is 64x64 samples. The 8x8 block at row 24, column 21 keeps 24 rows above it, 32
    // below, 21 columns to the left and 35 to the right.
    static constexpr int stride = 64;
    std::vector<uint8_t> ref = std::vector<uint8_t>(64 * stride);
    std::vector<uint8_t> dst = std::vector<uint8_t>(8 * stride);
    alignas(16) int16_t res[64];
    // Eight rows of 16 values; bench_pred16 passes the same 16 as the stride, so the two must
    // change together.
    alignas(16) int16_t pred_a[8 * 16];
    alignas(16) int16_t pred_b[8 * 16];

    // The order of the fills matters for repeatable data, since they all draw from one generator.
    // Predictions stay within 0 to 255, while residuals also take negative values.
    mc_bench_data() {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> sample(0, 255), level(-256, 255);
        for (auto &v : ref) v = static_cast<uint8_t>(sample(rng));
        for (auto &v : res) v = static_cast<int16_t>(level(rng));
        for (auto &v : pred_a) v = static_cast<int16_t>(sample(rng));
        for (auto &v : pred_b) v = static_cast<int16_t>(sample(rng));
    }
    // an odd column, so that the loads are unaligned
    const uint8_t *src() const { return ref.data() + 24 * stride + 21; }
};

// The data is built before the loop, so only the call and the two compiler barriers are timed. The
// source never changes, which leaves the kernel as the only difference between ref and sse2.
void bench_add(benchmark::State &state, qpel8_add_fn fn) {
    mc_bench_data d;
    for (auto _ : state) {
        fn(d.dst.data(), d.src(), d.res, d.stride, d.stride, 8);
        benchmark::DoNotOptimize(d.dst.data());
        benchmark::ClobberMemory();
    }
}

void bench_pred16(benchmark::State &state, qpel8_pred16_fn fn) {
    mc_bench_data d;
    for (auto _ : state) {
        fn(d.pred_a, d.src(), 16, d.stride);
        benchmark::DoNotOptimize(d.pred_a);
        benchmark::ClobberMemory();
    }
}

// Both predictions come from the constructor's random samples, so this run does not depend on
// bench_pred16 having filled them.
void bench_avg(benchmark::State &state, avg_pred16_add8_fn fn) {
    mc_bench_data d;
    for (auto _ : state) {
        fn(d.dst.data(), d.res, d.pred_a, d.pred_b, d.stride, 8);
        benchmark::DoNotOptimize(d.dst.data());
        benchmark::ClobberMemory();
    }
}

// mc_block_add over a cycle of random vectors in -40..40, every phase pair mixed.
void bench_block(benchmark::State &state, unsigned features) {
    mc_bench_data d;
    const dsp_table t = build_dsp_table(features);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> component(-40, 40);
    int vectors[256][2];
    for (auto &v : vectors) {
        v[0] = component(rng);
        v[1] = component(rng);
    }
    const uint8_t *block = d.ref.data() + 24 * d.stride + 24;
    int n = 0;
    for (auto _ : state) {
        t.mc_block_add(t, d.dst.data(), block, d.res, vectors[n][0], vectors[n][1], d.stride,
                       d.stride, 8, 8, 8);
        benchmark::DoNotOptimize(d.dst.data());
        benchmark::ClobberMemory();
        n = (n + 1) & 255;
    }
}

const bool registered = [] {
    // One buffer serves all names, as the library keeps its own copy of each. The longest, such as
    // qpel8_pred16/x3y3/sse2, is far below 64 characters.
    char name[64];
    // The low two bits of pair are the x phase and the next two the y phase: pair 6 gives x = 2
    // and y = 1. The same number indexes the kernel arrays, so their order must match.
    for (int pair = 0; pair < 16; ++pair) {
        const int x = pair & 3;
        const int y = pair >> 2;
        std::snprintf(name, sizeof name, "qpel8_add/x%dy%d/ref", x, y);
        benchmark::RegisterBenchmark(name, bench_add, qpel8_add_ref[pair]);
        std::snprintf(name, sizeof name, "qpel8_add/x%dy%d/sse2", x, y);
        benchmark::RegisterBenchmark(name, bench_add, qpel8_add_sse2[pair]);
    }
    for (int pair = 0; pair < 16; ++pair) {
        const int x = pair & 3;
        const int y = pair >> 2;
        std::snprintf(name, sizeof name, "qpel8_pred16/x%dy%d/ref", x, y);
        benchmark::RegisterBenchmark(name, bench_pred16, qpel8_pred16_ref[pair]);
        std::snprintf(name, sizeof name, "qpel8_pred16/x%dy%d/sse2", x, y);
        benchmark::RegisterBenchmark(name, bench_pred16, qpel8_pred16_sse2[pair]);
    }
    benchmark::RegisterBenchmark("avg_pred16_add8/ref", bench_avg, avg_pred16_add8_ref);
    benchmark::RegisterBenchmark("avg_pred16_add8/sse2", bench_avg, avg_pred16_add8_sse2);
    benchmark::RegisterBenchmark("mc_block_add/mixed_vectors/ref", bench_block, 0u);
    // The braces turn the combined flags into unsigned, the type that bench_block takes.
    benchmark::RegisterBenchmark("mc_block_add/mixed_vectors/sse2", bench_block,
                                 unsigned{cpu_mmx | cpu_integer_sse | cpu_sse2});
    return true;
}();

} // namespace
} // namespace zuldec

#endif // ZULDEC_HAVE_SSE2
