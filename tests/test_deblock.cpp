// Deblocking filter: strengths, both filter rules, chroma rule selection, slice boundaries and
// the order in which edges are filtered.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "deblock/deblock.h"

namespace zuldec {
namespace {

constexpr int margin = 16;
constexpr uint8_t outside = 0xA5;

// A plane with a margin all round; the filter must never write into the margin.
struct plane {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> samples;

    plane(int w, int h)
        : width(w), height(h), stride(w + 2 * margin),
          samples(static_cast<size_t>(stride) * static_cast<size_t>(h + 2 * margin), outside) {}

    uint8_t *origin() { return &at(0, 0); }
    uint8_t &at(int x, int y) {
        return samples[static_cast<size_t>((y + margin) * stride + x + margin)];
    }

    template <class F> void fill(F f) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) at(x, y) = static_cast<uint8_t>(f(x, y));
    }

    bool margin_untouched() {
        for (int y = -margin; y < height + margin; ++y)
            for (int x = -margin; x < width + margin; ++x) {
                const bool inside = x >= 0 && x < width && y >= 0 && y < height;
                if (!inside && at(x, y) != outside) return false;
            }
        return true;
    }
};

using record = block_record;

struct block_map {
    int W8;
    std::vector<record> records;

    block_map(int w8, int h8, record r = {kind_inter, 0, 0})
        : W8(w8), records(static_cast<size_t>(w8 * h8), r) {}
    void set(int bx, int by, record r) { records[static_cast<size_t>(by * W8 + bx)] = r; }
};

const record *data_of(const block_map *m) { return m ? m->records.data() : nullptr; }

struct test_picture {
    int W8;
    int H8;
    plane y;
    plane cr;
    plane cb;
    block_map info;

    test_picture(int w8, int h8)
        : W8(w8), H8(h8), y(8 * w8, 8 * h8), cr(4 * w8, 4 * h8), cb(4 * w8, 4 * h8), info(w8, h8) {}

    void deblock(int coding_type, int qp, int slice_height, const block_map *a = nullptr,
                 const block_map *b = nullptr) {
        deblock_picture(H8, y.origin(), cr.origin(), cb.origin(), y.stride, cr.stride, W8,
                        slice_height, coding_type, info.records.data(), data_of(a), data_of(b), qp);
        EXPECT_TRUE(y.margin_untouched());
        EXPECT_TRUE(cr.margin_untouched());
        EXPECT_TRUE(cb.margin_untouched());
    }
};

// Small deterministic noise, so that many lines pass the threshold tests.
struct noise {
    uint32_t state;
    int next(int range) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % static_cast<uint32_t>(range));
    }
};

void fill_noise(test_picture &pic, uint32_t seed) {
    noise n{seed};
    const auto f = [&n](int, int) { return 100 + n.next(4); };
    pic.y.fill(f);
    pic.cr.fill(f);
    pic.cb.fill(f);
}

// ---------------------------------------------------------------------------------------------
// Single edges worked by hand.
//
// One edge carries a line p2 p1 p0 | q0 q1 q2; every sample beyond p2 repeats p2 and every one
// beyond q2 repeats q2, and every line across the edge is the same, so all other edges see flat
// samples and stay as they are. The edge is the luma edge at 16 and the chroma edge at 8, as a
// vertical edge (32x16 picture) and as a horizontal one (16x32 picture).

struct line_case {
    const char *what;
    int strength;
    int qp;
    int in[6];
    int luma_out[4];   // p1 p0 q0 q1
    int chroma_out[2]; // p0 q0
};

