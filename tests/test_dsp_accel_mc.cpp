// SSE2 motion-compensation routines against their portable counterparts, on
// random data, 0/255 patterns, every 0/255 assignment that can drive a sum of
// the kernels to its extremes, and residuals of the decoder's range and of the
// whole 16-bit range; the source block is also placed against unreadable
// pages, so that any read outside rows -2..+10 and columns -2..+15 of the
// block faults.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "accel_support.h"
#include "dsp/cpu.h"
#include "dsp/qpel.h"

namespace zuldec {
namespace {

#if defined(ZULDEC_HAVE_SSE2)

// Source contents: random samples, random 0/255 samples, and 0/255
// checkerboards and stripes of one or two samples (shifted by a random phase).
enum class pattern { random, random_extremes, checker1, checker2, cols1, cols2, rows1, rows2 };
constexpr pattern patterns[] = {
    pattern::random, pattern::random_extremes, pattern::checker1, pattern::checker2,
    pattern::cols1,  pattern::cols2,           pattern::rows1,    pattern::rows2};

struct pattern_fill {
    pattern kind;
    int phase;

    uint8_t operator()(rng_t &rng, int r, int c) const {
        r += phase;
        c += phase >> 2;
        bool bright = false;
        switch (kind) {
        case pattern::random:
            return static_cast<uint8_t>(uniform(rng, 0, 255));
        case pattern::random_extremes:
            bright = uniform(rng, 0, 1) != 0;
            break;
        case pattern::checker1:
            bright = ((r + c) & 1) != 0;
            break;
        case pattern::checker2:
            bright = (((r >> 1) + (c >> 1)) & 1) != 0;
            break;
        case pattern::cols1:
            bright = (c & 1) != 0;
            break;
        case pattern::cols2:
            bright = ((c >> 1) & 1) != 0;
            break;
        case pattern::rows1:
            bright = (r & 1) != 0;
            break;
        case pattern::rows2:
            bright = ((r >> 1) & 1) != 0;
            break;
        }
        return bright ? 255 : 0;
    }
};

// Residuals: the decoder's range, its limits, and the limits of int16.
enum class residual_kind { zero, decoder_range, decoder_limits, int16_limits };
constexpr residual_kind residual_kinds[] = {residual_kind::zero, residual_kind::decoder_range,
                                            residual_kind::decoder_limits,
                                            residual_kind::int16_limits};

int16_t residual_value(rng_t &rng, residual_kind kind) {
    constexpr int16_t decoder_limits[] = {-256, -255, -1, 0, 1, 254, 255};
    constexpr int16_t int16_limits[] = {-32768, -32767, -511, -256, 0, 255, 510, 32766, 32767};
    switch (kind) {
    case residual_kind::zero:
        return 0;
    case residual_kind::decoder_range:
        return static_cast<int16_t>(uniform(rng, -256, 255));
    case residual_kind::decoder_limits:
        return decoder_limits[uniform(rng, 0, 6)];
    case residual_kind::int16_limits:
        return int16_limits[uniform(rng, 0, 8)];
    }
    return 0;
}

// Destinations with a frame of guard values around the block, so that a write
// outside the 8x8 outputs shows up as a difference.
constexpr int dst_stride8 = 13;
constexpr int pred_stride = 16; // the stride bi-prediction uses

struct outputs {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(dst_stride8 * 10);
    alignas(16) int16_t pred[10 * pred_stride];

