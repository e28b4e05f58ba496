// Quarter-sample interpolation, mc_block_add and bi-prediction averaging of the
// portable primitive set.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "dsp/dsp_table.h"
#include "dsp/qpel.h"

namespace zuldec {
namespace {

// Source samples with a margin around an 8x8 block: rows and columns -2..+10
// of the block are exactly the samples a routine may read, and the buffer
// holds nothing else, so a sanitizer build catches any read outside them.
constexpr int margin_before = 2;
constexpr int window = margin_before + 8 + 3;

struct source_block {
    std::vector<uint8_t> samples;
    int stride = window;

    explicit source_block(const std::function<int(int, int)> &f)
        : samples(static_cast<size_t>(window * window)) {
        for (int r = -margin_before; r < window - margin_before; ++r) {
            for (int c = -margin_before; c < window - margin_before; ++c) {
                samples[static_cast<size_t>((r + margin_before) * stride + c + margin_before)] =
                    static_cast<uint8_t>(f(r, c));
            }
        }
    }
    const uint8_t *origin() const {
        return samples.data() + margin_before * stride + margin_before;
    }
    int at(int r, int c) const { return origin()[r * stride + c]; }
    void set(int r, int c, int v) {
        samples[static_cast<size_t>((r + margin_before) * stride + c + margin_before)] =
            static_cast<uint8_t>(v);
    }
};

dsp_table reference_table() {
    dsp_table t{};
    for (int k = 0; k < 16; ++k) {
        t.qpel8_add[k] = qpel8_add_ref[k];
        t.qpel8_pred16[k] = qpel8_pred16_ref[k];
    }
    t.mc_block_add = mc_block_add_ref;
    t.avg_pred16_add8 = avg_pred16_add8_ref;
    t.clear_mmx_state = clear_mmx_state_none;
    return t;
}

// Independent model of the interpolation: the weights of every phase pair as
// a 6x6 matrix over offsets -2..+3 in both directions, applied in floating
// point and rounded half up. All values are exact binary fractions.
constexpr double kernel_taps[4][6] = {
    {0, 0, 1, 0, 0, 0},      // integer position
    {-1, -2, 96, 42, -7, 0}, // quarter
    {0, -1, 5, 5, -1, 0},    // half
    {0, -7, 42, 96, -2, -1}, // three quarters
};

struct pair_weights {
    double w[6][6];
};

pair_weights weights_of(int x, int y) {
    auto norm = [](int phase) {
        double n = 0;
        for (double w : kernel_taps[phase]) n += w;
        return n;
    };
    pair_weights pw{};
    const bool two_quarters = (x == 1 || x == 3) && (y == 1 || y == 3);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) {
            pw.w[r][c] = two_quarters ? kernel_taps[2][r] * kernel_taps[2][c] / 128.0
                                      : kernel_taps[y][r] * kernel_taps[x][c] / (norm(x) * norm(y));
        }
    }
    if (two_quarters) pw.w[2 + (y == 3)][2 + (x == 3)] += 0.5;
    return pw;
}

int naive_prediction(const source_block &s, int i, int j, const pair_weights &pw) {
    double v = 0;
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c) v += pw.w[r][c] * s.at(i + r - 2, j + c - 2);
    }
    const double rounded = std::floor(v + 0.5);
    return rounded < 0 ? 0 : (rounded > 255 ? 255 : static_cast<int>(rounded));
}

int clip(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

using block8 = std::array<std::array<int, 8>, 8>;

// Runs qpel8_add with a residual, destination and residual strides unlike
// the source stride.
block8 run_add(int pair, const source_block &s, const block8 &residual) {
    constexpr int dst_stride = 11;
    constexpr int res_stride = 9;
    std::vector<uint8_t> dst(8 * dst_stride, 0x5a);
    std::vector<int16_t> res(8 * res_stride, 0);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) res[i * res_stride + j] = static_cast<int16_t>(residual[i][j]);
    }
    qpel8_add_ref[pair](dst.data(), s.origin(), res.data(), dst_stride, s.stride, res_stride);
    block8 out{};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) out[i][j] = dst[i * dst_stride + j];
        for (int j = 8; j < dst_stride; ++j) EXPECT_EQ(dst[i * dst_stride + j], 0x5a);
    }
    return out;
}