// qp 30: alpha 18, beta 6, tc 2, "small" below 6. qp 40: alpha 35, beta 9, tc 3.
// qp 51: alpha 52, beta 18. qp 63: alpha 64, beta 27, tc 9; chroma at 51: beta 18.
const line_case line_cases[] = {
    // Step 5 is small: q0 = (100+210+105+2)>>2, q1 = (100+105+210+2)>>2, p0 = (105+200+100+2)>>2,
    // p1 = (105+100+200+2)>>2.
    {"strong both sides", 2, 30, {100, 100, 100, 105, 105, 105}, {101, 101, 104, 104}, {101, 104}},
    // |p0-p2| = 6 fails ap: p0 = (100+96+2*92+2)>>2 only; q side q0 = (96+200+101+2)>>2,
    // q1 = (96+100+202+2)>>2.
    {"strong, p2 too far", 2, 30, {90, 92, 96, 100, 101, 101}, {92, 95, 99, 100}, {95, 99}},
    // Step 30 is not small (< 15): q0 = (60+90+180+2)>>2, p0 = (90+60+120+2)>>2.
    {"strong, large step", 2, 51, {60, 60, 60, 90, 90, 90}, {60, 68, 83, 90}, {68, 83}},
    // A step of exactly 6 is not small: q0 = (100+106+212+2)>>2, p0 = (106+100+200+2)>>2.
    {"strong, step 6", 2, 30, {100, 100, 100, 106, 106, 106}, {100, 102, 105, 106}, {102, 105}},
    {"step equals alpha", 2, 30, {100, 100, 100, 118, 118, 118}, {100, 100, 118, 118}, {100, 118}},
    {"q1 step equals beta",
     2,
     30,
     {100, 100, 100, 104, 110, 110},
     {100, 100, 104, 110},
     {100, 104}},
    // d = (12+100-104+4)>>3 = 1; the p1 and q1 corrections (3-3+4)>>3 and (3+101-104+4)>>3 are 0.
    {"weak, small step", 1, 40, {100, 100, 100, 104, 104, 104}, {100, 101, 103, 104}, {101, 103}},
    // d = (48+100-116+4)>>3 = 4, clamped to 2: p0' 102, q0' 114. p1 += (6+100-114+4)>>3 = -1
    // (flooring), q1 -= (6+102-116+4)>>3 = -1.
    {"weak, clamped", 1, 30, {100, 100, 100, 116, 116, 116}, {99, 102, 114, 117}, {102, 114}},
    // d = (-9+0-26+4)>>3 = -4: p0 = clip(-1) = 0, q0 = 4; p1 += (0+0-4+4)>>3 = 0;
    // q1 -= (66+0-26+4)>>3 = 5. Chroma: |q0-q1| = 26 fails beta 18.
    {"weak, clipped at 0", 1, 63, {0, 0, 3, 0, 26, 26}, {0, 0, 4, 21}, {3, 0}},
    // d = (-9+229-254+4)>>3 = -4: p0 = 251, q0 = clip(256) = 255; p1 += (66+229-255+4)>>3 = 5;
    // q1 -= (-3+251-255+4)>>3 = -1 -> clip(255). Chroma: |p0-p1| = 26 fails beta 18.
    {"weak, clipped at 255",
     1,
     63,
     {229, 229, 255, 252, 254, 255},
     {234, 251, 255, 255},
     {255, 252}},
};

// Sample at distance c from the start of a line whose edge is at e.
int line_sample(const int (&in)[6], int c, int e) {
    const int k = c - e + 3;
    return in[k < 0 ? 0 : (k > 5 ? 5 : k)];
}

int expected_sample(const line_case &lc, int c, int e, bool luma) {
    if (luma && c >= e - 2 && c <= e + 1) return lc.luma_out[c - e + 2];
    if (!luma && c >= e - 1 && c <= e) return lc.chroma_out[c - e + 1];
    return line_sample(lc.in, c, e);
}

void run_line_case(const line_case &lc, bool vertical) {
    SCOPED_TRACE(vertical ? "vertical edge" : "horizontal edge");
    test_picture pic(vertical ? 4 : 2, vertical ? 2 : 4);
    const auto across = [vertical](int x, int y) { return vertical ? x : y; };
    pic.y.fill([&](int x, int y) { return line_sample(lc.in, across(x, y), 16); });
    pic.cr.fill([&](int x, int y) { return line_sample(lc.in, across(x, y), 8); });
    pic.cb.fill([&](int x, int y) { return line_sample(lc.in, across(x, y), 8); });

    if (lc.strength == 2) {
        pic.deblock(0, lc.qp, 4);
    } else {
        // No intra blocks, no reference, and every vector 4 away from (0, 0): strength 1.
        pic.info = block_map(pic.W8, pic.H8, {kind_inter, 4, 0});
        pic.deblock(1, lc.qp, 4);
    }

    for (int y = 0; y < pic.y.height; ++y)
        for (int x = 0; x < pic.y.width; ++x)
            ASSERT_EQ(pic.y.at(x, y), expected_sample(lc, across(x, y), 16, true))
                << "luma " << x << "," << y;
    for (plane *c : {&pic.cr, &pic.cb})
        for (int y = 0; y < c->height; ++y)
            for (int x = 0; x < c->width; ++x)
                ASSERT_EQ(c->at(x, y), expected_sample(lc, across(x, y), 8, false))
                    << "chroma " << x << "," << y;
}

