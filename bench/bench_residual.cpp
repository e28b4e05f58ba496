// Residual block decoding speed over streams of typical and dense blocks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "decode/residual.h"
#include "dsp/idct.h"
#include "encode/residual_writer.h"

namespace {

using namespace zuldec;

// Times the coefficient readers on streams made in memory. Fixed-seed random blocks go through a
// writer into one bit stream, which the reader then walks block by block, starting over at its
// end; the writer and reader passed together must belong to the same coding, or the block
// boundaries are lost. A second group also transforms each block as it is read, and the last
// benchmark measures bit counting on the blocks without any stream. The block count must stay a
// power of two, because that last loop wraps its index with a mask.
constexpr int block_count = 4096;

// Typical coded blocks: a few coefficients, mostly in the low frequencies,
// mostly of magnitude 1. Dense blocks: every coefficient nonzero.
std::vector<int16_t> make_blocks(bool dense, uint32_t seed) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Zero filled, because the sparse branch below writes only the positions it draws.
    std::vector<int16_t> blocks(size_t(block_count) * 64, 0);
    for (int b = 0; b < block_count; ++b) {
        int16_t *blk = &blocks[size_t(b) * 64];
        if (dense) {
            for (int i = 0; i < 64; ++i) {
                // Three draws in four give a magnitude of 1 to 3, the rest 1 to 60. Neither range
                // includes 0, which keeps every coefficient of a dense block nonzero.
                int m = uniform(0, 3) ? uniform(1, 3) : uniform(1, 60);
                blk[i] = int16_t(uniform(0, 1) ? m : -m);
            }
            continue;
        }
        // The geometric draw averages 0.8 / 0.2 = 4, so a block gets about 5 draws and at least
        // one. Two draws can hit the same position, where the later one replaces the earlier, so
        // the nonzero count may be lower.
        int count = 1 + std::geometric_distribution<int>(0.2)(rng);
        for (int k = 0; k < count; ++k) {
            // A position in scan order, about 7 on average; the distribution has no upper end,
            // hence the cap at the last index, 63.
            int p = std::min(63, std::geometric_distribution<int>(0.12)(rng));
            // Magnitude 1 comes up in 70% of the draws, 2 to 4 in 30% * 80% = 24%, and 5 to 40 in
            // the remaining 6%.
            int m = uniform(0, 9) < 7 ? 1 : uniform(0, 9) < 8 ? uniform(2, 4) : uniform(5, 40);
            blk[zigzag_scan[p]] = int16_t(uniform(0, 1) ? m : -m);
        }
    }
    return blocks;
}

std::vector<uint8_t> encode(const std::vector<int16_t> &blocks,
                            void (*write)(bit_writer &, const int16_t *)) {
    bit_writer bw;
    for (int b = 0; b < block_count; ++b) write(bw, &blocks[size_t(b) * 64]);
    // The last block may end inside a byte, so the stream is completed to a whole byte before the
    // zero padding is appended behind it.
    bw.align();
    bw.bytes.resize(bw.bytes.size() + bit_reader_padding, 0);
    return bw.bytes;
}

// One block per iteration, so the reported time is the time per block; then()
// gets each block as it is read.
template <typename Then>
void run_decode(benchmark::State &state, bool dense, void (*write)(bit_writer &, const int16_t *),
                void (*read)(bit_reader &, int16_t *), Then then) {
    std::vector<int16_t> blocks = make_blocks(dense, 7);
    std::vector<uint8_t> stream = encode(blocks, write);
    // The reader is told where the data ends, without the padding; those bytes stay allocated
    // behind it for reads that run ahead.
    const uint8_t *end = stream.data() + stream.size() - bit_reader_padding;
    alignas(16) int16_t out[64];
    bit_reader br = make_bit_reader(stream.data(), end);
    int b = 0;
    for (auto _ : state) {
        read(br, out);
        then(out);
        benchmark::DoNotOptimize(out);
        // After the last block the reader goes back to the start, the only block position known
        // here. This happens inside the timed loop, but only once in 4096 iterations.
        if (++b == block_count) {
            b = 0;
            br = make_bit_reader(stream.data(), end);
        }
    }
    // An average over the stream: 40960 bytes would give 40960 * 8 / 4096 = 80 bits per block. The
    // padding is not counted.
    state.counters["bits_per_block"] = double(end - stream.data()) * 8.0 / block_count;
}

void run_decode(benchmark::State &state, bool dense, void (*write)(bit_writer &, const int16_t *),
                void (*read)(bit_reader &, int16_t *)) {
    // An empty then() leaves just the read in the timed loop.
    run_decode(state, dense, write, read, [](int16_t *) {});
}

void BM_read_intra_luma(benchmark::State &state) {
    run_decode(state, false, write_coeffs_intra_luma, read_coeffs_intra_luma);
}
void BM_read_inter_luma(benchmark::State &state) {
    run_decode(state, false, write_coeffs_inter_luma, read_coeffs_inter_luma);
}
void BM_read_chroma(benchmark::State &state) {
    run_decode(state, false, write_coeffs_chroma, read_coeffs_chroma);
}
void BM_read_intra_luma_dense(benchmark::State &state) {
    run_decode(state, true, write_coeffs_intra_luma, read_coeffs_intra_luma);
}

#if defined(ZULDEC_HAVE_SSE2)
// A block read and at once dequantised and transformed, as the macroblock
// decoders do: the transform loads what the reader has just stored.
void run_decode_idct(benchmark::State &state, void (*write)(bit_writer &, const int16_t *),
                     void (*read)(bit_reader &, int16_t *)) {
    // The transform runs inside the timed loop on the block just read, so the difference from the
    // plain read benchmark of the same kind shows what it adds.
    run_decode(state, false, write, read, [](int16_t *out) { dequant_idct8x8_sse2(28, out); });
}

void BM_read_idct_intra_luma(benchmark::State &state) {
    run_decode_idct(state, write_coeffs_intra_luma, read_coeffs_intra_luma);
}
void BM_read_idct_inter_luma(benchmark::State &state) {
    run_decode_idct(state, write_coeffs_inter_luma, read_coeffs_inter_luma);
}
void BM_read_idct_chroma(benchmark::State &state) {
    run_decode_idct(state, write_coeffs_chroma, read_coeffs_chroma);
}
#endif

void BM_coeff_bits_inter_luma(benchmark::State &state) {
    std::vector<int16_t> blocks = make_blocks(false, 7);
    int b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(coeff_bits_inter_luma(&blocks[size_t(b) * 64]));
        // Wraps without a branch: (4095 + 1) & 4095 = 0.
        b = (b + 1) & (block_count - 1);
    }
}

} // namespace

BENCHMARK(BM_read_intra_luma);
BENCHMARK(BM_read_inter_luma);
BENCHMARK(BM_read_chroma);
BENCHMARK(BM_read_intra_luma_dense);
#if defined(ZULDEC_HAVE_SSE2)
// Under the same condition as the functions themselves, which do not exist in a build without
// SSE2.
BENCHMARK(BM_read_idct_intra_luma);
BENCHMARK(BM_read_idct_inter_luma);
BENCHMARK(BM_read_idct_chroma);
#endif
BENCHMARK(BM_coeff_bits_inter_luma);
