// Every entry of the primitive table, at every processor level this machine
// has, against the portable routine of the same entry: random and extreme
// inputs, and sources and neighbours placed against unreadable pages so that a
// read outside the window an entry documents faults. The walk counts the
// entries it checks against the size of the table, so an entry added to the
// table without a check here fails the test.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "accel_support.h"
#include "dsp/cpu.h"
#include "dsp/cpu_levels.h"
#include "dsp/dsp_table.h"
#include "dsp/idct.h"
#include "dsp/intra_pred.h"
#include "dsp/qpel.h"
#include "picture/picture.h"

namespace zuldec {
namespace {

// Holds as long as the entries are plain function pointers packed ahead of the transform member. A
// pointer added before that member breaks the build until dsp_entry_count is raised, and the test
// at the end then fails until some check counts the new entry.
static_assert(offsetof(dsp_table, transform) == dsp_entry_count * sizeof(void (*)()),
              "dsp_entry_count counts every entry of the table");

// 0/255 patterns drive the kernels' sums to their extremes; random samples
// cover the rest.
uint8_t sample(rng_t &rng, int kind, int r, int c) {
    // Kinds 0 and 1 draw from the generator and ignore the position; the others depend on the
    // position alone.
    switch (kind) {
    case 0:
        return static_cast<uint8_t>(uniform(rng, 0, 255));
    case 1:
        return uniform(rng, 0, 1) ? 255 : 0;
    case 2:
        return ((r + c) & 1) ? 255 : 0;
    case 3:
        // Squares of two by two samples. The right shift rounds down, so the pattern runs on
        // evenly through negative rows: rows -2 and -1 both give -1, rows 0 and 1 both give 0.
        return (((r >> 1) + (c >> 1)) & 1) ? 255 : 0;
    case 4:
        return (c & 1) ? 255 : 0;
    // Kind 5, and any other value, gives stripes by row.
    default:
        return (r & 1) ? 255 : 0;
    }
}
// Callers take a round number modulo this to cycle through the kinds, so it has to grow when
// sample gains a case; the default branch counts as the sixth.
constexpr int sample_kinds = 6;

// Kind 0 is all zero, kind 1 the range -256..255, and anything else a draw from the limits.
// Callers rely on exactly three kinds when they use n % 3.
int16_t residual(rng_t &rng, int kind) {
    constexpr int16_t limits[] = {-32768, -32767, -511, -256, -255,  -1,   0,
                                  1,      254,    255,  510,  32766, 32767};
    switch (kind) {
    case 0:
        return 0;
    case 1:
        return static_cast<int16_t>(uniform(rng, -256, 255));
    default:
        // The upper bound is the last index of the 13 limits and must follow any change to that
        // list.
        return limits[uniform(rng, 0, 12)];
    }
}

#if defined(ZULDEC_TEST_GUARD_PAGES)
// A source whose rows each own two pages (the stride is two pages). Of each
// row only the page holding columns first..last of the window is readable,
// with the window at the end of its page (column last + 1 is unreadable) or
// at its start (column first - 1 is); rows outside the window are unreadable.
class guarded_source {
  public:
    // rows_after is the index of the last readable row, not a count below the block: rows
    // -rows_before..rows_after are readable, both ends included. The constructor only reserves
    // address space; arm must run before origin is used.
    guarded_source(int rows_before, int rows_after, int first, int last)
        : before_(rows_before), after_(rows_after), first_(first), last_(last) {
        // One row for row 0 itself and one unreadable row at each end. With 2 rows before and 10
        // after, that makes 15 rows, of which 13 become readable.
        rows_ = rows_before + rows_after + 3;
        size_ = 2 * page_ * static_cast<size_t>(rows_);
        base_ = static_cast<uint8_t *>(
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    }
    ~guarded_source() {
        // A failed mapping leaves MAP_FAILED rather than null in base_, and that value must not
        // reach munmap.
        if (base_ != MAP_FAILED) munmap(base_, size_);
    }
    // A copy would unmap the same pages a second time.
    guarded_source(const guarded_source &) = delete;
    guarded_source &operator=(const guarded_source &) = delete;

    bool ok() const { return base_ != MAP_FAILED; }
    int stride() const { return static_cast<int>(2 * page_); }
    // Null until arm has succeeded, and moved by each later arm, so callers fetch it again after
    // re-arming.
    const uint8_t *origin() const { return origin_; }

    bool arm(bool at_end, rng_t &rng, int kind) {
        // Closes the pages that an earlier arm left readable. Without this, the page next to the
        // window could still be open from the other placement and an overread would pass
        // unnoticed.
        if (mprotect(base_, size_, PROT_NONE) != 0) return false;
        // Slot before_ + 1 belongs to row 0, since slot 0 is the guard row. A window at the page
        // end uses the first page of its slot, with the closed second page behind it; a window at
        // the page start uses the second page, with the closed first page ahead of it.
        uint8_t *row0 = base_ + 2 * page_ * static_cast<size_t>(before_ + 1) + (at_end ? 0 : page_);
        // Places column 0 so that the window touches the page boundary. With columns -2..23 and
        // 4096-byte pages, the end placement puts column 0 at offset 4072 and column 23 at 4095,
        // the last byte; the start placement puts column 0 at offset 2 and column -2 at 0.
        origin_ = at_end ? row0 + page_ - 1 - last_ : row0 - first_;
        for (int r = -before_; r <= after_; ++r) {
            uint8_t *page = row0 + static_cast<ptrdiff_t>(r) * stride();
            if (mprotect(page, page_, PROT_READ | PROT_WRITE) != 0) return false;
            for (int c = first_; c <= last_; ++c)
                origin_[static_cast<ptrdiff_t>(r) * stride() + c] = sample(rng, kind, r, c);
            // Read-only from here on, so a routine that writes to its source faults too.
            if (mprotect(page, page_, PROT_READ) != 0) return false;
        }
        return true;
    }

  private:
    size_t page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    int before_, after_, first_, last_, rows_ = 0;
    size_t size_ = 0;
    uint8_t *base_ = nullptr;
    uint8_t *origin_ = nullptr;
};
#endif

// A source plane in ordinary memory with the block at every alignment.
struct plain_source {
    // Odd, so that successive rows start at different alignments.
    static constexpr int stride = 77;
    std::vector<uint8_t> plane = std::vector<uint8_t>(stride * 48);
    const uint8_t *origin = nullptr;