TEST(DeblockEdge, HandWorkedLines) {
    for (const line_case &lc : line_cases) {
        SCOPED_TRACE(lc.what);
        run_line_case(lc, true);
        run_line_case(lc, false);
    }
}

// ---------------------------------------------------------------------------------------------
// Boundary strength, read off the luma edge at x = 16 of a 32x16 picture whose rows are
// 100 left of it and 104 right of it. At qp 40 the columns 14..17 become
// strength 0: 100 100 104 104, strength 1: 100 101 103 104, strength 2: 101 101 103 103.

struct strength_case {
    const char *what;
    int coding_type;
    record p, q; // current picture, P = block (1, y), Q = block (2, y)
    bool has_a;
    record a_p, a_q;
    bool has_b;
    record b_p, b_q;
    int strength;
};

constexpr record inter0 = {kind_inter, 0, 0};
constexpr record intra = {kind_intra, 0, 0};

const strength_case strength_cases[] = {
    {"intra picture", 0, inter0, inter0, false, {}, {}, false, {}, {}, 2},
    {"P intra", 1, intra, inter0, true, inter0, inter0, false, {}, {}, 2},
    {"Q intra", 1, inter0, intra, true, inter0, inter0, false, {}, {}, 2},
    {"Q intra, two references", 2, inter0, intra, true, inter0, inter0, true, inter0, inter0, 2},
    {"no reference, small vector", 1, inter0, {kind_inter, 3, -3}, false, {}, {}, false, {}, {}, 0},
    {"no reference, mv_x 4", 1, inter0, {kind_inter, 4, 0}, false, {}, {}, false, {}, {}, 1},
    {"no reference, mv_y -4", 1, inter0, {kind_skip, 0, -4}, false, {}, {}, false, {}, {}, 1},
    {"3 from the reference",
     1,
     inter0,
     {kind_inter, 7, -7},
     true,
     inter0,
     {kind_inter, 10, -10},
     false,
     {},
     {},
     0},
    {"4 from the reference",
     1,
     inter0,
     {kind_inter, 6, -10},
     true,
     inter0,
     {kind_inter, 10, -10},
     false,
     {},
     {},
     1},
    {"P's vector is not compared",
     1,
     {kind_inter, 40, 40},
     inter0,
     true,
     inter0,
     inter0,
     false,
     {},
     {},
     0},
    {"reference P intra only", 1, inter0, inter0, true, intra, inter0, false, {}, {}, 1},
    {"reference P and Q intra", 1, inter0, inter0, true, intra, intra, false, {}, {}, 0},
    {"B ignored when predicted",
     1,
     inter0,
     inter0,
     true,
     inter0,
     inter0,
     true,
     intra,
     {kind_inter, 50, 50},
     0},
    {"B vector 4 away",
     2,
     inter0,
     {kind_inter, 8, 0},
     true,
     inter0,
     {kind_inter, 8, 0},
     true,
     inter0,
     {kind_inter, 4, 0},
     1},
    {"B Q intra only", 2, inter0, inter0, true, inter0, inter0, true, inter0, intra, 1},
    {"both references agree",
     2,
     {kind_inter_16x8, 9, 9},
     {kind_inter_8x16, 5, -5},
     true,
     {kind_skip, 1, 1},
     {kind_inter, 5, -5},
     true,
     {kind_inter, 3, 3},
     {kind_inter_16x8, 6, -4},
     0},
    {"bidirectional, no references",
     2,
     inter0,
     {kind_inter, 3, 0},
     false,
     {},
     {},
     false,
     {},
     {},
     0},
    {"key-predicted: missing B means |mv|",
     3,
     inter0,
     {kind_inter, 8, 0},
     true,
     inter0,
     {kind_inter, 8, 0},
     false,
     {},
     {},
     1},
    {"key-predicted, small vector",
     3,
     inter0,
     {kind_inter, 2, -3},
     true,
     inter0,
     {kind_inter, 2, -3},
     false,
     {},
     {},
     0},
    // Differences wrap in 32 bits; a magnitude of INT_MIN stays negative and counts as small.
    {"mv INT_MIN", 1, inter0, {kind_inter, INT_MIN, 0}, false, {}, {}, false, {}, {}, 0},
    {"INT_MAX - -1 wraps to INT_MIN",
     1,
     inter0,
     {kind_inter, INT_MAX, 0},
     true,
     inter0,
     {kind_inter, -1, 0},
     false,
     {},
     {},
     0},
    {"INT_MAX - -2 wraps to INT_MIN+1",
     1,
     inter0,
     {kind_inter, INT_MAX, 0},
     true,
     inter0,
     {kind_inter, -2, 0},
     false,
     {},
     {},
     1},
    {"INT_MIN - 1 wraps to INT_MAX",
     1,
     inter0,
     {kind_inter, 0, INT_MIN},
     true,
     inter0,
     {kind_inter, 0, 1},
     false,
     {},
     {},
     1},
    {"equal extreme vectors",
     2,
     inter0,
     {kind_inter, INT_MIN, INT_MAX},
     true,
     inter0,
     {kind_inter, INT_MIN, INT_MAX},
     true,
     inter0,
     {kind_inter, INT_MIN, INT_MAX},
     0},
};

