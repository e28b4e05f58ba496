// The vector predictors against the rules written out with select_mv, on
// random side arrays whose few distinct vectors make ties, equal candidates
// and zero neighbours common.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/mv_predict.h"

namespace zuldec {
namespace {

// Both vectors hold W8 * H8 records in raster order, so block (bx, by) sits at index by * W8 + bx
// in info as well as in refs.
struct side_arrays {
    int W8, H8;
    std::vector<block_record> info;
    std::vector<int32_t> refs;
};

// Each record gets kind_inter, even where the reference drawn is -1, so refs alone decides whether
// inter() accepts a neighbour.
side_arrays random_arrays(int W8, int H8, std::mt19937 &rng) {
    side_arrays s{W8, H8, std::vector<block_record>(size_t(W8 * H8)),
                  std::vector<int32_t>(size_t(W8 * H8))};
    // Zero is listed twice, so a component is zero in 2 of 7 draws and a whole vector in 4 of 49.
    const int32_t values[] = {0, 0, 1, -1, 4, -4, 7};
    std::uniform_int_distribution<int> pick(0, 6), ref(-1, 1);
    for (size_t i = 0; i < s.info.size(); ++i) {
        s.refs[i] = ref(rng);
        s.info[i] = {kind_inter, values[pick(rng)], values[pick(rng)]};
    }
    return s;
}

bool inter(const side_arrays &s, int i) { return s.refs[size_t(i)] != -1; }
motion_vector at(const side_arrays &s, int i) {
    return {s.info[size_t(i)].mv_x, s.info[size_t(i)].mv_y};
}

// row: where C and its substitute are read (-1: none)
mv_prediction expected(const side_arrays &s, int bx, int by, int sh, int row) {
    const int here = by * s.W8 + bx;
    const bool a = bx > 0 && inter(s, here - 1);
    // The row above counts only inside the same slice: with sh 3, block row 3 starts a slice and
    // loses B and C, while row 4 may use row 3.
    const bool above = by > 0 && by % sh != 0;
    const bool b = above && inter(s, here - s.W8);
    // C is tested one block right of the block above, but its vector is read at bx + 2 of the
    // given row. That index may run past the row end: W8 6, row 1 and bx 4 give 12, the first
    // record of row 2.
    bool c = above && inter(s, here - s.W8 + 1);
    const motion_vector va = a ? at(s, here - 1) : motion_vector{0, 0};
    const motion_vector vb = b ? at(s, here - s.W8) : motion_vector{0, 0};
    motion_vector vc{0, 0};
    if (row < 0)
        c = false;
    else if (c)
        vc = at(s, row * s.W8 + bx + 2);
    else if (a && b)
        vc = at(s, row * s.W8 + bx - 1);
    mv_prediction r;
    r.predicted = select_mv(a, b, c, va, vb, vc);
    // A missing or zero A or B forces the skip vector to zero; C has no part in this test and
    // counts only through select_mv.
    const bool zero = !a || (va.x == 0 && va.y == 0) || !b || (vb.x == 0 && vb.y == 0);
    r.skip = zero ? motion_vector{0, 0} : r.predicted;
    return r;
}

void expect_same(motion_vector got, motion_vector want, const char *what, int bx, int by, int sh) {
    EXPECT_TRUE(got.x == want.x && got.y == want.y)
        << what << " at block (" << bx << ", " << by << "), slice height " << sh << ": (" << got.x
        << ", " << got.y << ") instead of (" << want.x << ", " << want.y << ")";
}

TEST(MvPredict, MatchesTheRulesOnRandomSideArrays) {
    std::mt19937 rng(12);
    // odd block counts make the right-hand C continue into the next row
    for (const int W8 : {6, 7, 12}) {
        for (int trial = 0; trial < 40; ++trial) {
            const side_arrays s = random_arrays(W8, 8, rng);
            for (const int sh : {2, 3, 4, 5, 8}) {
                for (int by = 0; by + 1 < s.H8; by += 2) {
                    // An odd slice height can separate the halves of a macroblock: with sh 3 and
                    // by 2 the upper half is not at a slice top, but the lower half in row 3 is.
                    const bool top = by % sh == 0, lower_top = (by + 1) % sh == 0;
                    for (int bx = 0; bx + 1 < W8; bx += 2) {
                        const mv_prediction want = expected(s, bx, by, sh, by - 1);
                        const mv_prediction got =
                            mv_predict_16x16(s.info.data(), s.refs.data(), W8, bx, by, top);
                        expect_same(got.predicted, want.predicted, "16x16", bx, by, sh);
                        expect_same(got.skip, want.skip, "skip", bx, by, sh);
                        expect_same(mv_predict_skip(s.info.data(), s.refs.data(), W8, bx, by, top),
                                    want.skip, "skip alone", bx, by, sh);
                        // lower half of a 16x8 macroblock, right half of an 8x16 one
                        expect_same(mv_predict_part2(s.info.data(), s.refs.data(), W8, bx, by + 1,
                                                     lower_top),
                                    expected(s, bx, by + 1, sh, by >= 2 ? by - 1 : -1).predicted,
                                    "16x8 second half", bx, by + 1, sh);
                        // The right half has column bx as its left neighbour, so A lies in the
                        // same macroblock and is never cut off by the picture edge.
                        expect_same(
                            mv_predict_part2(s.info.data(), s.refs.data(), W8, bx + 1, by, top),
                            expected(s, bx + 1, by, sh, by - 1).predicted, "8x16 second half",
                            bx + 1, by, sh);
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace zuldec