block8 run_pred16(int pair, const source_block &s) {
    constexpr int dst_stride = 16;
    std::vector<int16_t> dst(8 * dst_stride, -777);
    qpel8_pred16_ref[pair](dst.data(), s.origin(), dst_stride, s.stride);
    block8 out{};
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) out[i][j] = dst[i * dst_stride + j];
        for (int j = 8; j < dst_stride; ++j) EXPECT_EQ(dst[i * dst_stride + j], -777);
    }
    return out;
}

block8 run_add(int pair, const source_block &s) { return run_add(pair, s, block8{}); }

TEST(Qpel, KnownSampleAtEveryPhasePair) {
    // row 3, column 5 of the block, for S[r][c] = (37r + 11c + 3rc) mod 256
    constexpr int expected[4][4] = {
        {211, 216, 221, 228},
        {154, 155, 154, 165},
        {109, 111, 100, 118},
        {64, 53, 51, 65},
    };
    const source_block s(
        [](int r, int c) { return ((37 * r + 11 * c + 3 * r * c) % 256 + 256) % 256; });
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            EXPECT_EQ(run_add(4 * y + x, s)[3][5], expected[y][x]);
            EXPECT_EQ(run_pred16(4 * y + x, s)[3][5], expected[y][x]);
        }
    }
}

TEST(Qpel, RampsGiveTheKernelOffsets) {
    // along a ramp of 10 per sample, each phase lands a fixed amount past the
    // integer sample; the two-quarter pairs follow their nearer integer sample
    struct ramp_case {
        int x, y;
        bool vertical;
        int offset;
    };
    constexpr ramp_case cases[] = {
        {1, 0, false, 3}, {2, 0, false, 5}, {3, 0, false, 8}, {1, 1, false, 3}, {3, 1, false, 8},
        {1, 3, false, 3}, {3, 3, false, 8}, {0, 1, true, 3},  {0, 2, true, 5},  {0, 3, true, 8},
        {1, 1, true, 3},  {1, 3, true, 8},  {3, 1, true, 3},  {3, 3, true, 8},
    };
    for (bool vertical : {false, true}) {
        const source_block s([vertical](int r, int c) { return 30 + 10 * (vertical ? r : c); });
        for (const ramp_case &rc : cases) {
            if (rc.vertical != vertical) continue;
            SCOPED_TRACE(testing::Message()
                         << "x " << rc.x << " y " << rc.y << " vertical " << vertical);
            const block8 out = run_add(4 * rc.y + rc.x, s);
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j) {
                    EXPECT_EQ(out[i][j], 30 + 10 * (vertical ? i : j) + rc.offset);
                }
            }
        }
    }
}

TEST(Qpel, FlatAreaStaysFlatAtEveryPhasePair) {
    for (int v : {0, 1, 128, 254, 255}) {
        const source_block s([v](int, int) { return v; });
        for (int pair = 0; pair < 16; ++pair) {
            const block8 out = run_pred16(pair, s);
            for (const auto &row : out) {
                for (int p : row) ASSERT_EQ(p, v) << "pair " << pair;
            }
        }
    }
}

TEST(Qpel, PredictionIsClippedBeforeTheResidual) {
    // columns 0, 255, 255, 0 repeating: the half phase overshoots to 319 at
    // columns 1 mod 4 and undershoots to -64 at columns 3 mod 4
    const source_block s(
        [](int, int c) { return ((c % 4 + 4) % 4 == 1 || (c % 4 + 4) % 4 == 2) ? 255 : 0; });
    block8 res{};
    for (auto &row : res) row = {0, -10, 0, 10, 0, -10, 0, 10};
    const block8 out = run_add(2, s, res);
    EXPECT_EQ(out[0][1], 245);
    EXPECT_EQ(out[0][3], 10);
    EXPECT_EQ(out[7][5], 245);
    EXPECT_EQ(out[7][7], 10);
}

TEST(Qpel, Pred16MatchesAddWithZeroResidual) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(0, 255);
    const source_block s([&](int, int) { return sample(rng); });
    for (int pair = 0; pair < 16; ++pair) EXPECT_EQ(run_pred16(pair, s), run_add(pair, s)) << pair;
}

