// Edge buffers of intra blocks: the decoder's filling and smoothing against a
// plain model, on random pictures, every combination of neighbours and
// buffers that hold what earlier blocks left.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "decode/intra_edges.h"
#include "dsp/intra_pred.h"

namespace zuldec {
namespace {

using edge_buffer = std::array<uint8_t, 64>;

// [1 2 1] over e[first..last], each output from the unsmoothed values; the
// first entry stands in for its own missing left neighbour.
void model_smooth(edge_buffer &e, int first, int last) {
    const edge_buffer in = e;
    for (int i = first; i <= last; ++i) {
        // At `first` the sample counts three times, so in[first - 1] is not read, while in[last +
        // 1] is, and the caller has to have set it.
        int left = i == first ? in[i] : in[i - 1];
        // The + 2 rounds to nearest: 10, 20, 40 give (10 + 40 + 40 + 2) / 4 = 23.
        e[i] = static_cast<uint8_t>((left + 2 * in[i] + in[i + 1] + 2) / 4);
    }
}

// Entry 20 is the corner; the row above runs upwards from 21 and the left column downwards from
// 19. Entries of a missing neighbour are not reset, so the result depends on what `e` held on
// entry.
void model_luma(edge_buffer &e, const uint8_t *blk, int stride, const luma_neighbours &f) {
    if (f.top) {
        for (int i = 0; i < 8; ++i) e[21 + i] = blk[i - stride];
        // Without a top right block the last sample above, e[28], is repeated.
        for (int i = 0; i < 8; ++i) e[29 + i] = f.top_right ? blk[8 + i - stride] : e[28];
        // Smoothing entry 36 reads e[37], so the copy has to be in place first.
        e[37] = e[38] = e[36];
        e[20] = e[21];
    }
    if (f.left) {
        for (int j = 0; j < 8; ++j) e[19 - j] = blk[j * stride - 1];
        for (int j = 0; j < 8; ++j) e[11 - j] = f.bottom_left ? blk[(8 + j) * stride - 1] : e[12];
        // These lie below the smoothed range and keep the raw value of e[4].
        e[3] = e[2] = e[4];
        // Replaces the corner set from the row above; with both neighbours the picture's own
        // corner sample then replaces this one.
        e[20] = e[19];
    }
    if (f.top && f.left) e[20] = blk[-stride - 1];
    // Runs even with no neighbour at all, so entries kept from an earlier block are smoothed once
    // more.
    model_smooth(e, 4, 36);
}

void model_chroma(edge_buffer &e, const uint8_t *blk, int stride, bool top, bool left,
                  bool top_left) {
    // Unlike luma, nothing survives from an earlier block: a missing side is zero when it is
    // smoothed.
    e.fill(0);
    if (top) {
        for (int i = 0; i < 8; ++i) e[21 + i] = blk[i - stride];
        for (int i = 0; i < 8; ++i) e[29 + i] = e[28];
        e[20] = e[21];
    }
    if (left) {
        for (int j = 0; j < 8; ++j) e[19 - j] = blk[j * stride - 1];
        for (int j = 0; j < 8; ++j) e[4 + j] = e[12];
        e[20] = e[19];
    }
    // This flag is independent of the other two. With it alone and a corner of 200, smoothing
    // leaves 50, 100, 50 in entries 19 to 21.
    if (top_left) e[20] = blk[-stride - 1];
    // Only 12 to 28 change; the repeated samples on either side stay raw, and e[29] serves as
    // right neighbour of e[28].
    model_smooth(e, 12, 28);
}

// A 32x32 plane with the block at (8, 8): picture samples up to 16 rows below
// and 8 columns right of the block, all random.
struct plane_fixture {
    static constexpr int stride = 32;
    std::array<uint8_t, stride * stride> plane{};
    uint8_t *block() { return plane.data() + 8 * stride + 8; }
};

TEST(IntraEdges, LumaMatchesTheModelForEveryNeighbourSet) {
    std::mt19937 rng(12);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 400; ++round) {
        plane_fixture p;
        for (uint8_t &s : p.plane) s = static_cast<uint8_t>(byte(rng));
        if (round % 4 == 0) // extremes: saturating sums
            for (uint8_t &s : p.plane) s = s & 1 ? 255 : 0;
        for (int bits = 0; bits < 16; ++bits) {
            // All 16 sets occur, including top right without top, where the model ignores the top
            // right flag.
            luma_neighbours f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
            edge_buffer got, want;
            for (uint8_t &v : want) v = static_cast<uint8_t>(byte(rng));
            if (round % 3 == 0) want.fill(0); // the first block of a macroblock
            // Both sides must start from identical contents, since entries of missing neighbours
            // carry over into the result.
            got = want;
            prepare_luma_edges(got.data(), p.block(), p.stride, f);
            model_luma(want, p.block(), p.stride, f);
            // Compares all 64 entries, so a write outside 2..38, which the model leaves alone,
            // fails too.
            ASSERT_EQ(got, want) << "round " << round << " neighbours " << bits;
        }
    }
}

TEST(IntraEdges, ChromaMatchesTheModelForEveryNeighbourSet) {
    std::mt19937 rng(13);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 400; ++round) {
        plane_fixture p;
        for (uint8_t &s : p.plane) s = static_cast<uint8_t>(byte(rng));
        if (round % 4 == 0)
            for (uint8_t &s : p.plane) s = s & 1 ? 255 : 0;
        for (int bits = 0; bits < 8; ++bits) {
            edge_buffer got, want;
            // Only `got` needs old contents: the model clears its own buffer, so any leftover the
            // routine keeps shows up as a difference.
            for (uint8_t &v : got) v = static_cast<uint8_t>(byte(rng));
            prepare_chroma_edges(got.data(), p.block(), p.stride, bits & 1, bits & 2, bits & 4);
            model_chroma(want, p.block(), p.stride, bits & 1, bits & 2, bits & 4);
            ASSERT_EQ(got, want) << "round " << round << " neighbours " << bits;
        }
    }
}