    explicit outputs(rng_t &rng) {
        for (auto &v : bytes) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        for (auto &v : pred) v = static_cast<int16_t>(uniform(rng, -32768, 32767));
    }
    uint8_t *block() { return bytes.data() + dst_stride8 + 1; }
    int16_t *block16() { return pred + pred_stride; }
};

// "x<horizontal phase>y<vertical phase>"
struct pair_name {
    int pair;
};
std::ostream &operator<<(std::ostream &os, pair_name p) {
    return os << 'x' << (p.pair & 3) << 'y' << (p.pair >> 2);
}

// Both families of every phase pair from one source block, compared with the
// portable routines; res is 16-byte aligned with rows res_stride apart.
void expect_all_pairs_match(const uint8_t *src, int src_stride, const int16_t *res, int res_stride,
                            rng_t &rng) {
    for (int pair = 0; pair < 16; ++pair) {
        outputs expected(rng);
        outputs actual = expected;
        qpel8_add_ref[pair](expected.block(), src, res, dst_stride8, src_stride, res_stride);
        qpel8_add_sse2[pair](actual.block(), src, res, dst_stride8, src_stride, res_stride);
        ASSERT_EQ(expected.bytes, actual.bytes) << "qpel8_add_" << pair_name{pair};
        qpel8_pred16_ref[pair](expected.block16(), src, pred_stride, src_stride);
        qpel8_pred16_sse2[pair](actual.block16(), src, pred_stride, src_stride);
        ASSERT_EQ(0, std::memcmp(expected.pred, actual.pred, sizeof actual.pred))
            << "qpel8_pred16_" << pair_name{pair};
    }
}

TEST(QpelSse2, EveryPhasePairMatchesThePortableRoutines) {
    REQUIRE_SSE2();
    rng_t rng(21);
    constexpr int plane_stride = 45; // odd, so that blocks start at every alignment
    std::vector<uint8_t> plane(plane_stride * 30);
    alignas(16) int16_t res[8 * 16];
    for (pattern kind : patterns) {
        for (residual_kind rk : residual_kinds) {
            for (int res_stride : {8, 16}) {
                for (int n = 0; n < 40; ++n) {
                    const pattern_fill fill{kind, uniform(rng, 0, 15)};
                    for (int r = 0; r < 30; ++r)
                        for (int c = 0; c < plane_stride; ++c)
                            plane[static_cast<size_t>(r * plane_stride + c)] = fill(rng, r, c);
                    for (auto &v : res) v = residual_value(rng, rk);
                    const uint8_t *src =
                        plane.data() + uniform(rng, 2, 12) * plane_stride + uniform(rng, 2, 24);
                    SCOPED_TRACE(testing::Message()
                                 << "pattern " << static_cast<int>(kind) << " residual "
                                 << static_cast<int>(rk) << " stride " << res_stride);
                    expect_all_pairs_match(src, plane_stride, res, res_stride, rng);
                }
            }
        }
    }
}

// Every intermediate sum of a phase pair is linear in the samples, so its
// extremes are reached where each sample is 0 or 255. One output at a time
// (one in each row and in each column of the block) gets every 0/255
// assignment of the samples it reads when there are at most 16 of them. The
// half/quarter pairs read 4x5 samples and all their partial sums are products
// of a row kernel and a column kernel, which reach their extremes where the
// samples follow a row sign pattern times a column sign pattern: each of
// those is tried instead.
TEST(QpelSse2, ExtremeSampleAssignmentsOfEachOutputMatch) {
    REQUIRE_SSE2();
    rng_t rng(57);
    constexpr int stride = 32;
    std::vector<uint8_t> plane(stride * 13); // rows -2..+10, columns -2..+29
    uint8_t *origin = plane.data() + 2 * stride + 2;
    // offsets each phase reads, relative to the output; odd pairs use phase 2's
    constexpr int reach_first[4] = {0, -2, -1, -1};
    constexpr int reach_last[4] = {0, 2, 2, 3};
    alignas(16) int16_t res[64];
    for (int pair = 0; pair < 16; ++pair) {
        const int x = pair & 3, y = pair >> 2;
        const bool two_quarters = (x & 1) != 0 && (y & 1) != 0;
        const int kx = two_quarters ? 2 : x, ky = two_quarters ? 2 : y;
        const int rows = reach_last[ky] - reach_first[ky] + 1;
        const int cols = reach_last[kx] - reach_first[kx] + 1;
        for (auto &v : res) v = residual_value(rng, residual_kind::int16_limits);
        for (int k = 0; k < 8; ++k) {
            const int i = k, j = (5 * k + 3) & 7;
            for (auto &v : plane) v = static_cast<uint8_t>(uniform(rng, 0, 255));
            auto sample = [&](int n) -> uint8_t & {
                const int r = i + reach_first[ky] + n / cols, c = j + reach_first[kx] + n % cols;
                return origin[r * stride + c];
            };
            auto check = [&](uint32_t assignment) {
                uint8_t expected[64], actual[64];
                qpel8_add_ref[pair](expected, origin, res, 8, stride, 8);
                qpel8_add_sse2[pair](actual, origin, res, 8, stride, 8);
                alignas(16) int16_t expected16[64], actual16[64];
                qpel8_pred16_ref[pair](expected16, origin, 8, stride);
                qpel8_pred16_sse2[pair](actual16, origin, 8, stride);
                const bool same = std::memcmp(expected, actual, sizeof actual) == 0 &&
                                  std::memcmp(expected16, actual16, sizeof actual16) == 0;
                EXPECT_TRUE(same) << pair_name{pair} << " output " << i << "," << j
                                  << " assignment " << assignment;
                return same;
            };
            const int support = rows * cols;
            if (support <= 16) {
                for (int n = 0; n < support; ++n) sample(n) = 0;
                // Gray code order: one sample changes from one assignment to the next
                for (uint32_t m = 0; m < (1u << support); ++m) {
                    if (m > 0) {
                        uint8_t &v = sample(std::countr_zero(m));
                        v = static_cast<uint8_t>(255 - v);
                    }
                    if (!check(m)) return;
                }
            } else {
                for (uint32_t u = 0; u < (1u << rows); ++u) {
                    for (uint32_t v = 0; v < (1u << cols); ++v) {
                        for (int n = 0; n < support; ++n) {
                            sample(n) = ((u >> (n / cols)) ^ (v >> (n % cols))) & 1 ? 255 : 0;
                        }
                        if (!check(u << 8 | v)) return;
                    }
                }
            }
        }
    }
}

#if defined(ZULDEC_TEST_GUARD_PAGES)
// Rows -3..+11 of the block each own two pages (the source stride is two
// pages). Of rows -2..+10 only the page holding columns -2..+15 is readable,
// with that window either at the end of its page (column +16 is on an
// unreadable page) or at its start (column -3 is); rows -3 and +11 are
// unreadable altogether.
struct guarded_source {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = 30 * page;
    uint8_t *base =
        static_cast<uint8_t *>(mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));

