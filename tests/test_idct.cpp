/*
 * Checks two routines that dequantise and inverse-transform an 8x8 block, a reference form and a
 * 16-bit form, each against its own model built from plain matrix products. Hand-picked blocks are
 * compared with listed results; random blocks go through run() for both routines and through
 * transform_by_matrix(), which returns both expected blocks and a flag. The two routines need not
 * match in general, since they treat negative ties and overflow differently. They are therefore
 * compared with each other only when the flag has stayed true for the block.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

#include "dsp/idct.h"

namespace zuldec {
namespace {

using block64 = std::array<int16_t, 64>;

// The basis straight from its definition (row u = frequency u, column = sample).
constexpr int basis[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},         {10, 9, 6, 2, -2, -6, -9, -10},
    {10, 4, -4, -10, -10, -4, 4, 10}, {9, -2, -10, -6, 6, 10, 2, -9},
    {8, -8, -8, 8, 8, -8, -8, 8},     {6, -10, 2, 9, -9, -2, 10, -6},
    {4, -10, 10, -4, -4, 10, -10, 4}, {2, -6, 9, -10, 10, -9, 6, -2},
};

// The transform overwrites the block it is given, so it gets an aligned copy. The caller's input
// stays intact and can be fed to the other routine and to the model.
block64 run(void (*fn)(int, int16_t *), int qp, const block64 &in) {
    alignas(16) block64 b = in;
    fn(qp, b.data());
    return b;
}

// Both transforms by plain matrix products, with the conditions under which the
// two must agree: no limited magnitude, no negative tie, no 16-bit overflow.
struct oracle {
    block64 ref{};
    block64 lanes{};
    // Starts true and can only be cleared. False does not mean that the outputs differ: a tie
    // moves a coefficient by one unit, which the final shift by 7 may swallow.
    bool agreement_conditions = true;
};

oracle transform_by_matrix(int qp, const block64 &c) {
    oracle o;
    const int64_t mult = dequant_mult[qp];
    const int shift = dequant_shift[qp];
    const int64_t half = int64_t{1} << (shift - 1);
    int64_t d_ref[64];
    int64_t d_lanes[64];
    for (int i = 0; i < 64; ++i) {
        // The reference form rounds the signed product, so a tie goes up: -2.5 becomes -2. The
        // 16-bit form below rounds the magnitude and puts the sign back, so -2.5 becomes -3.
        d_ref[i] = (c[i] * mult + half) >> shift;
        // Widened before the negation because the magnitude of -32768 does not fit 16 bits.
        const int64_t m = c[i] < 0 ? -int64_t{c[i]} : c[i];
        int64_t e = (m * mult + half) >> shift;
        if (e > 32767) o.agreement_conditions = false;
        if (c[i] < 0 && (m * mult) % (int64_t{1} << shift) == half) o.agreement_conditions = false;
        e = e > 32767 ? 32767 : e;
        d_lanes[i] = c[i] < 0 ? -e : e;
    }
    const auto in16 = [](int64_t v) { return v >= -32768 && v <= 32767; };
    const auto wrap16 = [](int64_t v) { return static_cast<int64_t>(static_cast<int16_t>(v)); };
    int64_t g_ref[64];
    int64_t g_lanes[64];
    // Stage 1 works along each row of coefficients, stage 2 below along each column of its result.
    // Rounding and wrapping happen between them, so the two stages cannot be swapped or merged.
    for (int v = 0; v < 8; ++v) {
        for (int x = 0; x < 8; ++x) {
            int64_t s_ref = 0;
            int64_t s_lanes = 0;
            for (int u = 0; u < 8; ++u) {
                s_ref += basis[u][x] * d_ref[8 * v + u];
                s_lanes += basis[u][x] * d_lanes[8 * v + u];
            }
            if (!in16(s_lanes + 4)) o.agreement_conditions = false;
            // The order of shift and wrap is what separates the forms here. For a row sum of 33600
            // the reference gets 33604 >> 3 = 4200, while the 16-bit form wraps 33604 to -31932
            // first and gets -3992.
            g_ref[8 * v + x] = wrap16((s_ref + 4) >> 3);
            g_lanes[8 * v + x] = wrap16(s_lanes + 4) >> 3;
        }
    }
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            int64_t s_ref = 0;
            int64_t s_lanes = 0;
            for (int v = 0; v < 8; ++v) {
                s_ref += basis[v][y] * g_ref[8 * v + x];
                s_lanes += basis[v][y] * g_lanes[8 * v + x];
            }
            if (!in16(s_lanes)) o.agreement_conditions = false;
            // The reference clamps the full sum at both ends; the 16-bit form has already wrapped,
            // so only its upper end needs a limit. With 32703 as the bound, adding 64 gives 32767,
            // which still fits 16 bits and shifts down to 255.
            s_ref = s_ref < -32768 ? -32768 : (s_ref > 32703 ? 32703 : s_ref);
            s_lanes = wrap16(s_lanes);
            s_lanes = s_lanes > 32703 ? 32703 : s_lanes;
            o.ref[8 * y + x] = static_cast<int16_t>((s_ref + 64) >> 7);
            o.lanes[8 * y + x] = static_cast<int16_t>((s_lanes + 64) >> 7);
        }
    }
    return o;
}

TEST(DequantTables, ShiftStepsDownAtTheListedIndices) {
    constexpr int steps[] = {8, 17, 24, 33, 41, 49, 56};
    for (int qp = 0; qp < 64; ++qp) {
        int expected = 14;
        // Every listed index already reached takes one off the shift: qp 20 has passed 8 and 17,
        // so 12 is expected, and qp 63 has passed all seven and expects 7.
        for (int s : steps) expected -= qp >= s ? 1 : 0;
        EXPECT_EQ(dequant_shift[qp], expected) << "qp " << qp;
    }
    for (int qp : {16, 32, 40, 48}) EXPECT_EQ(dequant_mult[qp], 65535) << "qp " << qp;
    EXPECT_EQ(dequant_mult[0], 32768);
    EXPECT_EQ(dequant_mult[63], 60099);
}

// One level in an otherwise empty block. The expected block is either flat, or
// every row constant (rows[y]), or every row equal to cols[].
enum class shape { flat, rows, cols };

struct single_level_case {
    const char *what;
    int qp;
    int index;
    int level;
    shape form;
    int ref[8];
    int lanes[8];
};

// The flat form reads only v[0], which is why flat table entries can list one number and leave the
// rest zero.
block64 expand(shape form, const int (&v)[8]) {
    block64 b{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            b[8 * y + x] = static_cast<int16_t>(form == shape::flat   ? v[0]
                                                : form == shape::rows ? v[y]
                                                                      : v[x]);
    return b;
}

// At qp 0 the multiplier 32768 with shift 14 doubles a level. DC 16 thus becomes 32, stays 32
// after stage 1, and ends as (8 * 32 + 64) >> 7 = 2. Where the ref and lanes columns differ, the
// entry pins down a tie or an overflow that the two forms resolve differently.
const single_level_case single_level_cases[] = {
    {"zero block", 30, 0, 0, shape::flat, {0}, {0}},
    {"qp 0 dc 16", 0, 0, 16, shape::flat, {2}, {2}},
    {"qp 63 dc 1", 63, 0, 1, shape::flat, {29}, {29}},
    {"qp 0 dc 2000", 0, 0, 2000, shape::flat, {250}, {250}},
    {"qp 0 dc -2000", 0, 0, -2000, shape::flat, {-250}, {-250}},
    {"qp 0 dc 1", 0, 0, 1, shape::flat, {0}, {0}},
    {"qp 20 first vertical frequency",
     20,
     8,
     100,
     shape::rows,
     {88, 80, 53, 18, -18, -53, -80, -88},
     {88, 80, 53, 18, -18, -53, -80, -88}},
    {"qp 41 dc tie", 41, 0, -40, shape::flat, {-174}, {-175}},
    {"qp 41 tie at u=2",
     41,
     2,
     -8,
     shape::cols,
     {-44, -17, 17, 44, 44, 17, -17, -44},
     {-44, -17, 18, 44, 44, 18, -17, -44}},
    {"qp 36 stage-1 wrap", 36, 0, -96, shape::flat, {-256}, {241}},
    // stage-2 sum 32704: one above the bound, 256 without the clamp
    {"qp 0 dc 2044 hits the upper bound", 0, 0, 2044, shape::flat, {255}, {255}},
    {"qp 0 dc -2048 at the lower end", 0, 0, -2048, shape::flat, {-256}, {-256}},
    // stage-1 sum 33604 overflows the lanes; the reference clamps in stage 2
    {"qp 0 dc 2100", 0, 0, 2100, shape::flat, {255}, {-249}},
    {"qp 0 dc -2100", 0, 0, -2100, shape::flat, {-256}, {250}},
};

TEST(DequantIdct, SingleLevelExamples) {
    for (const single_level_case &t : single_level_cases) {
        SCOPED_TRACE(t.what);
        block64 in{};
        // Index 8 is the second row, a vertical frequency, so its result varies by row; index 2
        // lies in the first row and varies by column.
        in[t.index] = static_cast<int16_t>(t.level);
        EXPECT_EQ(run(dequant_idct8x8_ref, t.qp, in), expand(t.form, t.ref));
        EXPECT_EQ(run(dequant_idct8x8_16bit, t.qp, in), expand(t.form, t.lanes));
    }
}

// Two vertical DC terms whose stage-2 sum in row 0 (8 * -2000 + 10 * -2000) is
// below -32768 while stage 1 stays in range.
TEST(DequantIdct, Stage2SumBelowRangeClampsInReferenceOnly) {
    block64 in{};
    in[0] = -1000;
    in[8] = -1000;
    const block64 ref = run(dequant_idct8x8_ref, 0, in);
    const block64 lanes = run(dequant_idct8x8_16bit, 0, in);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(ref[x], -256);
        EXPECT_EQ(lanes[x], 231); // -36000 wraps to 29536
    }
}

// Random blocks of several kinds against the matrix products; where the three
// agreement conditions hold, the two routines must give the same block.
TEST(DequantIdct, MatchesMatrixFormAndFormsAgreeUnderConditions) {
    // The fixed seed makes runs repeatable with a given standard library. The distributions are
    // implementation-defined, so another library may draw other blocks and reach other counts at
    // the end.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> qp_dist(0, 63);
    std::uniform_int_distribution<int> pos_dist(0, 63);
    std::uniform_int_distribution<int> small(-64, 64);
    std::uniform_int_distribution<int> medium(-2048, 2048);
    std::uniform_int_distribution<int> full(-32768, 32767);
    std::uniform_int_distribution<int> count_dist(1, 12);
    int agreeing = 0;
    int differing = 0;
    for (int iter = 0; iter < 20000; ++iter) {
        const int qp = qp_dist(rng);
        const int kind = iter % 5;
        block64 in{};
        if (kind == 3) {
            constexpr int16_t extremes[] = {-32768, -32767, 32767, 0, -1, 1};
            // Fills all 64 positions with limit values, so that magnitude limiting and wrapping in
            // both stages get exercised.
            for (int16_t &c : in) c = extremes[static_cast<unsigned>(rng()) % 6];
        } else if (kind == 4) {
            in[0] = static_cast<int16_t>(full(rng)); // a lone DC level
        } else {
            const int n = count_dist(rng);
            for (int i = 0; i < n; ++i) {
                const int level = kind == 0 ? small(rng) : kind == 1 ? medium(rng) : full(rng);
                // Positions may repeat, in which case the later level replaces the earlier one and
                // the block holds fewer than n levels.
                in[pos_dist(rng)] = static_cast<int16_t>(level);
            }
        }
        const oracle o = transform_by_matrix(qp, in);
        const block64 ref = run(dequant_idct8x8_ref, qp, in);
        const block64 lanes = run(dequant_idct8x8_16bit, qp, in);
        // Each routine must equal its own model on every block, overflowing ones included; the
        // flag matters only for the comparison between the two.
        ASSERT_EQ(ref, o.ref) << "reference, iteration " << iter << " qp " << qp;
        ASSERT_EQ(lanes, o.lanes) << "16-bit, iteration " << iter << " qp " << qp;
        for (int i = 0; i < 64; ++i) {
            ASSERT_GE(ref[i], -256);
            ASSERT_LE(ref[i], 255);
            ASSERT_GE(lanes[i], -256);
            ASSERT_LE(lanes[i], 255);
        }
        if (o.agreement_conditions) {
            ASSERT_EQ(ref, lanes) << "iteration " << iter << " qp " << qp;
            ++agreeing;
        } else if (ref != lanes) {
            ++differing;
        }
    }
    // Guards against an empty test: without enough blocks on both sides, the agreement check might
    // hardly run or the differing cases go unseen. Blocks with the flag cleared but equal results
    // count for neither.
    EXPECT_GT(agreeing, 2000);
    EXPECT_GT(differing, 1000);
}

} // namespace
} // namespace zuldec
