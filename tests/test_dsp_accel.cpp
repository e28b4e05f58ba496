// Accelerated primitives against their portable counterparts, on random and
// extreme inputs: the transform against the model of its 16-bit lanes, the
// predictors and the residual addition against the reference routines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "accel_support.h"
#include "dsp/cpu.h"
#include "dsp/idct.h"
#include "dsp/intra_pred.h"

namespace zuldec {
namespace {

#if defined(ZULDEC_HAVE_SSE2)

// ---------------------------------------------------------------- transform

enum class level_kind {
    // The numeric value of a kind is what the failure message of the first transform test prints,
    // so kind 0 there is dense_any and kind 8 is low_corner. Inserting a kind in the middle shifts
    // those numbers.
    dense_any,
    dense_small,
    sparse,
    dc_only,
    extremes,
    saturating_row,
    low_quarter,
    single_line,
    low_corner
};

// Levels of one block; the kinds cover the whole 16-bit range, the values the
// residual decoder produces, the DC shortcut and the limits of the arithmetic.
std::array<int16_t, 64> make_levels(rng_t &rng, level_kind kind) {
    // Zero filled first, because the sparser kinds set only some positions and rely on the rest
    // being zero. The index is 8 * row + column, with v as the row and u as the column.
    std::array<int16_t, 64> c{};
    constexpr int16_t extremes[] = {-32768, -32767, -16384, -1, 0, 1, 16383, 32767};
    switch (kind) {
    case level_kind::dense_any:
        for (auto &v : c) v = static_cast<int16_t>(uniform(rng, -32768, 32767));
        break;
    case level_kind::dense_small:
        for (auto &v : c) v = static_cast<int16_t>(uniform(rng, -64, 64));
        break;
    case level_kind::sparse:
        for (int n = uniform(rng, 1, 6); n > 0; --n) {
            // Three of the four draws give a small magnitude, the fourth anything up to 32768.
            // That top value still fits below, since the negative branch stores -32768 and the
            // positive one stores 32768 - 1 = 32767. A magnitude of 1 on the positive branch
            // stores 0.
            const int mag = uniform(rng, 0, 3) ? uniform(rng, 1, 40) : uniform(rng, 1, 32768);
            // Positions may repeat, in which case the later level replaces the earlier one, so a
            // block can hold fewer levels than n started with.
            c[uniform(rng, 0, 63)] = static_cast<int16_t>(uniform(rng, 0, 1) ? -mag : mag - 1);
        }
        break;
    case level_kind::dc_only:
        // Half of the blocks draw from the whole 16-bit range and half from a narrow one, so that
        // small DC values, rare in a full-range draw, are met often too.
        c[0] = static_cast<int16_t>(uniform(rng, 0, 1) ? uniform(rng, -32768, 32767)
                                                       : uniform(rng, -300, 300));
        break;
    case level_kind::extremes:
        for (auto &v : c) v = extremes[uniform(rng, 0, 7)];
        break;
    case level_kind::low_quarter: // rows and columns 0..3, sometimes one level outside
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 4; ++u)
                if (uniform(rng, 0, 2))
                    c[8 * v + u] = uniform(rng, 0, 3) ? static_cast<int16_t>(uniform(rng, -64, 64))
                                                      : extremes[uniform(rng, 0, 7)];
        if (uniform(rng, 0, 1)) {
            // The extra level must land outside the 4x4 quarter. In rows 0..3 the column is
            // therefore limited to 4..7, while in rows 4..7 any column will do: v = 2 allows
            // indices 20..23, and v = 6 allows 48..55. A shortcut that looks only at the quarter
            // would give a wrong result here.
            const int v = uniform(rng, 0, 7);
            const int u = v < 4 ? uniform(rng, 4, 7) : uniform(rng, 0, 7);
            c[8 * v + u] = static_cast<int16_t>(uniform(rng, 0, 1) ? 1 : -32768);
        }
        break;
    case level_kind::low_corner: // rows and columns 0..1 or 0..2, sometimes one level outside
    {
        // The size is drawn per block, so both corner shapes occur, and the stray level below is
        // placed relative to the size chosen.
        const int size = uniform(rng, 2, 3);
        for (int v = 0; v < size; ++v)
            for (int u = 0; u < size; ++u)
                if (uniform(rng, 0, 3))
                    c[8 * v + u] = uniform(rng, 0, 3) ? static_cast<int16_t>(uniform(rng, -64, 64))
                                                      : extremes[uniform(rng, 0, 7)];
        if (uniform(rng, 0, 2) == 0) {
            const int v = uniform(rng, 0, 7);
            // With size 2 and v = 1 the column comes from 2..7, and with v = 2 from 0..7, so the
            // stray level is outside the corner in both cases. Its value is either 1, the smallest
            // level a zero test could miss, or -32768.
            const int u = v < size ? uniform(rng, size, 7) : uniform(rng, 0, 7);
            c[8 * v + u] = static_cast<int16_t>(uniform(rng, 0, 1) ? 1 : -32768);
        }
        break;
    }
    case level_kind::single_line: // only row 0 or only column 0, sometimes one level outside
    {
        // Selects the line that is filled: index i runs along row 0, index 8 * i runs down column
        // 0.
        const bool row = uniform(rng, 0, 1) != 0;
        for (int i = 0; i < 8; ++i)
            if (uniform(rng, 0, 2))
                c[row ? i : 8 * i] = uniform(rng, 0, 3)
                                         ? static_cast<int16_t>(uniform(rng, -64, 64))
                                         : extremes[uniform(rng, 0, 7)];
        if (uniform(rng, 0, 1)) {
            // Both start at 1, which keeps the stray level off the filled line. In the row case 8
            // * v is at least 8, so the index is beyond row 0. In the column case u is at least 1,
            // so the index is never a multiple of 8.
            const int v = uniform(rng, 1, 7), u = uniform(rng, 1, 7);
            c[row ? 8 * v + uniform(rng, 0, 7) : 8 * uniform(rng, 0, 7) + u] =
                static_cast<int16_t>(uniform(rng, 0, 1) ? 1 : -32768);
        }
        break;
    }
    // The values come from the table of extremes, which also holds -1, 0 and 1, so a line mixes
    // limits of both signs with tiny levels instead of repeating a single limit.
    case level_kind::saturating_row: // one full row or column at a limit
        if (uniform(rng, 0, 1)) {
            const int v = uniform(rng, 0, 7);
            for (int u = 0; u < 8; ++u) c[8 * v + u] = extremes[uniform(rng, 0, 7)];
        } else {
            const int u = uniform(rng, 0, 7);
            for (int v = 0; v < 8; ++v) c[8 * v + u] = extremes[uniform(rng, 0, 7)];
        }
        break;
    }
    return c;
}

// Both routines transform in place, so each gets its own copy of the same levels. The fixed seed
// makes a failing block repeatable, as long as the order and number of random draws in make_levels
// stay the same.
TEST(DequantIdctSse2, MatchesSixteenBitModelForEveryQp) {
    REQUIRE_SSE2();
    rng_t rng(11);
    constexpr level_kind kinds[] = {
        level_kind::dense_any,   level_kind::dense_small, level_kind::sparse,
        level_kind::dc_only,     level_kind::extremes,    level_kind::saturating_row,
        level_kind::low_quarter, level_kind::single_line, level_kind::low_corner};
    // The block sits inside a guarded buffer: nothing outside its 64 values changes.
    constexpr int16_t guard = 0x5a5a;
    // Eight 16-bit guard values take 16 bytes, so the block at offset 8 keeps the 16-byte
    // alignment of the array. A guard of another length would have to be a multiple of eight to
    // preserve that.
    alignas(16) int16_t expected[8 + 64 + 8];
    alignas(16) int16_t actual[8 + 64 + 8];
    for (int qp = 0; qp < 64; ++qp) {
        for (level_kind kind : kinds) {
            for (int n = 0; n < 200; ++n) {
                const auto levels = make_levels(rng, kind);
                std::fill(std::begin(expected), std::end(expected), guard);
                std::fill(std::begin(actual), std::end(actual), guard);
                std::memcpy(expected + 8, levels.data(), sizeof levels);
                std::memcpy(actual + 8, levels.data(), sizeof levels);
                dequant_idct8x8_16bit(qp, expected + 8);
                dequant_idct8x8_sse2(qp, actual + 8);
                // The size covers all 80 values, so the guards on both sides are compared along
                // with the block, and a write just before or after it fails the test.
                ASSERT_EQ(0, std::memcmp(expected, actual, sizeof actual))
                    << "qp " << qp << " kind " << static_cast<int>(kind) << " block " << n;
            }
        }
    }
}

// Every level value alone at DC and at one AC position, for the quantisers
// where the multiplier is largest, smallest and 65535.
TEST(DequantIdctSse2, EveryLevelValueAlone) {
    REQUIRE_SSE2();
    for (int qp : {0, 7, 16, 41, 63}) {
        // Index 9 is row 1, column 1 (8 * 1 + 1), so the level contributes along both directions
        // of the transform, unlike the DC at index 0.
        for (int pos : {0, 9}) {
            // The counter is an int because an int16_t could never exceed 32767 and the loop would
            // not end. Five quantisers, two positions and 65536 levels make 655360 blocks.
            for (int level = -32768; level <= 32767; ++level) {
                alignas(16) int16_t expected[64] = {};
                alignas(16) int16_t actual[64] = {};
                expected[pos] = actual[pos] = static_cast<int16_t>(level);
                dequant_idct8x8_16bit(qp, expected);
                dequant_idct8x8_sse2(qp, actual);
                ASSERT_EQ(0, std::memcmp(expected, actual, sizeof actual))
                    << "qp " << qp << " position " << pos << " level " << level;
            }
        }
    }
}

// ---------------------------------------------------------------- predictors

using intra_fn = void (*)(const uint8_t *, int16_t *, int, int, int, int, const uint8_t *);

// Couples a portable predictor with its accelerated form under one signature, so that a single
// helper can drive both luma and chroma. The name serves only to label failures.
struct predictor_pair {
    const char *name;
    intra_fn ref;
    intra_fn sse2;
};

const predictor_pair predictors[] = {
    {"luma", intra_pred8_luma_ref, intra_pred8_luma_sse2},
    {"chroma", intra_pred8_chroma_ref, intra_pred8_chroma_sse2},
};

// Modes beyond the defined ones and a negative one leave pred as it was.
constexpr int modes[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 255};

// Runs both routines from the same random prior contents and compares.
void expect_same_prediction(const predictor_pair &p, const uint8_t *block, int stride,
                            const uint8_t *edge, int mode, int top, int left, rng_t &rng) {
    // The prior contents are random but identical in both arrays. A mode that leaves pred alone
    // must then leave the same values in each, and a routine that writes only part of the block is
    // noticed.
    alignas(16) int16_t expected[64];
    alignas(16) int16_t actual[64];
    for (int i = 0; i < 64; ++i)
        expected[i] = actual[i] = static_cast<int16_t>(uniform(rng, -32768, 32767));
    // The predictors take top, left, stride and mode in that order, which differs from the
    // parameter order of this helper. All four are ints, so a swapped pair would compile without
    // complaint.
    p.ref(block, expected, top, left, stride, mode, edge);
    p.sse2(block, actual, top, left, stride, mode, edge);
    // A failing ASSERT returns from this helper only. The calling loops carry on, so one run can
    // report several failing combinations.
    ASSERT_EQ(0, std::memcmp(expected, actual, sizeof actual))
        << p.name << " mode " << mode << " top " << top << " left " << left;
}

// For each picture, 2 predictors, 10 modes and 4 combinations of neighbours are tried. The
// pictures vary in stride, because a routine that mixes up row steps could still pass with a
// single one.
TEST(IntraPredSse2, MatchesReferenceForEveryModeAndAvailability) {
    REQUIRE_SSE2();
    rng_t rng(5);
    for (int stride : {24, 40, 1000}) {
        std::vector<uint8_t> plane(static_cast<size_t>(stride) * 24);
        // The block covers rows and columns 8..15 of a plane of 24 rows, which leaves at least 8
        // samples on each side even at the smallest stride of 24.
        uint8_t *block = plane.data() + 8 * stride + 8;
        alignas(16) uint8_t edge[64];
        for (int n = 0; n < 300; ++n) {
            // Random, flat, and all-extreme neighbours (the plane's clamps).
            const int style = n % 3;
            // Drawn once per picture and whatever the style, so the flat style fills the plane and
            // the edge array with one common value.
            const int flat = uniform(rng, 0, 255);
            const auto sample = [&] {
                return static_cast<uint8_t>(style == 0   ? uniform(rng, 0, 255)
                                            : style == 1 ? flat
                                                         : 255 * uniform(rng, 0, 1));
            };
            for (auto &v : plane) v = sample();
            for (auto &v : edge) v = sample();
            // Bit 0 of avail is the top flag and bit 1 the left flag, so avail = 2 means left
            // only. The plane is not refilled between these calls, since the predictors write to
            // pred and not to the plane.
            for (const predictor_pair &p : predictors)
                for (int mode : modes)
                    for (int avail = 0; avail < 4; ++avail)
                        expect_same_prediction(p, block, stride, edge, mode, avail & 1, avail >> 1,
                                               rng);
        }
    }
}

#if defined(ZULDEC_TEST_GUARD_PAGES)
// The block's neighbours on pages that can be made unreadable: with a stride of
// two pages and the block at byte 1 of page 2, the row above (and the corner)
// lies on page 0 and the left sample of row y at byte 0 of page 2 + 2y. A
// predictor that reads a neighbour flagged missing faults.
struct guarded_plane {
    // The members are initialised in the order of declaration: size needs page, and base needs
    // size. The block's last row, y = 7, lies on page 2 + 14 = 16, hence 17 pages.
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = 17 * page;
    uint8_t *base = static_cast<uint8_t *>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