    ~guarded_source() {
        if (base != MAP_FAILED) munmap(base, size);
    }
    guarded_source() = default;
    guarded_source(const guarded_source &) = delete;
    guarded_source &operator=(const guarded_source &) = delete;

    bool ok() const { return base != MAP_FAILED; }
    int stride() const { return static_cast<int>(2 * page); }
    uint8_t *window_page(int row, bool at_end) const {
        return base + (2 * static_cast<size_t>(row + 3) + (at_end ? 0 : 1)) * page;
    }
    // the block's integer position
    const uint8_t *origin(bool at_end) const {
        return at_end ? window_page(0, true) + page - 16 : window_page(0, false) + 2;
    }
    // makes the window of every row readable and fills it
    bool arm(bool at_end, rng_t &rng, const pattern_fill &fill) {
        if (mprotect(base, size, PROT_NONE) != 0) return false;
        for (int r = -2; r <= 10; ++r) {
            uint8_t *p = window_page(r, at_end);
            if (mprotect(p, page, PROT_READ | PROT_WRITE) != 0) return false;
            uint8_t *col_minus2 = const_cast<uint8_t *>(origin(at_end)) + r * stride() - 2;
            for (int c = 0; c < 18; ++c) col_minus2[c] = fill(rng, r, c);
            if (mprotect(p, page, PROT_READ) != 0) return false;
        }
        return true;
    }
};

TEST(QpelSse2, ReadsOnlyRowsMinus2To10AndColumnsMinus2To15) {
    REQUIRE_SSE2();
    guarded_source g;
    ASSERT_TRUE(g.ok());
    rng_t rng(33);
    alignas(16) int16_t res[64];
    for (bool at_end : {true, false}) {
        for (pattern kind : {pattern::random, pattern::checker1}) {
            ASSERT_TRUE(g.arm(at_end, rng, pattern_fill{kind, 0}));
            for (auto &v : res) v = residual_value(rng, residual_kind::decoder_range);
            SCOPED_TRACE(at_end ? "window at a page end" : "window at a page start");
            expect_all_pairs_match(g.origin(at_end), g.stride(), res, 8, rng);
        }
    }
}
#endif

TEST(AvgPred16Add8Sse2, MatchesThePortableRoutine) {
    REQUIRE_SSE2();
    rng_t rng(8);
    constexpr int16_t edge_predictions[] = {0, 1, 127, 128, 254, 255};
    for (residual_kind rk : residual_kinds) {
        for (int n = 0; n < 2000; ++n) {
            alignas(16) int16_t a[8 * pred_stride];
            alignas(16) int16_t b[8 * pred_stride];
            alignas(16) int16_t res[8 * 16];
            const bool edges = n % 2 != 0;
            for (int k = 0; k < 8 * pred_stride; ++k) {
                // columns 8..15 of each row hold no prediction and must not matter
                const bool used = (k & 15) < 8;
                a[k] = static_cast<int16_t>(!used   ? uniform(rng, -32768, 32767)
                                            : edges ? edge_predictions[uniform(rng, 0, 5)]
                                                    : uniform(rng, 0, 255));
                b[k] = static_cast<int16_t>(!used   ? uniform(rng, -32768, 32767)
                                            : edges ? edge_predictions[uniform(rng, 0, 5)]
                                                    : uniform(rng, 0, 255));
            }
            for (auto &v : res) v = residual_value(rng, rk);
            const int res_stride = n % 4 < 2 ? 8 : 16;
            outputs expected(rng);
            outputs actual = expected;
            avg_pred16_add8_ref(expected.block(), res, a, b, dst_stride8, res_stride);
            avg_pred16_add8_sse2(actual.block(), res, a, b, dst_stride8, res_stride);
            ASSERT_EQ(expected.bytes, actual.bytes)
                << "residual " << static_cast<int>(rk) << " block " << n;
        }
    }
}

// The reference table against the SSE2 table through mc_block_add, as a
// predicted macroblock uses it.
TEST(McBlockAddSse2, SseTwoTableMatchesTheReferenceTable) {
    REQUIRE_SSE2();
    const dsp_table ref = build_dsp_table(0);
    const dsp_table sse2 = build_dsp_table(cpu_mmx | cpu_integer_sse | cpu_sse2);
    for (int pair = 0; pair < 16; ++pair) ASSERT_EQ(sse2.qpel8_add[pair], qpel8_add_sse2[pair]);

    rng_t rng(40);
    constexpr int stride = 96; // the block at (40, 40), vectors reach 10 + 3 samples beyond
    std::vector<uint8_t> plane(stride * 96);
    alignas(16) int16_t res[64];
    for (int n = 0; n < 4000; ++n) {
        const pattern_fill fill{patterns[n % 8], uniform(rng, 0, 15)};
        for (int r = 0; r < 96; ++r)
            for (int c = 0; c < stride; ++c)
                plane[static_cast<size_t>(r * stride + c)] = fill(rng, r, c);
        for (auto &v : res) v = residual_value(rng, residual_kind::decoder_range);
        const int mvx = uniform(rng, -40, 40);
        const int mvy = uniform(rng, -40, 40);
        const uint8_t *block = plane.data() + 40 * stride + 40;
        std::vector<uint8_t> expected(stride * 8);
        for (auto &v : expected) v = static_cast<uint8_t>(uniform(rng, 0, 255));
        std::vector<uint8_t> actual = expected;
        ref.mc_block_add(ref, expected.data(), block, res, mvx, mvy, stride, stride, 8, 8, 8);
        sse2.mc_block_add(sse2, actual.data(), block, res, mvx, mvy, stride, stride, 8, 8, 8);
        ASSERT_EQ(expected, actual) << "vector " << mvx << ", " << mvy;
    }
}

#else

TEST(QpelSse2, NotBuiltWithSse2) { GTEST_SKIP() << "built without SSE2"; }

#endif

} // namespace
} // namespace zuldec
