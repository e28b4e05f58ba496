// Transform, intra prediction and residual addition: time of one 8x8 block for
// the portable routines and their SSE2 counterparts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/intra_edges.h"
#include "dsp/idct.h"
#include "dsp/intra_pred.h"

#if defined(ZULDEC_HAVE_SSE2)

namespace zuldec {
namespace {

using transform_fn = void (*)(int, int16_t *);
using intra_fn = void (*)(const uint8_t *, int16_t *, int, int, int, int, const uint8_t *);
using add_fn = void (*)(const int16_t *, int, const int16_t *, int, uint8_t *, int, int, int);

// Both ends are inclusive. Only the generator carries state between calls, so a fixed seed and the
// same order of calls give the same data again.
int uniform(std::mt19937 &rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// A pool of level blocks, cycled so that the transform sees varied input; each
// run copies a block in first since the transform works in place.
enum class levels { dc_only, single_line, low_corner, sparse, dense };

struct transform_data {
    static constexpr int count = 256;
    // The constructor relies on these zeros: kinds other than dense write only some of a block's
    // 64 positions.
    std::vector<int16_t> pool = std::vector<int16_t>(count * 64);
    // Aligned SSE2 loads and stores need a 16-byte boundary.
    alignas(16) int16_t block[64];

    explicit transform_data(levels kind) {
        std::mt19937 rng(7);
        for (int b = 0; b < count; ++b) {
            int16_t *c = &pool[static_cast<size_t>(b) * 64];
            switch (kind) {
            case levels::dc_only:
                c[0] = static_cast<int16_t>(uniform(rng, -60, 60));
                break;
            case levels::single_line: // row 0 or column 0 alone
                for (int i = 0; i < 8; ++i)
                    c[b % 2 ? i : 8 * i] = static_cast<int16_t>(uniform(rng, -8, 8));
                break;
            case levels::low_corner: // rows and columns 0..1 or 0..2, the commonest blocks
            {
                const int size = 2 + b % 2;
                for (int v = 0; v < size; ++v)
                    for (int u = 0; u < size; ++u)
                        if (uniform(rng, 0, 1))
                            c[8 * v + u] = static_cast<int16_t>(uniform(rng, -8, 8));
                break;
            }
            case levels::sparse:
                for (int n = uniform(rng, 1, 6); n > 0; --n)
                    c[uniform(rng, 0, 20)] = static_cast<int16_t>(uniform(rng, -8, 8));
                break;
            case levels::dense:
                for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(uniform(rng, -40, 40));
                break;
            }
        }
    }
};

// The 128-byte copy is inside the timed loop, so each result includes it, equally for the routines
// being compared.
void bench_transform(benchmark::State &state, transform_fn fn, levels kind) {
    transform_data d(kind);
    int b = 0;
    for (auto _ : state) {
        std::memcpy(d.block, &d.pool[static_cast<size_t>(b) * 64], sizeof d.block);
        // The first argument runs from 20 to 51 and depends on the block number: blocks 0 and 32
        // get 20, block 255 gets 51. Since 256 is a multiple of 32, a block meets the same value
        // on every cycle.
        fn(20 + (b & 31), d.block);
        // Together these two calls make the compiler assume that the result is read, so the work
        // is not removed as unused.
        benchmark::DoNotOptimize(d.block);
        benchmark::ClobberMemory();
        b = (b + 1) % transform_data::count;
    }
}

// A small plane with the block at (8, 8) and a filled edge buffer.
struct intra_data {
    // With 24 rows of 32 samples, the 8x8 block has 8 samples to its left, 16 to its right, and 8
    // rows both above and below.
    static constexpr int stride = 32;
    std::vector<uint8_t> plane = std::vector<uint8_t>(24 * stride);
    alignas(16) uint8_t edge[64];
    alignas(16) int16_t pred[64];

    intra_data() {
        std::mt19937 rng(3);
        for (auto &v : plane) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        for (auto &v : edge) v = static_cast<uint8_t>(uniform(rng, 0, 255));
    }
    // The offset is 8 * 32 + 8 = 264 samples from the start of the plane.
    const uint8_t *block() const { return plane.data() + 8 * stride + 8; }
};

// The inputs are the same in every iteration; one run measures a single mode.
void bench_intra(benchmark::State &state, intra_fn fn, int mode) {
    intra_data d;
    for (auto _ : state) {
        fn(d.block(), d.pred, 1, 1, d.stride, mode, d.edge);
        benchmark::DoNotOptimize(d.pred);
        benchmark::ClobberMemory();
    }
}

void bench_add(benchmark::State &state, add_fn fn) {
    std::mt19937 rng(5);
    alignas(16) int16_t res[64];
    alignas(16) int16_t pred[64];
    // Residuals of -256 to 255 added to predictions of 0 to 255 can give sums from -256 to 510,
    // which pass both ends of the byte range.
    for (auto &v : res) v = static_cast<int16_t>(uniform(rng, -256, 255));
    for (auto &v : pred) v = static_cast<int16_t>(uniform(rng, 0, 255));
    constexpr int stride = 64;
    std::vector<uint8_t> dst(8 * stride);
    for (auto _ : state) {
        fn(res, 8, pred, 8, dst.data(), stride, 8, 8);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

// A macroblock inside a picture with every neighbour, as most macroblocks
// have them; the modes of a pool of random ones, all blocks with a residual.
// Each run reads what the one before wrote, as a macroblock reads its
// neighbours.
struct luma_mb_data {
    static constexpr int stride = 64;
    static constexpr int count = 64;
    std::vector<uint8_t> plane = std::vector<uint8_t>(40 * stride);
    alignas(16) int16_t res[4 * 64];
    uint32_t modes[count];
    static constexpr uint32_t flags =
        (intra_luma_top | intra_luma_top_right | intra_luma_left | intra_luma_bottom_left) |
        (intra_luma_top | intra_luma_top_right | intra_luma_left) << 8 |
        (intra_luma_top | intra_luma_top_right | intra_luma_left) << 16 |
        (intra_luma_top | intra_luma_left) << 24 | (intra_luma_coded * 0x01010101u);

    luma_mb_data() {
        std::mt19937 rng(9);
        for (auto &v : plane) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        for (auto &v : res) v = static_cast<int16_t>(uniform(rng, -20, 20));
        for (auto &m : modes)
            for (int k = 0; k < 4; ++k) m |= uint32_t(uniform(rng, 0, 4)) << (8 * k);
    }
    uint8_t *mb() { return plane.data() + 8 * stride + 16; }
};

void bench_luma_mb(benchmark::State &state, intra_luma_mb_fn fn) {
    luma_mb_data d;
    int n = 0;
    for (auto _ : state) {
        fn(d.mb(), d.stride, d.res, d.modes[n++ % d.count], d.flags);
        benchmark::ClobberMemory();
    }
}

// The same macroblock block by block: edge filling, the 8x8 predictor, the
// residual addition.
void bench_luma_blocks(benchmark::State &state) {
    luma_mb_data d;
    int n = 0;
    for (auto _ : state) {
        alignas(16) uint8_t edge[64] = {};
        alignas(16) int16_t pred[64] = {};
        const uint32_t modes = d.modes[n++ % d.count];
        for (int k = 0; k < 4; ++k) {
            const uint32_t f = d.flags >> (8 * k);
            const luma_neighbours nb{(f & intra_luma_top) != 0, (f & intra_luma_top_right) != 0,
                                     (f & intra_luma_left) != 0, (f & intra_luma_bottom_left) != 0};
            uint8_t *blk = d.mb() + (k >> 1) * 8 * d.stride + (k & 1) * 8;
            prepare_luma_edges(edge, blk, d.stride, nb);
            intra_pred8_luma_sse2(blk, pred, nb.top, nb.left, d.stride,
                                  int((modes >> (8 * k)) & 0xff), edge);
            add_pred16_clip_sse2(d.res + 64 * k, 8, pred, 8, blk, d.stride, 8, 8);
        }
        benchmark::ClobberMemory();
    }
}

// Both chroma blocks of a macroblock with every neighbour and residual, the
// modes of a pool of random ones.
struct chroma_mb_data {
    static constexpr int stride = 32;
    static constexpr int count = 64;
    std::vector<uint8_t> cr = std::vector<uint8_t>(20 * stride);
    std::vector<uint8_t> cb = std::vector<uint8_t>(20 * stride);
    alignas(16) int16_t res[2 * 64];
    int modes[count];

    chroma_mb_data() {
        std::mt19937 rng(11);
        for (auto &v : cr) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        for (auto &v : cb) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        for (auto &v : res) v = static_cast<int16_t>(uniform(rng, -20, 20));
        for (int &m : modes) m = uniform(rng, 0, 3);
    }
    // plane 0: Cr, 1: Cb
    uint8_t *block(int plane) { return (plane == 0 ? cr : cb).data() + 8 * stride + 8; }
};

void bench_chroma_mb(benchmark::State &state, intra_chroma_mb_fn fn) {
    chroma_mb_data d;
    constexpr uint32_t flags = intra_chroma_top | intra_chroma_left | intra_chroma_top_left |
                               intra_chroma_coded_cr | intra_chroma_coded_cb;
    int n = 0;
    for (auto _ : state) {
        fn(d.block(0), d.block(1), d.stride, d.res, d.modes[n++ % d.count], flags);
        benchmark::ClobberMemory();
    }
}

// The same block by block: edge filling, the 8x8 predictor, the residual addition.
void bench_chroma_blocks(benchmark::State &state) {
    chroma_mb_data d;
    int n = 0;
    for (auto _ : state) {
        const int mode = d.modes[n++ % d.count];
        for (int p = 0; p < 2; ++p) {
            uint8_t *blk = d.block(p);
            alignas(16) uint8_t edge[64];
            alignas(16) int16_t pred[64] = {};
            prepare_chroma_edges(edge, blk, d.stride, true, true, true);
            intra_pred8_chroma_sse2(blk, pred, 1, 1, d.stride, mode, edge);
            add_pred16_clip_sse2(d.res + 64 * p, 8, pred, 8, blk, d.stride, 8, 8);
        }
        benchmark::ClobberMemory();
    }
}

const bool registered = [] {
    struct transform_case {
        const char *name;
        levels kind;
    };
    constexpr transform_case transform_cases[] = {{"dc_only", levels::dc_only},
                                                  {"single_line", levels::single_line},
                                                  {"low_corner", levels::low_corner},
                                                  {"sparse", levels::sparse},
                                                  {"dense", levels::dense}};
    for (const transform_case &c : transform_cases) {
        const std::string base = std::string("dequant_idct8x8/") + c.name;
        benchmark::RegisterBenchmark((base + "/ref").c_str(), bench_transform, dequant_idct8x8_ref,
                                     c.kind);
        benchmark::RegisterBenchmark((base + "/16bit").c_str(), bench_transform,
                                     dequant_idct8x8_16bit, c.kind);
        benchmark::RegisterBenchmark((base + "/sse2").c_str(), bench_transform,
                                     dequant_idct8x8_sse2, c.kind);
    }
    for (int mode = 0; mode < 5; ++mode) {
        const std::string base = "intra_pred8_luma/mode" + std::to_string(mode);
        benchmark::RegisterBenchmark((base + "/ref").c_str(), bench_intra, intra_pred8_luma_ref,
                                     mode);
        benchmark::RegisterBenchmark((base + "/sse2").c_str(), bench_intra, intra_pred8_luma_sse2,
                                     mode);
    }
    for (int mode = 0; mode < 4; ++mode) {
        const std::string base = "intra_pred8_chroma/mode" + std::to_string(mode);
        benchmark::RegisterBenchmark((base + "/ref").c_str(), bench_intra, intra_pred8_chroma_ref,
                                     mode);
        benchmark::RegisterBenchmark((base + "/sse2").c_str(), bench_intra, intra_pred8_chroma_sse2,
                                     mode);
    }
    benchmark::RegisterBenchmark("add_pred16_clip/ref", bench_add, add_pred16_clip_ref);
    benchmark::RegisterBenchmark("add_pred16_clip/sse2", bench_add, add_pred16_clip_sse2);
    benchmark::RegisterBenchmark("intra_luma_mb/ref", bench_luma_mb, intra_luma_mb_ref);
    benchmark::RegisterBenchmark("intra_luma_mb/blocks_sse2", bench_luma_blocks);
    benchmark::RegisterBenchmark("intra_luma_mb/sse2", bench_luma_mb, intra_luma_mb_sse2);
#if defined(ZULDEC_HAVE_AVX2)
    benchmark::RegisterBenchmark("intra_luma_mb/avx2", bench_luma_mb, intra_luma_mb_avx2);
#endif
    benchmark::RegisterBenchmark("intra_chroma_mb/ref", bench_chroma_mb, intra_chroma_mb_ref);
    benchmark::RegisterBenchmark("intra_chroma_mb/blocks_sse2", bench_chroma_blocks);
    benchmark::RegisterBenchmark("intra_chroma_mb/sse2", bench_chroma_mb, intra_chroma_mb_sse2);
#if defined(ZULDEC_HAVE_AVX2)
    benchmark::RegisterBenchmark("intra_chroma_mb/avx2", bench_chroma_mb, intra_chroma_mb_avx2);
#endif
    return true;
}();

} // namespace
} // namespace zuldec

#endif // ZULDEC_HAVE_SSE2