    // A failed mmap returns MAP_FAILED, not null, so that is the value to test before unmapping.
    ~guarded_plane() {
        if (base != MAP_FAILED) munmap(base, size);
    }
    bool ok() const { return base != MAP_FAILED; }
    int stride() const { return static_cast<int>(2 * page); }
    // Stepping back one stride of two pages from here gives byte 1 of page 0, and the corner is
    // byte 0 of that page. Byte 1 leaves exactly one sample, the left neighbour, in front of each
    // row.
    const uint8_t *block() const { return base + 2 * page + 1; }
    // Protection works on whole pages. The corner shares page 0 with the row above and so follows
    // top, while the block's own samples share their pages with the left column and become
    // unreadable with it. A predictor must therefore not read the block itself when left is
    // missing. Neither setting allows writing, so the plane has to be filled before the first
    // call.
    void set_readable(bool top, bool left) {
        mprotect(base, page, top ? PROT_READ : PROT_NONE);
        for (int y = 0; y < 8; ++y)
            mprotect(base + (2 + 2 * y) * page, page, left ? PROT_READ : PROT_NONE);
    }
};

// The reference routine runs on the same protected pages and is thus held to the same rule. A
// forbidden read ends the process with a memory fault instead of a failed assertion.
TEST(IntraPredSse2, NeverReadsNeighboursFlaggedMissing) {
    REQUIRE_SSE2();
    guarded_plane g;
    ASSERT_TRUE(g.ok());
    rng_t rng(9);
    // This must come before set_readable, which removes write access from the pages that hold the
    // neighbours. The same picture then serves all combinations of flags.
    for (size_t i = 0; i < g.size; ++i) g.base[i] = static_cast<uint8_t>(uniform(rng, 0, 255));
    alignas(16) uint8_t edge[64];
    for (auto &v : edge) v = static_cast<uint8_t>(uniform(rng, 0, 255));
    for (int avail = 0; avail < 4; ++avail) {
        const int top = avail & 1;
        const int left = avail >> 1;
        g.set_readable(top, left);
        for (const predictor_pair &p : predictors)
            for (int mode : modes)
                expect_same_prediction(p, g.block(), g.stride(), edge, mode, top, left, rng);
    }
    g.set_readable(true, true);
}
#endif

// ---------------------------------------------------------- residual addition

TEST(AddPred16ClipSse2, MatchesReference) {
    // Both routines write into copies of one random dst, and the whole buffers are compared, so a
    // stray write shows up just as a wrong sample does.
    REQUIRE_SSE2();
    rng_t rng(3);
    constexpr int16_t extremes[] = {-32768, -32767, -256, -1, 0, 1, 255, 256, 32767};
    // Decoder ranges, then any 16-bit values, then only the extremes.
    const auto value = [&](int kind, bool residual) {
        if (kind == 0)
            return static_cast<int16_t>(residual ? uniform(rng, -256, 255) : uniform(rng, 0, 255));
        if (kind == 1) return static_cast<int16_t>(uniform(rng, -32768, 32767));
        // The upper bound is the last index of the nine-entry table of extremes and has to follow
        // its length.
        return extremes[uniform(rng, 0, 8)];
    };
    struct size_case {
        int width, height;
    };
    // Only 8x8 is vectorised; every other size must still give the reference
    // result and leave the rest of dst alone.
    constexpr size_case sizes[] = {{8, 8}, {4, 4}, {8, 4}, {4, 8}, {16, 16}, {1, 1}, {0, 8}};
    // The three strides differ, so using one in place of another changes the result. An odd dst
    // stride also makes the rows of dst start at varying alignments.
    constexpr int res_stride = 24;
    constexpr int pred_stride = 16;
    constexpr int dst_stride = 37;
    std::vector<int16_t> res(res_stride * 16);
    std::vector<int16_t> pred(pred_stride * 16);
    // Sixteen rows for the tallest size, plus one above and one below. The block starts at row 1,
    // column 1, so the widest size takes columns 1..16 and leaves untouched samples on all four
    // sides.
    std::vector<uint8_t> expected(dst_stride * 18);
    std::vector<uint8_t> actual(dst_stride * 18);
    for (const size_case &s : sizes) {
        for (int n = 0; n < 3000; ++n) {
            const int kind = n % 3;
            for (auto &v : res) v = value(kind, true);
            for (auto &v : pred) v = value(kind, false);
            for (auto &v : expected) v = static_cast<uint8_t>(uniform(rng, 0, 255));
            // Must follow the random fill and precede both calls: the two buffers may differ
            // afterwards only through what the routines write.
            actual = expected;
            add_pred16_clip_ref(res.data(), res_stride, pred.data(), pred_stride,
                                expected.data() + dst_stride + 1, dst_stride, s.width, s.height);
            add_pred16_clip_sse2(res.data(), res_stride, pred.data(), pred_stride,
                                 actual.data() + dst_stride + 1, dst_stride, s.width, s.height);
            ASSERT_EQ(expected, actual) << s.width << "x" << s.height << " kind " << kind;
        }
    }
}

// ------------------------------------------------------ whole luma macroblocks

using luma_mb_fn = void (*)(uint8_t *, int, const int16_t *, uint32_t, uint32_t);

// A routine can be compiled in and still not run on the present processor. Callers must check
// available before calling fn, or an unsupported instruction would stop the test.
struct luma_mb_routine {
    const char *name;
    luma_mb_fn fn;
    bool available;
};

std::vector<luma_mb_routine> luma_mb_routines() {
    std::vector<luma_mb_routine> r = {{"sse2", intra_luma_mb_sse2, have_sse2()}};
#if defined(ZULDEC_HAVE_AVX2)
    // The macro says only that the code was built, so the processor is asked separately at run
    // time.
    r.push_back({"avx2", intra_luma_mb_avx2, (detect_cpu_features() & cpu_avx2) != 0});
#endif
    return r;
}

// Modes and neighbour flags of four blocks: mostly what streams have, also
// unknown modes and every flag combination (block 3 with top-right, odd
// blocks with bottom-left neighbours) the routines must honour as well.
struct luma_mb_case {
    // One byte per block, with block k in bits 8k to 8k + 7. Modes of 0x00000201, for example,
    // mean mode 1 for block 0, mode 2 for block 1 and mode 0 for blocks 2 and 3.
    uint32_t modes = 0, flags = 0;
    // Sixty-four residual values for each of the four blocks. They have no initial value, so
    // randomise must run before the case is used.
    alignas(16) int16_t res[4 * 64];

