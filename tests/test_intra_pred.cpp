/*
 * Checks the 8x8 intra predictors and the routine that adds a residual to a prediction. The
 * fixture supplies a picture plane, a separate edge buffer and a prediction block filled with a
 * marker, and its accessors express expected values in terms of either source. Vertical,
 * horizontal and plane prediction are checked against the picture itself, DC and the diagonal
 * modes against the edge buffer. A mode that lacks a neighbour it needs must leave the marker in
 * place.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "dsp/intra_pred.h"

namespace zuldec {
namespace {

using pred_block = std::array<int16_t, 64>;
// 0x1234 is 4660, far above any 8-bit sample, so a predicted value can never be mistaken for it.
constexpr int16_t untouched = 0x1234;

// A 24x24 plane with the block at (8, 8) and an edge buffer whose values differ
// from the picture's, so that each predictor shows which one it reads.
struct fixture {
    static constexpr int stride = 24;
    // Eight samples lie on every side of the block, so row -1 and column -1 are inside the array.
    std::array<uint8_t, stride * stride> plane{};
    std::array<uint8_t, 48> edge{};
    alignas(16) pred_block pred{};

    fixture() {
        for (int i = 0; i < stride * stride; ++i) plane[i] = static_cast<uint8_t>(7 * i + 3);
        for (int i = 0; i < 48; ++i) edge[i] = static_cast<uint8_t>(200 - 3 * i);
        pred.fill(untouched);
    }
    uint8_t *block() { return plane.data() + 8 * stride + 8; }
    int p(int x, int y) { return block()[y * stride + x]; }
    // The edge buffer is one line running round the corner: entry 20 is the corner, the top
    // samples go up from 21 and the left ones go down from 19. Index 15 therefore reaches entries
    // 36 and 4.
    int top(int i) const { return edge[21 + i]; }
    int left(int j) const { return edge[19 - j]; }
    int at(int x, int y) const { return pred[8 * y + x]; }
    void luma(int mode, int t, int l) {
        intra_pred8_luma_ref(block(), pred.data(), t, l, stride, mode, edge.data());
    }
    void chroma(int mode, int t, int l) {
        intra_pred8_chroma_ref(block(), pred.data(), t, l, stride, mode, edge.data());
    }
};

// Each mode is called with only its own neighbour available, which shows that it does not depend
// on the other one.
TEST(IntraPredLuma, VerticalAndHorizontalReadThePicture) {
    fixture f;
    f.luma(0, 1, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(f.at(x, y), f.p(x, -1));
    f.luma(1, 0, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(f.at(x, y), f.p(-1, y));
}

TEST(IntraPredLuma, DcByAvailability) {
    for (int t = 0; t < 2; ++t) {
        for (int l = 0; l < 2; ++l) {
            SCOPED_TRACE(testing::Message() << "top " << t << " left " << l);
            fixture f;
            f.luma(2, t, l);
            fixture g;
            g.chroma(0, t, l); // chroma DC is the same prediction
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    // DC here is not one average for the block: each sample takes the mean of its
                    // own column's top and its own row's left entry, rounded down. At (1, 0) that
                    // is (134 + 143) >> 1 = 138.
                    const int expected = t && l ? (f.top(x) + f.left(y)) >> 1
                                         : t    ? f.top(x)
                                         : l    ? f.left(y)
                                                : 128;
                    ASSERT_EQ(f.at(x, y), expected);
                    ASSERT_EQ(g.at(x, y), expected);
                }
            }
        }
    }
}

TEST(IntraPredLuma, DownLeftUsesSamplesOneToFifteen) {
    fixture f;
    f.luma(3, 1, 1);
    // Both edges are read at index x + y + 1, giving 1, 15 and 8 for the three samples checked
    // here.
    EXPECT_EQ(f.at(0, 0), (f.top(1) + f.left(1)) >> 1);
    EXPECT_EQ(f.at(7, 7), (f.top(15) + f.left(15)) >> 1);
    EXPECT_EQ(f.at(3, 4), (f.top(8) + f.left(8)) >> 1); // first above-right / below-left
    // constant along each anti-diagonal
    for (int y = 1; y < 8; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_EQ(f.at(x, y), f.at(x + 1, y - 1));
}

// The sample at (x, y) is edge entry 20 + x - y, so (7, 0) reads entry 27, which is top(6), and
// (0, 7) reads entry 13, which is left(6).
TEST(IntraPredLuma, DownRightDiagonals) {
    fixture f;
    f.luma(4, 1, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(f.at(i, i), f.edge[20]);
    EXPECT_EQ(f.at(7, 0), f.top(6));
    EXPECT_EQ(f.at(0, 7), f.left(6));
    EXPECT_EQ(f.at(1, 0), f.top(0));
    EXPECT_EQ(f.at(0, 1), f.left(0));
    for (int y = 1; y < 8; ++y)
        for (int x = 1; x < 8; ++x) ASSERT_EQ(f.at(x, y), f.at(x - 1, y - 1));
}

TEST(IntraPred, MissingNeighboursOrUnknownModeLeavePredUnchanged) {
    struct unchanged_case {
        bool is_luma;
        int mode;
        int top;
        int left;
    };
    // DC is absent because it has a fallback for every combination of neighbours. The unknown
    // modes are tried with both neighbours present, so that only the mode number can be the cause.
    constexpr unchanged_case cases[] = {
        {true, 0, 0, 1},  {true, 1, 1, 0},  {true, 3, 1, 0},  {true, 3, 0, 1},    {true, 4, 0, 1},
        {true, 4, 1, 0},  {true, 5, 1, 1},  {true, -1, 1, 1}, {false, 1, 1, 0},   {false, 2, 0, 1},
        {false, 3, 1, 0}, {false, 3, 0, 1}, {false, 4, 1, 1}, {false, 255, 1, 1}, {false, -1, 1, 1},
    };
    for (const unchanged_case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.is_luma ? "luma" : "chroma") << " mode " << c.mode
                                        << " top " << c.top << " left " << c.left);
        fixture f;
        if (c.is_luma)
            f.luma(c.mode, c.top, c.left);
        else
            f.chroma(c.mode, c.top, c.left);
        for (int16_t v : f.pred) ASSERT_EQ(v, untouched);
    }
}

// Unlike luma mode 1, the left sample is chosen by x and not by y: all rows are the same, and
// column 4 holds 50, the left sample of row 4.
TEST(IntraPredChroma, HorizontalLaysTheLeftColumnAlongEachRow) {
    fixture f;
    for (int j = 0; j < 8; ++j)
        f.block()[j * fixture::stride - 1] = static_cast<uint8_t>(10 * j + 10);
    f.chroma(1, 0, 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(f.at(x, y), 10 * x + 10);
    f.chroma(2, 1, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(f.at(x, y), f.p(x, -1));
}

TEST(IntraPredChroma, PlaneOfEqualNeighboursIsFlat) {
    for (int v : {0, 1, 77, 254, 255}) {
        fixture f;
        // Starting at -1 includes the corner, which the gradients also use. With equal neighbours
        // both gradients are zero and each sample is (32 * v + 16) >> 5 = v.
        for (int i = -1; i < 8; ++i) {
            f.block()[-fixture::stride + i] = static_cast<uint8_t>(v);
            f.block()[i * fixture::stride - 1] = static_cast<uint8_t>(v);
        }
        f.chroma(3, 1, 1);
        for (int16_t s : f.pred) ASSERT_EQ(s, v);
    }
}

// Top 0,0,0,0,255,255,255,255, corner 255, left all 0:
// H = 1530, V = -1020, b = 813, c = -542, a = 4080.
TEST(IntraPredChroma, PlaneClampsToSampleRange) {
    fixture f;
    for (int i = 0; i < 8; ++i) {
        f.block()[-fixture::stride + i] = static_cast<uint8_t>(i < 4 ? 0 : 255);
        f.block()[i * fixture::stride - 1] = 0;
    }
    f.block()[-fixture::stride - 1] = 255;
    f.chroma(3, 1, 1);
    // A sample is (a + 16 + (x - 3) * b + (y - 3) * c) >> 5, clamped to 0..255. At (3, 3) both
    // slopes drop out, leaving 4096 >> 5 = 128.
    EXPECT_EQ(f.at(0, 0), 102); // (4096 - 2439 + 1626) >> 5
    EXPECT_EQ(f.at(3, 3), 128);
    EXPECT_EQ(f.at(7, 0), 255); // 280 before the clamp
    EXPECT_EQ(f.at(0, 7), 0);   // -16 before the clamp
    EXPECT_EQ(f.at(4, 2), (4096 + 813 + 542) >> 5);
}

TEST(AddPred16Clip, ClipsAndTouchesOnlyTheArea) {
    // Three different strides, all wider than the area, make a mixed-up stride show as wrong
    // samples.
    constexpr int res_stride = 12;
    constexpr int pred_stride = 10;
    constexpr int dst_stride = 16;
    std::array<int16_t, res_stride * 8> res{};
    std::array<int16_t, pred_stride * 8> pred{};
    std::array<uint8_t, dst_stride * 9> dst{};
    dst.fill(0xAB);
    struct sum_case {
        int16_t r;
        int16_t p;
        int expected;
    };
    // Covers sums beyond both ends (510 and -256), just outside (-1) and exactly on the upper
    // limit (255). No expected value equals the fill 0xAB, so an unwritten sample inside the area
    // is noticed.
    constexpr sum_case sums[] = {{-256, 0, 0}, {255, 255, 255}, {10, 20, 30},
                                 {-21, 20, 0}, {1, 254, 255},   {-100, 255, 155}};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const sum_case &s = sums[(x + 3 * y) % 6];
            res[y * res_stride + x] = s.r;
            pred[y * pred_stride + x] = s.p;
        }
    }
    add_pred16_clip_ref(res.data(), res_stride, pred.data(), pred_stride, dst.data(), dst_stride, 5,
                        7);
    // Goes over the whole destination, so a write right of column 4 or below row 6 is caught as
    // well.
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < dst_stride; ++x) {
            const int expected = x < 5 && y < 7 ? sums[(x + 3 * y) % 6].expected : 0xAB;
            ASSERT_EQ(dst[y * dst_stride + x], expected) << "x " << x << " y " << y;
        }
    }
}

} // namespace
} // namespace zuldec