// The whole-macroblock routine is the decoder's edge filling, the luma
// predictor and the residual addition block after block, each buffer carried on.
TEST(IntraEdges, WholeLumaMacroblockIsTheBlocksOneAfterAnother) {
    std::mt19937 rng(14);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr int stride = 48;
    for (int round = 0; round < 2000; ++round) {
        std::array<uint8_t, stride * 32> want{};
        for (uint8_t &s : want) s = static_cast<uint8_t>(byte(rng));
        if (round % 4 == 0)
            for (uint8_t &s : want) s = s & 1 ? 255 : 0;
        alignas(16) int16_t res[4 * 64];
        // Odd rounds give residuals of -128..127, even rounds -32768..32512 in steps of 256, which
        // push the sums far past both clipping limits.
        for (int16_t &v : res)
            v = static_cast<int16_t>(round % 2 ? byte(rng) - 128 : 256 * byte(rng) - 32768);
        uint32_t modes = 0, flags = 0;
        for (int k = 0; k < 4; ++k) {
            // Each block has one byte in both words: a mode of 0..5 here and five flag bits below,
            // so block 2 uses bits 16 to 23.
            modes |= uint32_t(byte(rng) % 6) << (8 * k);
            flags |= uint32_t(byte(rng) % 32) << (8 * k);
        }
        // Taken before the loop, which reconstructs in place in `want`.
        std::array<uint8_t, stride * 32> got = want;
        uint8_t *mb = want.data() + 2 * stride + 8;
        // Declared outside the loop, as is `pred`, so each block starts with what the previous one
        // left.
        edge_buffer e{};
        alignas(16) int16_t pred[64] = {};
        const int16_t zero[64] = {};
        for (int k = 0; k < 4; ++k) {
            const uint32_t f = flags >> (8 * k);
            const luma_neighbours n{(f & intra_luma_top) != 0, (f & intra_luma_top_right) != 0,
                                    (f & intra_luma_left) != 0, (f & intra_luma_bottom_left) != 0};
            // Blocks go left to right, then down: k = 3 lies 8 rows and 8 columns in.
            uint8_t *blk = mb + (k >> 1) * 8 * stride + (k & 1) * 8;
            // Has to follow the previous block's residual addition, because the neighbours come
            // from reconstructed samples: the left column of block 1 is the last column of block
            // 0.
            prepare_luma_edges(e.data(), blk, stride, n);
            intra_pred8_luma_ref(blk, pred, n.top, n.left, stride, int((modes >> (8 * k)) & 0xff),
                                 e.data());
            // A block that is not coded still needs this call with zeros, as it is what writes the
            // prediction into the picture.
            add_pred16_clip_ref(f & intra_luma_coded ? res + 64 * k : zero, 8, pred, 8, blk, stride,
                                8, 8);
        }
        intra_luma_mb_ref(got.data() + 2 * stride + 8, stride, res, modes, flags);
        // The whole buffer is compared, so samples changed around the macroblock are caught as
        // well.
        ASSERT_EQ(got, want) << "round " << round;
    }
}