    void randomise(rng_t &rng, int kind) {
        constexpr int16_t extremes[] = {-32768, -32767, -256, -255, -1, 0, 1, 255, 256, 32767};
        constexpr uint32_t odd_modes[] = {5, 6, 7, 128, 255};
        // The loop below only ORs bits in, so values left from the previous picture would
        // otherwise mix with the new ones.
        modes = flags = 0;
        for (int k = 0; k < 4; ++k) {
            // Nine of the ten draws give a mode of 0..4, the tenth one from odd_modes. The largest
            // is 255, which still fits the byte of its block and does not spill into the next.
            const uint32_t mode =
                uniform(rng, 0, 9) ? uint32_t(uniform(rng, 0, 4)) : odd_modes[uniform(rng, 0, 4)];
            modes |= mode << (8 * k);
            // Drawing from 0..31 covers all combinations of the five lowest bits of the block's
            // byte.
            flags |= uint32_t(uniform(rng, 0, 31)) << (8 * k);
        }
        for (auto &v : res)
            v = kind == 0   ? static_cast<int16_t>(uniform(rng, -300, 300))
                : kind == 1 ? static_cast<int16_t>(uniform(rng, -32768, 32767))
                            : extremes[uniform(rng, 0, 9)];
    }
};

// The routines work in place on the picture, so the reference and each accelerated routine start
// from a fresh copy of plane. Comparing whole planes also catches writes outside the macroblock.
TEST(IntraLumaMbAccel, MatchesReferenceOnRandomAndExtremePictures) {
    REQUIRE_SSE2();
    rng_t rng(21);
    // the macroblock at (8, 2) of a plane with the rows and columns around it that
    // any flag may name: row -1 to column 23, column -1 to row 23
    for (int stride : {40, 64, 1000}) {
        // With the macroblock at row 2, rows -1..23 are plane rows 1..25, within the 28 allocated.
        // Columns -1..23 are plane columns 7..31, within even the smallest stride of 40.
        std::vector<uint8_t> plane(static_cast<size_t>(stride) * 28), expected, actual;
        luma_mb_case c;
        for (int n = 0; n < 3000; ++n) {
            const int kind = n % 3;
            const int flat = uniform(rng, 0, 255);
            for (auto &v : plane)
                v = static_cast<uint8_t>(kind == 0   ? uniform(rng, 0, 255)
                                         : kind == 1 ? flat
                                                     : 255 * uniform(rng, 0, 1));
            // Picture and residual use the same kind, so extreme samples meet extreme residuals in
            // the same block.
            c.randomise(rng, n % 3);
            expected = plane;
            intra_luma_mb_ref(expected.data() + 2 * stride + 8, stride, c.res, c.modes, c.flags);
            for (const luma_mb_routine &r : luma_mb_routines()) {
                if (!r.available) continue;
                actual = plane;
                r.fn(actual.data() + 2 * stride + 8, stride, c.res, c.modes, c.flags);
                ASSERT_EQ(expected, actual)
                    << r.name << " modes " << std::hex << c.modes << " flags " << c.flags
                    << " stride " << std::dec << stride;
            }
        }
    }
}

#if defined(ZULDEC_TEST_GUARD_PAGES)
// Each row of a plane in two pages, the first ending at column split - 1 and
// the second starting at column split, rows -1..23 around a macroblock whose
// rows 0..15 are writable. Every other page is readable only when a flag names
// a sample on it: with split 0 the left column is guarded row by row, with
// split 16 the top-right row and the columns right of the macroblock.
class guarded_mb_plane {
  public:
    // The mapping starts without any access and arm opens what is needed. The page and size
    // members have default initialisers, so they are already set when this body runs.
    explicit guarded_mb_plane(int split) : split_(split) {
        base_ = static_cast<uint8_t *>(
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~guarded_mb_plane() {
        if (base_ != MAP_FAILED) munmap(base_, size_);
    }
    // Each object owns its mapping, and a copy would unmap the same pages a second time.
    guarded_mb_plane(const guarded_mb_plane &) = delete;
    guarded_mb_plane &operator=(const guarded_mb_plane &) = delete;

    bool ok() const { return base_ != MAP_FAILED; }
    int stride() const { return static_cast<int>(2 * page_); }
    // Places column split on the first byte of the row's second page. With split 0 the macroblock
    // starts that page and column -1 is the last byte of the first one. With split 16 columns
    // 0..15 are the last bytes of the first page, and column 16 opens the second.
    uint8_t *mb() { return row_pages(0) + page_ - split_; }
    // The row is converted to a signed type so that r = -1 steps back one stride.
    uint8_t *at(int r, int c) { return mb() + static_cast<ptrdiff_t>(r) * stride() + c; }

    // Fills rows -1..23, columns -1..23 from rng, then protects the pages of
    // each row by what mark(read) names with read(row, column).
    template <class Mark> bool arm(rng_t &rng, Mark mark) {
        // An earlier call may have left pages without access, so the whole mapping is opened again
        // before it is filled.
        if (mprotect(base_, size_, PROT_READ | PROT_WRITE) != 0) return false;
        for (int r = -1; r < 24; ++r)
            for (int c = -1; c < 24; ++c) *at(r, c) = static_cast<uint8_t>(uniform(rng, 0, 255));
        // Row -1 maps to index 0 and row 23 to index 24, which gives 25 entries.
        bool first[25] = {}, second[25] = {}; // whether read, by row + 1
        // With split 16, read(-1, 23) marks the second page of row -1. With split 0, read(3, -1)
        // marks the first page of row 3. One marked sample opens its entire page.
        mark([&](int r, int c) { (c < split_ ? first : second)[r + 1] = true; });
        for (int r = -1; r < 24; ++r) {
            // the macroblock's own columns are writable
            const bool mb_row = r >= 0 && r < 16;
            // On rows 0..15 the page with the macroblock's columns is writable whatever the flags
            // say. With split 16 that page also holds column -1, so the left column is guarded
            // only with split 0.
            const int p1 = mb_row && split_ > 0 ? PROT_READ | PROT_WRITE
                           : first[r + 1]       ? PROT_READ
                                                : PROT_NONE;
            const int p2 = mb_row && split_ == 0 ? PROT_READ | PROT_WRITE
                           : second[r + 1]       ? PROT_READ
                                                 : PROT_NONE;
            if (mprotect(row_pages(r), page_, p1) != 0) return false;
            if (mprotect(row_pages(r) + page_, page_, p2) != 0) return false;
        }
        return true;
    }

  private:
    // The offset of 2 keeps the factor from going negative down to row -2, and row -1 starts at
    // page 2.
    uint8_t *row_pages(int r) { return base_ + 2 * page_ * static_cast<size_t>(r + 2); }

    // Declared ahead of size_, whose initialiser uses it.
    size_t page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int split_;
    // Two pages for each of 27 rows, numbered -2..24, one more on each side than arm fills.
    size_t size_ = 2 * page_ * 27;
    uint8_t *base_ = nullptr;
};

// What the luma routine may read under flags.
void mark_luma_reads(uint32_t flags, const std::function<void(int, int)> &read) {
    for (int k = 0; k < 4; ++k) {
        const uint32_t f = flags >> (8 * k);
        // Gives the top-left sample of block k in raster order: k = 1 is at row 0, column 8, and k
        // = 2 at row 8, column 0.
        const int y = 8 * (k >> 1), x = 8 * (k & 1);
        const bool top = f & intra_luma_top, left = f & intra_luma_left;
        // Marking the first and last column is enough, because arm works by pages and neither
        // split falls between x and x + 7. The top-right run ends at x + 15, which for block 1 is
        // column 23.
        if (top) {
            read(y - 1, x);
            read(y - 1, x + 7);
            if (f & intra_luma_top_right) read(y - 1, x + 15);
        }
        if (left) {
            for (int j = 0; j < 8; ++j) read(y + j, x - 1);
            // For blocks 2 and 3 these are rows 16..23, below the macroblock, which is why the
            // guarded plane reaches down to row 23.
            if (f & intra_luma_bottom_left)
                for (int j = 8; j < 16; ++j) read(y + j, x - 1);
        }
        // The corner may be read only when both sides are present, as it has no flag of its own
        // here.
        if (top && left) read(y - 1, x - 1);
    }
}

// There is one mapping for both sides of the comparison. It is armed, run and copied out for the
// accelerated routine, then armed again from the same seed for the reference, so both see the same
// picture and the same protection.
TEST(IntraLumaMbAccel, NeverReadsNeighboursFlaggedMissing) {
    REQUIRE_SSE2();
    rng_t rng(23);
    luma_mb_case c;
    for (int split : {0, 16}) {
        guarded_mb_plane g(split);
        ASSERT_TRUE(g.ok());
        for (int n = 0; n < 400; ++n) {
            c.randomise(rng, n % 3);
            std::vector<uint8_t> expected, actual;
            for (const luma_mb_routine &r : luma_mb_routines()) {
                if (!r.available) continue;
                // Seeded by n and separate from rng, so that filling the plane twice gives
                // identical samples and does not disturb the sequence of test cases.
                rng_t same(static_cast<unsigned>(n));
                ASSERT_TRUE(g.arm(same, [&](auto read) { mark_luma_reads(c.flags, read); }));
                r.fn(g.mb(), g.stride(), c.res, c.modes, c.flags);
                actual.clear();
                // Only the 16x16 result is collected, since pages around it may be unreadable. The
                // pointer to column 16 serves as an end mark and is not read through.
                for (int y = 0; y < 16; ++y) actual.insert(actual.end(), g.at(y, 0), g.at(y, 16));
                rng_t again(static_cast<unsigned>(n));
                ASSERT_TRUE(g.arm(again, [&](auto read) { mark_luma_reads(c.flags, read); }));
                intra_luma_mb_ref(g.mb(), g.stride(), c.res, c.modes, c.flags);
                expected.clear();
                for (int y = 0; y < 16; ++y)
                    expected.insert(expected.end(), g.at(y, 0), g.at(y, 16));
                ASSERT_EQ(expected, actual)
                    << r.name << " split " << split << " flags " << std::hex << c.flags;
            }
        }
    }
}
#endif

// ---------------------------------------------------- whole chroma macroblocks

using chroma_mb_fn = void (*)(uint8_t *, uint8_t *, int, const int16_t *, int, uint32_t);

// Mirrors the luma entry, but one call handles the Cr and the Cb block together with a shared
// stride, mode and flags.
struct chroma_mb_routine {
    const char *name;
    chroma_mb_fn fn;
    bool available;
};

std::vector<chroma_mb_routine> chroma_mb_routines() {
    std::vector<chroma_mb_routine> r = {{"sse2", intra_chroma_mb_sse2, have_sse2()}};
#if defined(ZULDEC_HAVE_AVX2)
    r.push_back({"avx2", intra_chroma_mb_avx2, (detect_cpu_features() & cpu_avx2) != 0});
#endif
    return r;
}

// The decoder's modes, unknown ones and every flag combination.
constexpr int chroma_mb_modes[] = {0, 1, 2, 3, 4, 5, 255, -1};

// Fills 128 values, 64 for each of the two 8x8 blocks. The upper index of 9 matches the ten
// entries of the table.
void random_chroma_residual(rng_t &rng, int kind, int16_t *res) {
    constexpr int16_t extremes[] = {-32768, -32767, -256, -255, -1, 0, 1, 255, 256, 32767};
    for (int i = 0; i < 128; ++i)
        res[i] = kind == 0   ? static_cast<int16_t>(uniform(rng, -300, 300))
                 : kind == 1 ? static_cast<int16_t>(uniform(rng, -32768, 32767))
                             : extremes[uniform(rng, 0, 9)];
}

// Cr and Cb are filled independently, so in the random kind a routine that exchanged the two
// planes or their residuals would not match the reference.
TEST(IntraChromaMbAccel, MatchesReferenceOnRandomAndExtremePictures) {
    REQUIRE_SSE2();
    rng_t rng(25);
    alignas(16) int16_t res[128];
    for (int stride : {24, 40, 1000}) {
        // each block at (8, 2) of its plane
        std::vector<uint8_t> cr(static_cast<size_t>(stride) * 12), cb(cr.size());
        // The offset of row 2, column 8. The block then ends at row 9 of 12, leaving two rows on
        // either side to reveal stray writes.
        const size_t at = 2 * static_cast<size_t>(stride) + 8;
        for (int n = 0; n < 2000; ++n) {
            const int kind = n % 3;
            const int flat = uniform(rng, 0, 255);
            for (auto *plane : {&cr, &cb})
                for (auto &v : *plane)
                    v = static_cast<uint8_t>(kind == 0   ? uniform(rng, 0, 255)
                                             : kind == 1 ? flat
                                                         : 255 * uniform(rng, 0, 1));
            random_chroma_residual(rng, n % 3, res);
            // The kind repeats every 3 pictures and the mode every 8. These have no common factor,
            // so 24 consecutive pictures pair each kind with each mode.
            const int mode = chroma_mb_modes[n % 8];
            const uint32_t flags = uint32_t(uniform(rng, 0, 31));
            std::vector<uint8_t> ecr = cr, ecb = cb;
            intra_chroma_mb_ref(ecr.data() + at, ecb.data() + at, stride, res, mode, flags);
            for (const chroma_mb_routine &r : chroma_mb_routines()) {
                if (!r.available) continue;
                std::vector<uint8_t> acr = cr, acb = cb;
                r.fn(acr.data() + at, acb.data() + at, stride, res, mode, flags);
                ASSERT_EQ(ecr, acr) << r.name << " Cr mode " << mode << " flags " << flags;
                ASSERT_EQ(ecb, acb) << r.name << " Cb mode " << mode << " flags " << flags;
            }
        }
    }
}

#if defined(ZULDEC_TEST_GUARD_PAGES)
// What the chroma routine may read: the plane prediction takes the corner
// whenever it has both sides.
void mark_chroma_reads(uint32_t flags, int mode, const std::function<void(int, int)> &read) {
    const bool top = flags & intra_chroma_top, left = flags & intra_chroma_left;
    if (top)
        for (int i = 0; i < 8; ++i) read(-1, i);
    if (left)
        for (int j = 0; j < 8; ++j) read(j, -1);
    // The corner is open when its own flag is set, or in mode 3 with both sides present even if
    // that flag is clear.
    if ((flags & intra_chroma_top_left) || (mode == 3 && top && left)) read(-1, -1);
}

// Follows the luma test, with two guarded planes. With split 8 the block ends exactly at a page
// boundary, and as no read right of it is ever marked, touching column 8 faults.
TEST(IntraChromaMbAccel, NeverReadsNeighboursFlaggedMissing) {
    REQUIRE_SSE2();
    rng_t rng(27);
    alignas(16) int16_t res[128];
    for (int split : {0, 8}) {
        guarded_mb_plane cr(split), cb(split);
        ASSERT_TRUE(cr.ok() && cb.ok());
        for (int n = 0; n < 600; ++n) {
            random_chroma_residual(rng, n % 3, res);
            const int mode = chroma_mb_modes[n % 8];
            // The mode changes with each n and the flags after every 8, so 256 steps go through
            // all pairs and 600 do so more than twice. For n = 43 the mode is entry 3 and the
            // flags are 5.
            const uint32_t flags = uint32_t((n / 8) % 32); // every flag set with every mode
            // Cr is filled from the given seed and Cb from the next one. Callers pass 2 * n, so
            // the planes differ from each other and no seed is shared between values of n.
            const auto arm = [&](unsigned seed) {
                const auto mark = [&](auto read) { mark_chroma_reads(flags, mode, read); };
                rng_t a(seed), b(seed + 1);
                return cr.arm(a, mark) && cb.arm(b, mark);
            };
            // Takes the plane by reference because it cannot be copied, and returns the 8x8 result
            // as a vector that outlives the next arming.
            const auto block = [](guarded_mb_plane &g) {
                std::vector<uint8_t> v;
                for (int y = 0; y < 8; ++y) v.insert(v.end(), g.at(y, 0), g.at(y, 8));
                return v;
            };
            for (const chroma_mb_routine &r : chroma_mb_routines()) {
                if (!r.available) continue;
                ASSERT_TRUE(arm(static_cast<unsigned>(2 * n)));
                r.fn(cr.mb(), cb.mb(), cr.stride(), res, mode, flags);
                // Has to be copied before the second arm call, which overwrites both planes with
                // the original picture.
                const auto acr = block(cr), acb = block(cb);
                ASSERT_TRUE(arm(static_cast<unsigned>(2 * n)));
                intra_chroma_mb_ref(cr.mb(), cb.mb(), cr.stride(), res, mode, flags);
                ASSERT_EQ(block(cr), acr) << r.name << " split " << split << " flags " << flags;
                ASSERT_EQ(block(cb), acb) << r.name << " split " << split << " flags " << flags;
            }
        }
    }
}
#endif

// ------------------------------------------------------------------ table

TEST(DspTableSse2, SseTwoChoiceHoldsTheSseTwoRoutines) {
    // The table is built from the given feature bits and only its pointers are compared. No
    // routine is run, so the test needs no check of the processor.
    const dsp_table t = build_dsp_table(cpu_mmx | cpu_integer_sse | cpu_sse2);
    EXPECT_EQ(t.dequant_idct8x8, &dequant_idct8x8_sse2);
    EXPECT_EQ(t.intra_pred8_luma, &intra_pred8_luma_sse2);
    EXPECT_EQ(t.intra_pred8_chroma, &intra_pred8_chroma_sse2);
    EXPECT_EQ(t.add_pred16_clip, &add_pred16_clip_sse2);
    EXPECT_EQ(t.intra_luma_mb, &intra_luma_mb_sse2);
    EXPECT_EQ(t.intra_chroma_mb, &intra_chroma_mb_sse2);
    // Without SSE2 the choices of code on the MMX registers keep the portable routines.
    const dsp_table u = build_dsp_table(cpu_mmx | cpu_integer_sse);
    // The transform falls back to the 16-bit model, the same routine the tests above compare with,
    // while the other entries fall back to the _ref routines.
    EXPECT_EQ(u.dequant_idct8x8, &dequant_idct8x8_16bit);
    EXPECT_EQ(u.intra_pred8_luma, &intra_pred8_luma_ref);
    EXPECT_EQ(u.intra_pred8_chroma, &intra_pred8_chroma_ref);
    EXPECT_EQ(u.add_pred16_clip, &add_pred16_clip_ref);
    EXPECT_EQ(u.intra_luma_mb, &intra_luma_mb_ref);
    EXPECT_EQ(u.intra_chroma_mb, &intra_chroma_mb_ref);
}

#else

// Keeps one visible, skipped test in builds without SSE2, so the report shows that nothing here
// was checked.
TEST(DspAccel, NotBuiltWithSse2) { GTEST_SKIP() << "built without SSE2"; }

#endif

} // namespace
} // namespace zuldec