TEST(DeblockStrength, Cases) {
    constexpr int after[3][4] = {{100, 100, 104, 104}, {100, 101, 103, 104}, {101, 101, 103, 103}};
    for (const strength_case &sc : strength_cases) {
        SCOPED_TRACE(sc.what);
        test_picture pic(4, 2);
        pic.y.fill([](int x, int) { return x < 16 ? 100 : 104; });
        block_map a(4, 2), b(4, 2);
        for (int by = 0; by < 2; ++by) {
            pic.info.set(1, by, sc.p);
            pic.info.set(2, by, sc.q);
            a.set(1, by, sc.a_p);
            a.set(2, by, sc.a_q);
            b.set(1, by, sc.b_p);
            b.set(2, by, sc.b_q);
        }
        pic.deblock(sc.coding_type, 40, 2, sc.has_a ? &a : nullptr, sc.has_b ? &b : nullptr);
        for (int y = 0; y < 16; ++y)
            for (int x = 14; x < 18; ++x)
                ASSERT_EQ(pic.y.at(x, y), after[sc.strength][x - 14]) << x << "," << y;
    }
}

// ---------------------------------------------------------------------------------------------
// Whole pictures.

TEST(DeblockPicture, QuantiserUpToFiveFiltersNothing) {
    test_picture ref(4, 4);
    fill_noise(ref, 1);
    for (int qp = 0; qp <= 5; ++qp) {
        test_picture pic = ref;
        pic.deblock(0, qp, 4);
        EXPECT_EQ(pic.y.samples, ref.y.samples) << qp;
        EXPECT_EQ(pic.cr.samples, ref.cr.samples) << qp;
        EXPECT_EQ(pic.cb.samples, ref.cb.samples) << qp;
    }
    test_picture pic = ref; // the same picture does get filtered further up
    pic.deblock(0, 30, 4);
    EXPECT_NE(pic.y.samples, ref.y.samples);
    EXPECT_NE(pic.cr.samples, ref.cr.samples);
}

TEST(DeblockPicture, StrengthOneBelowQuantiser16ChangesNothing) {
    test_picture ref(4, 4);
    fill_noise(ref, 2);
    ref.info = block_map(4, 4, {kind_inter, 4, 4}); // strength 1 on every edge
    for (int qp = 6; qp < 16; ++qp) {
        test_picture pic = ref;
        pic.deblock(1, qp, 4);
        EXPECT_EQ(pic.y.samples, ref.y.samples) << qp;
        EXPECT_EQ(pic.cr.samples, ref.cr.samples) << qp;
    }
    test_picture weak = ref; // tc becomes 1 at 16
    weak.deblock(1, 16, 4);
    EXPECT_NE(weak.y.samples, ref.y.samples);
    test_picture strong = ref; // strength 2 is not bound by tc
    strong.deblock(0, 15, 4);
    EXPECT_NE(strong.y.samples, ref.y.samples);
}