    void fill(rng_t &rng, int kind) {
        for (int r = 0; r < 48; ++r)
            for (int c = 0; c < stride; ++c)
                plane[static_cast<size_t>(r * stride + c)] = sample(rng, kind, r, c);
        // Leaves room for the whole window. In the worst case, a 16x16 block at row 8 and column
        // 20 reads down to row 26 and across to column 51, inside 48 rows of 77; at row 3 and
        // column 3 the window begins at row 1 and column 1.
        origin = plane.data() + uniform(rng, 3, 8) * stride + uniform(rng, 3, 20);
    }
};

// Destinations: a frame of random guard bytes around the block, so writes
// outside the block show as differences.
struct canvas {
    static constexpr int stride = 40;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(stride * 20);
    explicit canvas(rng_t &rng) {
        for (auto &v : bytes) v = static_cast<uint8_t>(uniform(rng, 0, 255));
    }
    // A 16x16 block covers rows 2..17 and columns 3..18 of the 20 by 40 canvas, which leaves two
    // guard rows above and below it and guard columns on both sides.
    uint8_t *block() { return bytes.data() + 2 * stride + 3; }
};

// Holds references only, so both tables must outlive it; the test below keeps them as locals
// beside it.
struct tables {
    const dsp_table &portable;
    const dsp_table &accel;
};

// Calls check(src, stride) over plain and guarded sources whose window is rows
// -2..size+2 and columns -2..size+15 of the block, the window whole-block
// predictions may read.
template <class Check> void over_sources(rng_t &rng, int size, int rounds, Check check) {
    // A failed ASSERT inside check leaves only that call, and the loops here go on to the next
    // source. The test body stops after the whole check through HasFatalFailure.
    plain_source plain;
    for (int n = 0; n < rounds; ++n) {
        plain.fill(rng, n % sample_kinds);
        check(plain.origin, plain_source::stride);
    }
#if defined(ZULDEC_TEST_GUARD_PAGES)
    guarded_source g(2, size + 2, -2, size + 15);
    ASSERT_TRUE(g.ok());
    for (bool at_end : {true, false}) {
        // Random samples and the one-sample checkerboard, each at both placements; arm refills the
        // window every time.
        for (int kind : {0, 2}) {
            ASSERT_TRUE(g.arm(at_end, rng, kind));
            check(g.origin(), g.stride());
        }
    }
#endif
}

// ---- the checks, one per group of entries; each counts the entries it covers

void check_qpel8(const tables &t, rng_t &rng, int &covered) {
    // Sixteen phase pairs of qpel8_add and sixteen of qpel8_pred16.
    covered += 32;
    alignas(16) int16_t res[8 * 16];
    over_sources(rng, 8, 60, [&](const uint8_t *src, int stride) {
        for (int pair = 0; pair < 16; ++pair) {
            // The kind is drawn anew for each value, so a single block mixes zeros, ordinary
            // residuals and 16-bit limits.
            for (auto &v : res) v = residual(rng, uniform(rng, 0, 2));
            const int res_stride = uniform(rng, 0, 1) ? 8 : 16;
            // The declarators are initialised from left to right, so actual is a copy of the
            // freshly randomised expected, guard bytes included. The later comparison of all bytes
            // depends on that equal start.
            canvas expected(rng), actual = expected;
            t.portable.qpel8_add[pair](expected.block(), src, res, canvas::stride, stride,
                                       res_stride);
            t.accel.qpel8_add[pair](actual.block(), src, res, canvas::stride, stride, res_stride);
            ASSERT_EQ(expected.bytes, actual.bytes) << "qpel8_add[" << pair << "]";
            alignas(16) int16_t pe[10 * 16], pa[10 * 16];
            // Both buffers get the same pattern, in which no two of the 160 values are equal
            // because 7919 is odd. The cast wraps: k = 5 gives 39595, stored as -25941. Rows 0 and
            // 9 and columns 8..15 act as guards.
            for (int k = 0; k < 160; ++k) pe[k] = pa[k] = static_cast<int16_t>(k * 7919);
            // Skipping one row of 16 values moves 32 bytes and so keeps the 16-byte alignment of
            // the destination.
            t.portable.qpel8_pred16[pair](pe + 16, src, 16, stride);
            t.accel.qpel8_pred16[pair](pa + 16, src, 16, stride);
            ASSERT_EQ(0, std::memcmp(pe, pa, sizeof pa)) << "qpel8_pred16[" << pair << "]";
        }
    });
}

void check_mc_block_add(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    plain_source plain;
    alignas(16) int16_t res[16 * 16];
    for (int n = 0; n < 400; ++n) {
        plain.fill(rng, n % sample_kinds);
        for (auto &v : res) v = residual(rng, 1);
        // Vectors count quarter samples, so these shift the block by at most three whole samples
        // with every fractional phase. Both signs occur, which covers the rounding of negative
        // vectors.
        const int mvx = uniform(rng, -9, 9), mvy = uniform(rng, -9, 9);
        // A fixed position well inside the plane instead of plain.origin, because the vectors move
        // the read window by several samples in each direction.
        const uint8_t *src = plain.plane.data() + 20 * plain_source::stride + 24;
        const int w = 8 * uniform(rng, 1, 2), h = 8 * uniform(rng, 1, 2);
        canvas expected(rng), actual = expected;
        // Each call receives its own table as the first argument. The dispatcher can be the same
        // function in both tables, so this argument is what sets the two runs apart.
        t.portable.mc_block_add(t.portable, expected.block(), src, res, mvx, mvy, canvas::stride,
                                plain_source::stride, 16, w, h);
        t.accel.mc_block_add(t.accel, actual.block(), src, res, mvx, mvy, canvas::stride,
                             plain_source::stride, 16, w, h);
        // EXPECT lets the remaining vectors run after a mismatch, so the failing phases can be
        // compared.
        EXPECT_EQ(expected.bytes, actual.bytes) << "mc_block_add " << mvx << "," << mvy;
    }
}

void check_avg_pred16_add8(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    for (int n = 0; n < 2000; ++n) {
        alignas(16) int16_t a[8 * 16], b[8 * 16], res[8 * 16];
        for (int k = 0; k < 128; ++k) {
            const bool extreme = n % 2 != 0;
            a[k] = static_cast<int16_t>(extreme ? 255 * uniform(rng, 0, 1) : uniform(rng, 0, 255));
            b[k] = static_cast<int16_t>(extreme ? 255 * uniform(rng, 0, 1) : uniform(rng, 0, 255));
            // The parity of n picks the predictions, n % 3 the residual kind and n % 4 the stride,
            // so twelve consecutive rounds cover every combination.
            res[k] = residual(rng, n % 3);
        }
        const int res_stride = n % 4 < 2 ? 8 : 16;
        canvas expected(rng), actual = expected;
        t.portable.avg_pred16_add8(expected.block(), res, a, b, canvas::stride, res_stride);
        t.accel.avg_pred16_add8(actual.block(), res, a, b, canvas::stride, res_stride);
        ASSERT_EQ(expected.bytes, actual.bytes) << "avg_pred16_add8";
    }
}

// The MMX-state entry has nothing to compare; it must exist and return.
void check_clear_mmx_state(const tables &t, rng_t &, int &covered) {
    covered += 1;
    EXPECT_NE(t.accel.clear_mmx_state, nullptr);
    t.accel.clear_mmx_state();
}

void check_intra(const tables &t, rng_t &rng, int &covered) {
    covered += 2;
    struct entry {
        const char *name;
        intra_pred8_fn portable, accel;
    };
    const entry entries[] = {
        {"intra_pred8_luma", t.portable.intra_pred8_luma, t.accel.intra_pred8_luma},
        {"intra_pred8_chroma", t.portable.intra_pred8_chroma, t.accel.intra_pred8_chroma},
    };
    plain_source plain;
    alignas(16) uint8_t edge[64];
    for (int n = 0; n < 300; ++n) {
        plain.fill(rng, n % sample_kinds);
        // Position 0, 0 is dark in the four fixed patterns, so the edge bytes are zero for those
        // and vary only with kinds 0 and 1.
        for (auto &v : edge) v = sample(rng, n % sample_kinds, 0, 0);
        for (const entry &e : entries) {
            // Includes values on both sides of the modes 0..5, since unknown modes must give the
            // same result in both routines as well.
            for (int mode : {-1, 0, 1, 2, 3, 4, 5, 6, 7, 255}) {
                for (int avail = 0; avail < 4; ++avail) {
                    alignas(16) int16_t pe[64], pa[64];
                    // Equal non-constant contents on both sides: a value that one routine writes
                    // and the other leaves alone shows up in the comparison.
                    for (int k = 0; k < 64; ++k) pe[k] = pa[k] = static_cast<int16_t>(-k);
                    // Bit 0 of avail is the first availability flag and bit 1 the second, so 0..3
                    // gives all four combinations.
                    e.portable(plain.origin, pe, avail & 1, avail >> 1, plain_source::stride, mode,
                               edge);
                    e.accel(plain.origin, pa, avail & 1, avail >> 1, plain_source::stride, mode,
                            edge);
                    ASSERT_EQ(0, std::memcmp(pe, pa, sizeof pa))
                        << e.name << " mode " << mode << " availability " << avail;
                }
            }
        }
    }
}

void check_add_pred16_clip(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    for (int n = 0; n < 2000; ++n) {
        alignas(16) int16_t res[8 * 16], pred[8 * 16];
        for (auto &v : res) v = residual(rng, n % 3);
        // Runs opposite to the residual kind: zero residuals meet predictions at the limits,
        // decoder-range values meet each other, and residuals at the limits meet zero predictions.
        for (auto &v : pred) v = residual(rng, 2 - n % 3);
        // The periods 5 and 7 share no factor, so all four sizes occur; 4x4 first comes up at n =
        // 34.
        const int w = n % 5 == 4 ? 4 : 8, h = n % 7 == 6 ? 4 : 8;
        canvas expected(rng), actual = expected;
        t.portable.add_pred16_clip(res, 16, pred, 8, expected.block(), canvas::stride, w, h);
        t.accel.add_pred16_clip(res, 16, pred, 8, actual.block(), canvas::stride, w, h);
        ASSERT_EQ(expected.bytes, actual.bytes) << "add_pred16_clip " << w << "x" << h;
    }
}

// The whole luma macroblock, in place on a plane: every flag and mode
// combination, residuals up to the 16-bit limits, the plane compared whole.
void check_intra_luma_mb(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    constexpr int stride = 45;
    std::vector<uint8_t> plane(stride * 30);
    alignas(16) int16_t res[4 * 64];
    for (int n = 0; n < 1500; ++n) {
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < stride; ++c)
                plane[static_cast<size_t>(r * stride + c)] = sample(rng, n % sample_kinds, r, c);
        for (auto &v : res) v = residual(rng, n % 3);
        uint32_t modes = 0, flags = 0;
        for (int k = 0; k < 4; ++k) {
            // One byte per 8x8 block, lowest byte first. About one block in seven gets the unknown
            // mode 255, the rest a mode from 0 to 5; modes 2 and 255 for the first two blocks make
            // 0xFF02 in the low half.
            modes |= uint32_t(uniform(rng, 0, 6) == 6 ? 255 : uniform(rng, 0, 5)) << (8 * k);
            // Five flag bits for each block, in the same byte order as the modes.
            flags |= uint32_t(uniform(rng, 0, 31)) << (8 * k);
        }
        std::vector<uint8_t> expected = plane, actual = plane;
        // At least one row above and one column to the left stay inside the plane for the
        // neighbouring samples. The lowest start, row 3, ends the macroblock at row 18 of 30.
        const int at = uniform(rng, 1, 3) * stride + uniform(rng, 1, 5);
        t.portable.intra_luma_mb(expected.data() + at, stride, res, modes, flags);
        t.accel.intra_luma_mb(actual.data() + at, stride, res, modes, flags);
        ASSERT_EQ(expected, actual) << "intra_luma_mb modes " << modes << " flags " << flags;
    }
}

// Both chroma blocks, in place on two planes: every mode the decoder gives and
// unknown ones, every flag combination.
void check_intra_chroma_mb(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    constexpr int stride = 29;
    std::vector<uint8_t> cr(stride * 14), cb(stride * 14);
    alignas(16) int16_t res[2 * 64];
    for (int n = 0; n < 1500; ++n) {
        for (int r = 0; r < 14; ++r)
            for (int c = 0; c < stride; ++c) {
                cr[static_cast<size_t>(r * stride + c)] = sample(rng, n % sample_kinds, r, c);
                // Row and column are swapped against Cr, so stripes along rows in one plane run
                // along columns in the other, and a routine that confuses the two planes is
                // noticed.
                cb[static_cast<size_t>(r * stride + c)] = sample(rng, n % sample_kinds, c, r);
            }
        for (auto &v : res) v = residual(rng, n % 3);
        // Cycles through -2..5 and then 255: n = 0 gives -2, n = 7 gives 5 and n = 8 gives 255.
        const int mode = n % 9 == 8 ? 255 : n % 9 - 2;
        const uint32_t flags = uint32_t(uniform(rng, 0, 31));
        std::vector<uint8_t> ecr = cr, ecb = cb, acr = cr, acb = cb;
        const int at = uniform(rng, 1, 3) * stride + uniform(rng, 1, 5);
        t.portable.intra_chroma_mb(ecr.data() + at, ecb.data() + at, stride, res, mode, flags);
        t.accel.intra_chroma_mb(acr.data() + at, acb.data() + at, stride, res, mode, flags);
        ASSERT_EQ(ecr, acr) << "intra_chroma_mb Cr mode " << mode << " flags " << flags;
        ASSERT_EQ(ecb, acb) << "intra_chroma_mb Cb mode " << mode << " flags " << flags;
    }
}

// The transform's accelerated form is that of the 16-bit lanes; its portable
// routine is that model (the full-width routine is a different form).
void check_transform(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    // The form recorded in the table has to agree with the routine beside it: full_width exactly
    // when the pointer is the reference transform. The choice of the model below relies on this.
    EXPECT_EQ(t.accel.transform == transform_form::full_width,
              t.accel.dequant_idct8x8 == dequant_idct8x8_ref);
    const dequant_idct8x8_fn portable = t.accel.transform == transform_form::full_width
                                            ? dequant_idct8x8_ref
                                            : dequant_idct8x8_16bit;
    for (int qp = 0; qp < 64; ++qp) {
        for (int n = 0; n < 60; ++n) {
            alignas(16) int16_t e[64], a[64];
            // Kind 0 is sparse with small levels, kind 1 sparse with values at the limits, and
            // kind 2 full with values at the limits. Each gets 20 blocks per qp.
            const int kind = n % 3;
            for (int k = 0; k < 64; ++k) {
                // sparse levels, as streams have them, or every coefficient set
                const bool set = kind == 2 || uniform(rng, 0, 7) == 0;
                e[k] = set ? (kind == 0 ? static_cast<int16_t>(uniform(rng, -64, 64))
                                        : residual(rng, 2))
                           : 0;
                a[k] = e[k];
            }
            // The transform works in place, so the coefficients in e and a are replaced by the
            // output that is compared.
            portable(qp, e);
            t.accel.dequant_idct8x8(qp, a);
            ASSERT_EQ(0, std::memcmp(e, a, sizeof a)) << "dequant_idct8x8 qp " << qp;
        }
    }
}

void check_mc_put(const tables &t, rng_t &rng, int &covered) {
    // Sixteen phase pairs for each of the two block sizes.
    covered += 32;
    for (int size : {16, 8}) {
        over_sources(rng, size, 60, [&](const uint8_t *src, int stride) {
            for (int pair = 0; pair < 16; ++pair) {
                canvas expected(rng), actual = expected;
                const mc_put_fn pe = (size == 16 ? t.portable.mc_put16 : t.portable.mc_put8)[pair];
                const mc_put_fn pa = (size == 16 ? t.accel.mc_put16 : t.accel.mc_put8)[pair];
                pe(expected.block(), src, canvas::stride, stride);
                pa(actual.block(), src, canvas::stride, stride);
                ASSERT_EQ(expected.bytes, actual.bytes) << "mc_put" << size << "[" << pair << "]";
            }
        });
    }
}

void check_mc_put8x2(const tables &t, rng_t &rng, int &covered) {
    covered += 16;
    plain_source other;
    over_sources(rng, 8, 60, [&](const uint8_t *src, int stride) {
        // the second plane: the same stride, other samples
        std::vector<uint8_t> copy(static_cast<size_t>(stride) * 16);
        for (auto &v : copy) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        // Three rows and columns of margin hold the same window as the first source: rows -2..10
        // of the block fall on rows 1..13 of the 16. The stride may be two pages here, hence the
        // ptrdiff_t.
        const uint8_t *src_b = copy.data() + 3 * static_cast<ptrdiff_t>(stride) + 3;
        for (int pair = 0; pair < 16; ++pair) {
            // The copies come last in the declaration, after both originals have been filled.
            canvas ea(rng), eb(rng), aa = ea, ab = eb;
            t.portable.mc_put8x2[pair](ea.block(), eb.block(), src, src_b, canvas::stride, stride);
            t.accel.mc_put8x2[pair](aa.block(), ab.block(), src, src_b, canvas::stride, stride);
            ASSERT_EQ(ea.bytes, aa.bytes) << "mc_put8x2[" << pair << "] first plane";
            ASSERT_EQ(eb.bytes, ab.bytes) << "mc_put8x2[" << pair << "] second plane";
        }
    });
}

// The averaging forms of the whole-block predictions: the destination holds a
// first prediction (random or extreme bytes) that the second is averaged into.
void check_mc_avg(const tables &t, rng_t &rng, int &covered) {
    covered += 32;
    for (int size : {16, 8}) {
        // Lives outside the lambda so that it counts across sources. Sixteen pairs are not a
        // multiple of three, so the extreme destination moves: pairs 2, 5, 8.. in the first call,
        // 1, 4, 7.. in the second and 0, 3, 6.. in the third.
        int n = 0;
        over_sources(rng, size, 60, [&](const uint8_t *src, int stride) {
            for (int pair = 0; pair < 16; ++pair) {
                canvas expected(rng);
                if (++n % 3 == 0)
                    for (auto &v : expected.bytes) v = uniform(rng, 0, 1) ? 255 : 0;
                // Has to follow the overwrite above, or the two destinations would start out
                // different.
                canvas actual = expected;
                const mc_put_fn pe = (size == 16 ? t.portable.mc_avg16 : t.portable.mc_avg8)[pair];
                const mc_put_fn pa = (size == 16 ? t.accel.mc_avg16 : t.accel.mc_avg8)[pair];
                // the portable form is the byte average of the first prediction and
                // the portable whole-block prediction
                canvas second(rng), model = expected;
                (size == 16 ? t.portable.mc_put16 : t.portable.mc_put8)[pair](
                    second.block(), src, canvas::stride, stride);
                (size == 16 ? t.portable.avg16 : t.portable.avg8)(model.block(), model.block(),
                                                                  second.block(), canvas::stride,
                                                                  canvas::stride, canvas::stride);
                // The model was built from the untouched destination before this call averages
                // into it in place. The first comparison below ties the portable form to its
                // definition, the second ties the accelerated form to the portable one.
                pe(expected.block(), src, canvas::stride, stride);
                pa(actual.block(), src, canvas::stride, stride);
                ASSERT_EQ(model.bytes, expected.bytes) << "mc_avg" << size << "[" << pair << "]";
                ASSERT_EQ(expected.bytes, actual.bytes) << "mc_avg" << size << "[" << pair << "]";
            }
        });
    }
}

void check_mc_avg8x2(const tables &t, rng_t &rng, int &covered) {
    covered += 16;
    int n = 0;
    over_sources(rng, 8, 60, [&](const uint8_t *src, int stride) {
        std::vector<uint8_t> copy(static_cast<size_t>(stride) * 16);
        for (auto &v : copy) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        const uint8_t *src_b = copy.data() + 3 * static_cast<ptrdiff_t>(stride) + 3;
        for (int pair = 0; pair < 16; ++pair) {
            canvas ea(rng), eb(rng);
            // The same rotation as in check_mc_avg, applied to both destinations of a pair
            // together.
            if (++n % 3 == 0) {
                for (auto &v : ea.bytes) v = uniform(rng, 0, 1) ? 255 : 0;
                for (auto &v : eb.bytes) v = uniform(rng, 0, 1) ? 255 : 0;
            }
            canvas aa = ea, ab = eb;
            t.portable.mc_avg8x2[pair](ea.block(), eb.block(), src, src_b, canvas::stride, stride);
            t.accel.mc_avg8x2[pair](aa.block(), ab.block(), src, src_b, canvas::stride, stride);
            ASSERT_EQ(ea.bytes, aa.bytes) << "mc_avg8x2[" << pair << "] first plane";
            ASSERT_EQ(eb.bytes, ab.bytes) << "mc_avg8x2[" << pair << "] second plane";
        }
    });
}

void check_avg_bytes(const tables &t, rng_t &rng, int &covered) {
    covered += 2;
    plain_source a, b;
    for (int n = 0; n < 600; ++n) {
        a.fill(rng, n % sample_kinds);
        // Advances once per full cycle of the first kind, so 36 rounds pair every kind with every
        // other; n = 8 gives kind 2 against kind 1.
        b.fill(rng, (n / sample_kinds) % sample_kinds);
        for (int size : {16, 8}) {
            canvas expected(rng), actual = expected;
            const avg_bytes_fn pe = size == 16 ? t.portable.avg16 : t.portable.avg8;
            const avg_bytes_fn pa = size == 16 ? t.accel.avg16 : t.accel.avg8;
            // The two sources have separately drawn origins, so their alignments differ from each
            // other as well.
            pe(expected.block(), a.origin, b.origin, canvas::stride, plain_source::stride,
               plain_source::stride);
            pa(actual.block(), a.origin, b.origin, canvas::stride, plain_source::stride,
               plain_source::stride);
            ASSERT_EQ(expected.bytes, actual.bytes) << "avg" << size;
        }
    }
}

void check_add_residual8(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    for (int n = 0; n < 3000; ++n) {
        alignas(16) int16_t res[64];
        for (auto &v : res) v = residual(rng, n % 3);
        canvas expected(rng), actual = expected;
        if (n % 2)
            for (auto &v : expected.bytes) v = uniform(rng, 0, 1) ? 255 : 0;
        // Taken again because expected may have been overwritten since the first copy.
        actual = expected;
        t.portable.add_residual8(expected.block(), res, canvas::stride);
        t.accel.add_residual8(actual.block(), res, canvas::stride);
        ASSERT_EQ(expected.bytes, actual.bytes) << "add_residual8";
    }
}

// Whole pictures with random side information, compared sample for sample (borders
// included); test_deblock_accel.cpp holds the filters' own tests.
void check_deblock(const tables &t, rng_t &rng, int &covered) {
    covered += 1;
    struct size {
        int w, h;
    };
    for (const size sz : {size{64, 48}, size{88, 40}, size{264, 32}}) {
        // Index 0 is the source, 1 the portable result, 2 the accelerated result, and 3 and 4 the
        // pictures passed as references.
        picture *pics[5] = {};
        for (auto &p : pics) p = alloc_picture(sz.w, sz.h);
        for (picture *p : pics) ASSERT_NE(p, nullptr);
        const int records = side_array_records(pics[0]->W8, pics[0]->H8);
        for (int n = 0; n < 24; ++n) {
            const int kind = n % sample_kinds;
            picture &src = *pics[0];
            // Kind 0 is nearly flat, 100..106. The others scale to 90 or 153, and in kinds 2 to 5
            // the position is divided by 8, so the steps between the two levels fall on block
            // edges instead of between single samples.
            for (int r = 0; r < sz.h; ++r)
                for (int c = 0; c < sz.w; ++c)
                    src.y[r * src.luma_stride + c] =
                        static_cast<uint8_t>(kind == 0 ? 100 + uniform(rng, 0, 6)
                                                       : sample(rng, kind, r / 8, c / 8) / 4 + 90);
            for (int r = 0; r < sz.h / 2; ++r)
                for (int c = 0; c < sz.w / 2; ++c) {
                    src.cr[r * src.chroma_stride + c] = static_cast<uint8_t>(uniform(rng, 96, 104));
                    src.cb[r * src.chroma_stride + c] = static_cast<uint8_t>(uniform(rng, 96, 104));
                }
            for (int k = 0; k < 3; ++k) {
                // Maps k = 0, 1, 2 to the source and the two reference pictures; the result
                // pictures get their records by copy further down.
                picture &p = *pics[k == 0 ? 0 : k + 2];
                for (int i = 0; i < records; ++i) {
                    // The value -1 is none of the named kinds, so both filters must also agree on
                    // an unknown one.
                    constexpr block_kind kinds[] = {kind_inter, kind_skip, kind_intra,
                                                    block_kind(-1)};
                    p.block_info[i] = block_record{kinds[uniform(rng, 0, 3)], uniform(rng, -6, 6),
                                                   uniform(rng, -6, 6)};
                }
            }
            src.coding_type = coding_type(n % 4);
            // Follows the coding type set above: type 0 passes no reference, types 1 and 3 pass
            // only the first, and type 2 passes both.
            const picture *a = n % 4 != 0 ? pics[3] : nullptr;
            const picture *b = n % 4 == 2 ? pics[4] : nullptr;
            // The top value 63 is forced once in eight rounds, so that it does not depend on the
            // random draw.
            const int qp = n % 8 == 7 ? 63 : uniform(rng, 20, 63);
            const int slice_height = 2 * uniform(rng, 1, 3);
            // pics[1] and pics[2]: copies of the source, borders included
            for (int k = 1; k <= 2; ++k) {
                // The filters work in place, so each result picture is restored from the source in
                // every round. Rows -8..h+7 with 16 more columns on each side are copied, the same
                // area that is compared below, so a stray write into the border shows up.
                picture &dst = *pics[k];
                dst.coding_type = src.coding_type;
                for (int r = -8; r < sz.h + 8; ++r)
                    std::memcpy(dst.y + r * dst.luma_stride - 16, src.y + r * src.luma_stride - 16,
                                size_t(sz.w + 32));
                for (int r = -8; r < sz.h / 2 + 8; ++r) {
                    std::memcpy(dst.cr + r * dst.chroma_stride - 16,
                                src.cr + r * src.chroma_stride - 16, size_t(sz.w / 2 + 32));
                    std::memcpy(dst.cb + r * dst.chroma_stride - 16,
                                src.cb + r * src.chroma_stride - 16, size_t(sz.w / 2 + 32));
                }
                std::memcpy(dst.block_info, src.block_info, sizeof(block_record) * size_t(records));
            }
            t.portable.deblock(*pics[1], a, b, slice_height, qp);
            t.accel.deblock(*pics[2], a, b, slice_height, qp);
            for (int r = -8; r < sz.h + 8; ++r)
                ASSERT_EQ(0, std::memcmp(pics[1]->y + r * pics[1]->luma_stride - 16,
                                         pics[2]->y + r * pics[2]->luma_stride - 16,
                                         size_t(sz.w + 32)))
                    << "deblock luma row " << r << " case " << n;
            for (int r = -8; r < sz.h / 2 + 8; ++r) {
                ASSERT_EQ(0, std::memcmp(pics[1]->cr + r * pics[1]->chroma_stride - 16,
                                         pics[2]->cr + r * pics[2]->chroma_stride - 16,
                                         size_t(sz.w / 2 + 32)))
                    << "deblock Cr row " << r << " case " << n;
                ASSERT_EQ(0, std::memcmp(pics[1]->cb + r * pics[1]->chroma_stride - 16,
                                         pics[2]->cb + r * pics[2]->chroma_stride - 16,
                                         size_t(sz.w / 2 + 32)))
                    << "deblock Cb row " << r << " case " << n;
            }
        }
        for (picture *p : pics) free_picture(p);
    }
}

using check_fn = void (*)(const tables &, rng_t &, int &);
// A new check has to be listed here to run. All entries share one generator, so inserting or
// reordering one changes the random data of those after it.
constexpr check_fn checks[] = {
    check_qpel8,     check_mc_block_add,    check_avg_pred16_add8, check_clear_mmx_state,
    check_intra,     check_add_pred16_clip, check_transform,       check_mc_put,
    check_mc_put8x2, check_avg_bytes,       check_add_residual8,   check_deblock,
    check_mc_avg,    check_mc_avg8x2,       check_intra_luma_mb,   check_intra_chroma_mb,
};

class DspTable : public testing::TestWithParam<cpu_level> {};
// a build of the portable routines alone has no level to compare
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DspTable);

TEST_P(DspTable, EveryEntryMatchesThePortableRoutine) {
    const cpu_level &l = GetParam();
    // The features are tested against the real processor before the table is used, since running
    // the routines of a missing level would execute unsupported instructions.
    if (!level_runs_on(l, detect_cpu_features())) GTEST_SKIP() << "processor without " << l.name;
    const dsp_table portable = build_dsp_table(0);
    const dsp_table accel = build_dsp_table(l.features);
    const tables t{portable, accel};
    // A fixed seed makes a failure repeatable.
    rng_t rng(1234);
    int covered = 0;
    for (check_fn check : checks) {
        check(t, rng, covered);
        // ASSERT returns only from the check function it stands in; without this test the loop
        // would go on after a fatal failure.
        if (HasFatalFailure()) return;
    }
    // Each check adds the entries it covers before doing any work. The sum must equal the table
    // size, which also catches a check that was written but not listed.
    EXPECT_EQ(covered, dsp_entry_count) << "a table entry has no check here";
}

// every level above the portable one
INSTANTIATE_TEST_SUITE_P(Levels, DspTable,
                         testing::ValuesIn(std::begin(cpu_levels) + 1, std::end(cpu_levels)),
                         [](const testing::TestParamInfo<cpu_level> &p) {
                             // Becomes part of the test name, so a level name must be unique and
                             // made of letters, digits or underscores.
                             return std::string(p.param.name);
                         });

} // namespace
} // namespace zuldec