// Every phase pair against the naive model, on random samples and on 0/255
// patterns that drive the kernels to their extremes, with random residuals
// over the whole int16 range as well as the decoder's -256..255.
TEST(Qpel, EveryPhasePairMatchesTheDirectKernelSum) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> sample(0, 255);
    std::uniform_int_distribution<int> bit(0, 1);
    const std::vector<std::function<int(int, int)>> patterns = {
        [&](int, int) { return sample(rng); },
        [&](int, int) { return sample(rng); },
        [&](int, int) { return 255 * bit(rng); },
        [](int r, int c) { return ((r + c) & 1) ? 255 : 0; },
        [](int r, int c) { return ((r + c) & 1) ? 0 : 255; },
        [](int, int c) { return (c & 1) ? 255 : 0; },
        [](int r, int) { return (r & 2) ? 255 : 0; },
        [](int r, int c) { return ((r >> 1) + (c >> 1)) & 1 ? 255 : 0; },
    };
    for (size_t n = 0; n < patterns.size(); ++n) {
        const source_block s(patterns[n]);
        for (int residual_range : {0, 256, 32768}) {
            block8 res{};
            if (residual_range > 0) {
                std::uniform_int_distribution<int> r(-residual_range, residual_range - 1);
                for (auto &row : res) {
                    for (int &v : row) v = r(rng);
                }
            }
            for (int pair = 0; pair < 16; ++pair) {
                const int x = pair & 3, y = pair >> 2;
                const block8 added = run_add(pair, s, res);
                const block8 pred = run_pred16(pair, s);
                const pair_weights pw = weights_of(x, y);
                for (int i = 0; i < 8; ++i) {
                    for (int j = 0; j < 8; ++j) {
                        const int p = naive_prediction(s, i, j, pw);
                        ASSERT_EQ(pred[i][j], p) << "pattern " << n << " x " << x << " y " << y
                                                 << " at " << i << "," << j;
                        ASSERT_EQ(added[i][j], clip(p + res[i][j]))
                            << "pattern " << n << " x " << x << " y " << y << " at " << i << ","
                            << j;
                    }
                }
            }
        }
    }
}

// Each intermediate sum of the interpolation is linear in the samples, so its
// extremes are reached where every sample is 0 or 255. Output (0, 0) is tried
// with every such assignment of the samples it reads when there are at most
// 16 of them. The half/quarter pairs read 4x5 samples; their sums are all
// products of a row kernel and a column kernel and reach their extremes where
// the samples follow a row sign pattern times a column sign pattern, and all
// of those are tried.
TEST(Qpel, ExtremeSampleAssignmentsOfOneOutput) {
    source_block s([](int, int) { return 0; });
    for (int pair = 0; pair < 16; ++pair) {
        const int x = pair & 3, y = pair >> 2;
        const bool two_quarters = (x == 1 || x == 3) && (y == 1 || y == 3);
        const int kx = two_quarters ? 2 : x, ky = two_quarters ? 2 : y;
        std::vector<int> rows, cols;
        for (int k = 0; k < 6; ++k) {
            if (kernel_taps[ky][k] != 0) rows.push_back(k - 2);
            if (kernel_taps[kx][k] != 0) cols.push_back(k - 2);
        }
        const pair_weights pw = weights_of(x, y);
        auto check = [&](uint32_t step) {
            int16_t out[8 * 8];
            qpel8_pred16_ref[pair](out, s.origin(), 8, s.stride);
            ASSERT_EQ(out[0], naive_prediction(s, 0, 0, pw))
                << "x " << x << " y " << y << " step " << step;
        };
        if (rows.size() * cols.size() <= 16) {
            std::vector<std::pair<int, int>> support;
            for (int r : rows) {
                for (int c : cols) support.emplace_back(r, c);
            }
            for (const auto &[r, c] : support) s.set(r, c, 0);
            // Gray code order: one sample changes from one assignment to the next
            for (uint32_t m = 0; m < (1u << support.size()); ++m) {
                if (m > 0) {
                    const auto &[r, c] = support[static_cast<size_t>(std::countr_zero(m))];
                    s.set(r, c, 255 - s.at(r, c));
                }
                check(m);
            }
        } else {
            for (uint32_t u = 0; u < (1u << rows.size()); ++u) {
                for (uint32_t v = 0; v < (1u << cols.size()); ++v) {
                    for (size_t a = 0; a < rows.size(); ++a) {
                        for (size_t b = 0; b < cols.size(); ++b) {
                            s.set(rows[a], cols[b], (((u >> a) ^ (v >> b)) & 1) ? 255 : 0);
                        }
                    }
                    check(u << 8 | v);
                }
            }
        }
    }
}