// A 32x32 picture with steps of 4 at x = 16 and y = 16 (chroma at 8). Intra, qp 30: a filtered
// step 100 | 104 becomes 101 101 | 103 103 in luma and 100 101 | 103 104 in chroma.
TEST(DeblockPicture, SliceBoundaryTopEdgeIsNotFiltered) {
    const auto build = [] {
        test_picture pic(4, 4);
        pic.y.fill([](int x, int y) { return 100 + (x >= 16 ? 4 : 0) + (y >= 16 ? 4 : 0); });
        const auto c = [](int x, int y) { return 100 + (x >= 8 ? 4 : 0) + (y >= 8 ? 4 : 0); };
        pic.cr.fill(c);
        pic.cb.fill(c);
        return pic;
    };

    // One macroblock row per slice: only the vertical edge at 16 changes, in both rows.
    test_picture pic = build();
    pic.deblock(0, 30, 2);
    constexpr int luma_cols[4] = {101, 101, 103, 103};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const int base = 100 + (y >= 16 ? 4 : 0);
            const int want =
                x >= 14 && x < 18 ? base + luma_cols[x - 14] - 100 : base + (x >= 16 ? 4 : 0);
            ASSERT_EQ(pic.y.at(x, y), want) << x << "," << y;
        }
    constexpr int chroma_cols[4] = {100, 101, 103, 104};
    for (plane *c : {&pic.cr, &pic.cb})
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int base = 100 + (y >= 8 ? 4 : 0);
                const int want =
                    x >= 6 && x < 10 ? base + chroma_cols[x - 6] - 100 : base + (x >= 8 ? 4 : 0);
                ASSERT_EQ(c->at(x, y), want) << x << "," << y;
            }

    // Two macroblock rows per slice: the edge at y = 16 is filtered as well.
    test_picture joined = build();
    joined.deblock(0, 30, 4);
    for (int y = 14; y < 18; ++y) EXPECT_EQ(joined.y.at(0, y), luma_cols[y - 14]) << y;
    for (int y = 6; y < 10; ++y) EXPECT_EQ(joined.cr.at(0, y), chroma_cols[y - 6]) << y;
}

// Left macroblock edge of a 32x16 picture, chroma rows 100 | 116 at x = 8, qp 40 (alpha 35,
// beta 9, tc 3). Strength-2 rule (step 16 is not small): p0 = (116+100+200+2)>>2 = 104,
// q0 = (100+116+232+2)>>2 = 112. Strength-1 rule: d = (48+100-116+4)>>3 = 4 -> 3: 103, 113.
TEST(DeblockChroma, FirstSegmentChoosesTheRule) {
    struct chroma_case {
        int first, second;
        int upper[2]; // p0 q0 of lines 0..3
        int lower[2]; // p0 q0 of lines 4..7
    };
    const chroma_case cases[] = {
        {1, 2, {103, 113}, {103, 113}}, {0, 2, {100, 116}, {103, 113}},
        {2, 1, {104, 112}, {104, 112}}, {2, 0, {104, 112}, {100, 116}},
        {0, 0, {100, 116}, {100, 116}},
    };
    // Q block records giving strength 0, 1 and 2 in a predicted picture without reference.
    constexpr record q_for[3] = {{kind_inter, 0, 0}, {kind_inter, 4, 0}, {kind_intra, 0, 0}};
    for (const chroma_case &cc : cases) {
        SCOPED_TRACE(testing::Message() << cc.first << "/" << cc.second);
        test_picture pic(4, 2);
        pic.cr.fill([](int x, int) { return x < 8 ? 100 : 116; });
        pic.cb.fill([](int x, int) { return x < 8 ? 100 : 116; });
        pic.info.set(2, 0, q_for[cc.first]);
        pic.info.set(2, 1, q_for[cc.second]);
        pic.deblock(1, 40, 2);
        for (plane *c : {&pic.cr, &pic.cb})
            for (int y = 0; y < 8; ++y) {
                const int *want = y < 4 ? cc.upper : cc.lower;
                EXPECT_EQ(c->at(6, y), 100) << y; // p1 and q1 are never changed
                EXPECT_EQ(c->at(7, y), want[0]) << y;
                EXPECT_EQ(c->at(8, y), want[1]) << y;
                EXPECT_EQ(c->at(9, y), 116) << y;
            }
    }
}

