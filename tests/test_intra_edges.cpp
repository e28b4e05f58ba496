// Edge buffers of intra blocks: the decoder's filling and smoothing against a
// plain model, on random pictures, every combination of neighbours and
// buffers that hold what earlier blocks left.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "decode/intra_edges.h"

namespace zuldec {
namespace {

using edge_buffer = std::array<uint8_t, 64>;

// [1 2 1] over e[first..last], each output from the unsmoothed values; the
// first entry stands in for its own missing left neighbour.
void model_smooth(edge_buffer &e, int first, int last) {
    const edge_buffer in = e;
    for (int i = first; i <= last; ++i) {
        int left = i == first ? in[i] : in[i - 1];
        e[i] = static_cast<uint8_t>((left + 2 * in[i] + in[i + 1] + 2) / 4);
    }
}

void model_luma(edge_buffer &e, const uint8_t *blk, int stride, const luma_neighbours &f) {
    if (f.top) {
        for (int i = 0; i < 8; ++i) e[21 + i] = blk[i - stride];
        for (int i = 0; i < 8; ++i) e[29 + i] = f.top_right ? blk[8 + i - stride] : e[28];
        e[37] = e[38] = e[36];
        e[20] = e[21];
    }
    if (f.left) {
        for (int j = 0; j < 8; ++j) e[19 - j] = blk[j * stride - 1];
        for (int j = 0; j < 8; ++j) e[11 - j] = f.bottom_left ? blk[(8 + j) * stride - 1] : e[12];
        e[3] = e[2] = e[4];
        e[20] = e[19];
    }
    if (f.top && f.left) e[20] = blk[-stride - 1];
    model_smooth(e, 4, 36);
}

void model_chroma(edge_buffer &e, const uint8_t *blk, int stride, bool top, bool left,
                  bool top_left) {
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
    if (top_left) e[20] = blk[-stride - 1];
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
            luma_neighbours f{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
            edge_buffer got, want;
            for (uint8_t &v : want) v = static_cast<uint8_t>(byte(rng));
            if (round % 3 == 0) want.fill(0); // the first block of a macroblock
            got = want;
            prepare_luma_edges(got.data(), p.block(), p.stride, f);
            model_luma(want, p.block(), p.stride, f);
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
            for (uint8_t &v : got) v = static_cast<uint8_t>(byte(rng));
            prepare_chroma_edges(got.data(), p.block(), p.stride, bits & 1, bits & 2, bits & 4);
            model_chroma(want, p.block(), p.stride, bits & 1, bits & 2, bits & 4);
            ASSERT_EQ(got, want) << "round " << round << " neighbours " << bits;
        }
    }
}

} // namespace
} // namespace zuldec