// mc_block_add on a larger plane: the reference block sits well inside it.
struct mc_plane {
    static constexpr int stride = 48;
    static constexpr int origin = 12 * stride + 12;
    std::vector<uint8_t> ref = std::vector<uint8_t>(48 * stride);
    std::vector<uint8_t> dst = std::vector<uint8_t>(48 * stride, 0xa5);
    std::vector<int16_t> res = std::vector<int16_t>(16 * 16);

    mc_plane() {
        std::mt19937 rng(99);
        std::uniform_int_distribution<int> sample(0, 255), level(-256, 255);
        for (auto &v : ref) v = static_cast<uint8_t>(sample(rng));
        for (auto &v : res) v = static_cast<int16_t>(level(rng));
    }
};

int clear_calls = 0;
void count_clear() { ++clear_calls; }

TEST(McBlockAdd, SplitsTheVectorIntoOffsetAndPhase) {
    // integer part rounds towards minus infinity, phase is the low two bits
    struct vector_case {
        int mv, offset, phase;
    };
    constexpr vector_case cases[] = {
        {0, 0, 0}, {3, 0, 3}, {6, 1, 2}, {-1, -1, 3}, {-4, -1, 0}, {-5, -2, 3}, {-6, -2, 2},
    };
    const dsp_table dsp = reference_table();
    for (const vector_case &h : cases) {
        for (const vector_case &v : cases) {
            mc_plane p;
            mc_block_add_ref(dsp, p.dst.data() + p.origin, p.ref.data() + p.origin, p.res.data(),
                             h.mv, v.mv, p.stride, p.stride, 8, 8, 8);
            std::vector<uint8_t> want(8 * 8);
            qpel8_add_ref[4 * v.phase + h.phase](
                want.data(), p.ref.data() + p.origin + v.offset * p.stride + h.offset, p.res.data(),
                8, p.stride, 8);
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j) {
                    ASSERT_EQ(p.dst[p.origin + i * p.stride + j], want[i * 8 + j])
                        << "mv " << h.mv << "," << v.mv;
                }
            }
        }
    }
}

TEST(McBlockAdd, CallsTheTableEntryOfThePhasePair) {
    // a table whose entries are shuffled: the block comes from the entry
    // that the table holds for the pair, not from the routine of the pair
    dsp_table dsp = reference_table();
    for (int k = 0; k < 16; ++k) dsp.qpel8_add[k] = qpel8_add_ref[15 - k];
    mc_plane p;
    mc_block_add_ref(dsp, p.dst.data() + p.origin, p.ref.data() + p.origin, p.res.data(), 6, 1,
                     p.stride, p.stride, 8, 8, 8);
    // vector (6, 1): one sample right, phases (2, 1), entry 6
    std::vector<uint8_t> want(8 * 8);
    qpel8_add_ref[9](want.data(), p.ref.data() + p.origin + 1, p.res.data(), 8, p.stride, 8);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            ASSERT_EQ(p.dst[p.origin + i * p.stride + j], want[i * 8 + j]) << i << "," << j;
        }
    }
}