// The same for the chroma routine: the decoder's edge filling, the chroma
// predictor on a cleared prediction and the residual addition, per plane.
TEST(IntraEdges, WholeChromaMacroblockIsTheTwoBlocks) {
    std::mt19937 rng(15);
    std::uniform_int_distribution<int> byte(0, 255);
    constexpr int stride = 24;
    for (int round = 0; round < 2000; ++round) {
        // The 8x8 block at row 2, column 8 leaves two rows above and below it and eight columns on
        // each side.
        std::array<uint8_t, stride * 12> want_cr{}, want_cb{};
        for (uint8_t &s : want_cr) s = static_cast<uint8_t>(byte(rng));
        // Every fourth round this plane holds only 0 and 255, while the other stays fully random.
        for (uint8_t &s : want_cb)
            s = static_cast<uint8_t>(round % 4 == 0 ? byte(rng) & 1 ? 255 : 0 : byte(rng));
        alignas(16) int16_t res[2 * 64];
        for (int16_t &v : res)
            v = static_cast<int16_t>(round % 2 ? byte(rng) - 128 : 256 * byte(rng) - 32768);
        const int mode = byte(rng) % 6;
        // One set of five bits serves both planes: three shared neighbour flags and a coded flag
        // for each.
        const uint32_t flags = uint32_t(byte(rng) % 32);
        std::array<uint8_t, stride * 12> got_cr = want_cr, got_cb = want_cb;
        const int16_t zero[64] = {};
        for (int p = 0; p < 2; ++p) {
            uint8_t *blk = (p == 0 ? want_cr : want_cb).data() + 2 * stride + 8;
            // Can stay unset, because the edge filling does not depend on earlier contents.
            edge_buffer e;
            alignas(16) int16_t pred[64] = {};
            const bool top = flags & intra_chroma_top, left = flags & intra_chroma_left;
            prepare_chroma_edges(e.data(), blk, stride, top, left, flags & intra_chroma_top_left);
            intra_pred8_chroma_ref(blk, pred, top, left, stride, mode, e.data());
            const bool coded = flags & (p == 0 ? intra_chroma_coded_cr : intra_chroma_coded_cb);
            // Residuals 0..63 belong to cr and 64..127 to cb.
            add_pred16_clip_ref(coded ? res + 64 * p : zero, 8, pred, 8, blk, stride, 8, 8);
        }
        intra_chroma_mb_ref(got_cr.data() + 2 * stride + 8, got_cb.data() + 2 * stride + 8, stride,
                            res, mode, flags);
        ASSERT_EQ(got_cr, want_cr) << "round " << round;
        ASSERT_EQ(got_cb, want_cb) << "round " << round;
    }
}

} // namespace
} // namespace zuldec