// Intra picture: every 8x8 edge has strength 2. Predicted picture repeating the reference's
// vectors over inter reference blocks: strength 0, except around an intra block.
TEST(DeblockPicture, StrengthFollowsIntraBlocks) {
    // Blocks alternate between 100 and 104 like a chessboard.
    const auto chess = [](int x, int y) { return 100 + 4 * ((x / 8 + y / 8) % 2); };
    test_picture ref(4, 4);
    ref.y.fill(chess);
    block_map a(4, 4);
    for (int by = 0; by < 4; ++by)
        for (int bx = 0; bx < 4; ++bx) {
            const record r = {by == 0 ? kind_inter_16x8 : kind_inter, 5 * bx, -7 * by};
            ref.info.set(bx, by, r);
            a.set(bx, by, {kind_skip, r.mv_x, r.mv_y});
        }

    test_picture intra_pic = ref;
    intra_pic.deblock(0, 30, 4);
    for (int e = 8; e < 32; e += 8)
        for (int along = 0; along < 32; ++along) {
            // Each line across an edge at e changes its p0 and q0 by one step towards the other.
            ASSERT_NE(intra_pic.y.at(e - 1, along), chess(e - 1, along)) << e << " " << along;
            ASSERT_NE(intra_pic.y.at(along, e), chess(along, e)) << e << " " << along;
        }

    test_picture still = ref;
    still.deblock(1, 30, 4, &a);
    EXPECT_EQ(still.y.samples, ref.y.samples);

    test_picture one_intra = ref;
    one_intra.info.set(1, 1, intra);
    one_intra.deblock(1, 30, 4, &a);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool near_block = x >= 6 && x < 18 && y >= 6 && y < 18;
            if (!near_block) {
                ASSERT_EQ(one_intra.y.at(x, y), chess(x, y)) << x << "," << y;
            }
        }
    for (int i = 8; i < 16; ++i) { // all four edges of block (1, 1)
        EXPECT_NE(one_intra.y.at(7, i), chess(7, i)) << i;
        EXPECT_NE(one_intra.y.at(16, i), chess(16, i)) << i;
        EXPECT_NE(one_intra.y.at(i, 7), chess(i, 7)) << i;
        EXPECT_NE(one_intra.y.at(i, 16), chess(i, 16)) << i;
    }
}

// The left edge of macroblock 1 reads columns 13..15 after macroblock 0's inner horizontal edge
// changed them. 32x16 intra picture, 100 + 2 (x >= 16) + 7 (y >= 8), qp 30 (alpha 18, beta 6,
// small below 6).
// Macroblock 0, edge y = 8: step 7 is not small, so row 7 becomes (107+100+200+2)>>2 = 102 over
// columns 0..15. Macroblock 1, edge x = 16: row 7 now reads 102 102 102 | 102 102 102 and stays.
// Macroblock 1, edge y = 8: column 16 reads 102 | 109, p0 = (109+102+204+2)>>2 = 104.
// (Filtering row 7 across x = 16 first would give 101 101 | 102 102, and then column 14 over
// y = 8 would read 101 | 108 and become (108+101+202+2)>>2 = 103.)
TEST(DeblockPicture, LeftEdgeSeesFilteredHorizontalEdgeOfPreviousMacroblock) {
    test_picture pic(4, 2);
    pic.y.fill([](int x, int y) { return 100 + (x >= 16 ? 2 : 0) + (y >= 8 ? 7 : 0); });
    pic.deblock(0, 30, 2);
    constexpr int row7[6] = {102, 102, 102, 104, 104, 104};
    for (int x = 13; x < 19; ++x) EXPECT_EQ(pic.y.at(x, 7), row7[x - 13]) << x;
}

// With an odd W8 (or H8) the last block column (row) is not part of any macroblock and its
// edges are left alone.
TEST(DeblockPicture, PartialMacroblocksAreNotFiltered) {
    test_picture ref(5, 5);
    ref.y.fill([](int x, int y) { return 100 + (x >= 32 ? 4 : 0) + (y >= 32 ? 4 : 0); });
    test_picture pic = ref;
    pic.deblock(0, 30, 4);
    EXPECT_EQ(pic.y.samples, ref.y.samples);
}

} // namespace
} // namespace zuldec