TEST(McBlockAdd, RoundsTheBlockUpToWholeTiles) {
    dsp_table dsp = reference_table();
    dsp.clear_mmx_state = count_clear;
    // width and height 12: four tiles cover 16x16; the residual is 16 wide
    mc_plane p;
    clear_calls = 0;
    mc_block_add_ref(dsp, p.dst.data() + p.origin, p.ref.data() + p.origin, p.res.data(), 5, -3,
                     p.stride, p.stride, 16, 12, 12);
    EXPECT_EQ(clear_calls, 1);
    // vector (5, -3): one sample right, one up, phases (1, 1)
    std::vector<uint8_t> want(16 * 16);
    for (int t = 0; t < 4; ++t) {
        const int r0 = 8 * (t >> 1), c0 = 8 * (t & 1);
        qpel8_add_ref[5](want.data() + r0 * 16 + c0,
                         p.ref.data() + p.origin + (r0 - 1) * p.stride + c0 + 1,
                         p.res.data() + r0 * 16 + c0, 16, p.stride, 16);
    }
    for (int r = -12; r < 36; ++r) {
        for (int c = -12; c < 36; ++c) {
            const int got = p.dst[p.origin + r * p.stride + c];
            const bool inside = r >= 0 && r < 16 && c >= 0 && c < 16;
            ASSERT_EQ(got, inside ? want[r * 16 + c] : 0xa5) << r << "," << c;
        }
    }
}

TEST(McBlockAdd, EmptyBlockWritesNothingButStillClears) {
    dsp_table dsp = reference_table();
    dsp.clear_mmx_state = count_clear;
    for (const auto &[width, height] : {std::pair{8, 0}, std::pair{8, -5}, std::pair{0, 8}}) {
        mc_plane p;
        clear_calls = 0;
        mc_block_add_ref(dsp, p.dst.data() + p.origin, p.ref.data() + p.origin, p.res.data(), 2, 2,
                         p.stride, p.stride, 8, width, height);
        EXPECT_EQ(clear_calls, 1);
        for (uint8_t v : p.dst) ASSERT_EQ(v, 0xa5) << width << "x" << height;
    }
}

// Bi-prediction averaging: prediction buffers of row stride 16, of which only
// the first 8 values of each row are predictions.
struct avg_case {
    int a, b, res, want;
};

uint8_t run_avg(int a, int b, int res, bool swap) {
    alignas(16) int16_t pa[8 * 16], pb[8 * 16];
    alignas(16) int16_t r[8 * 8];
    for (int k = 0; k < 8 * 16; ++k) {
        const bool used = (k & 15) < 8;
        pa[k] = static_cast<int16_t>(used ? a : 9999);
        pb[k] = static_cast<int16_t>(used ? b : -9999);
    }
    for (int16_t &v : r) v = static_cast<int16_t>(res);
    uint8_t dst[8 * 10];
    for (uint8_t &v : dst) v = 0x33;
    avg_pred16_add8_ref(dst, r, swap ? pb : pa, swap ? pa : pb, 10, 8);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) EXPECT_EQ(dst[i * 10 + j], dst[0]);
        for (int j = 8; j < 10; ++j) EXPECT_EQ(dst[i * 10 + j], 0x33);
    }
    return dst[0];
}

TEST(AvgPred16Add8, RoundsHalvesUpAndClipsOnlyTheSum) {
    constexpr avg_case cases[] = {
        {77, 77, 0, 77},    {0, 1, 0, 1},         {254, 255, 0, 255},  {100, 101, 0, 101},
        {0, 0, 0, 0},       {255, 255, 300, 255}, {255, 255, -300, 0}, {10, 13, -12, 0},
        {10, 13, 100, 112}, {200, 0, 156, 255},   {200, 0, 155, 255},  {201, 0, 154, 255},
        {3, 4, -4, 0},
    };
    for (const avg_case &c : cases) {
        for (bool swap : {false, true}) {
            EXPECT_EQ(run_avg(c.a, c.b, c.res, swap), c.want)
                << c.a << " " << c.b << " " << c.res << " swap " << swap;
        }
    }
}

TEST(AvgPred16Add8, HonoursTheResidualStride) {
    alignas(16) int16_t pa[8 * 16] = {}, pb[8 * 16] = {};
    int16_t res[8 * 12];
    for (int k = 0; k < 8 * 12; ++k) res[k] = static_cast<int16_t>(k);
    for (int k = 0; k < 8 * 16; ++k) {
        pa[k] = static_cast<int16_t>(k & 15);
        pb[k] = static_cast<int16_t>(k >> 4);
    }
    uint8_t dst[8 * 8];
    avg_pred16_add8_ref(dst, res, pa, pb, 8, 12);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) EXPECT_EQ(dst[i * 8 + j], i * 12 + j + ((j + i + 1) >> 1));
    }
}

} // namespace
} // namespace zuldec
