// Quarter-sample interpolation of 8x8 blocks: one routine per phase pair.
//
// Phase p of a direction uses kernel p (taps below); a pair predicts with the
// separable product of its two kernels rounded once at the end, except the
// four pairs of two quarter phases, which add 64 times the nearest integer
// sample to the 4x4 half-phase product and divide by 128. The prediction is
// clipped to 0..255 before the residual is added, and the sum is clipped
// again.
//
// Each routine is a template instance on its two phases: tap loops have
// constant bounds and weights and unroll completely, and each output row is
// one loop over its eight columns, the form the compiler vectorises. The
// arithmetic is that of 32-bit sums; where a value is known to fit in 16 bits
// it is narrowed explicitly (the ranges are given at each place) so that the
// compiler can work in 16-bit lanes. A routine reads only the source samples
// its kernels use, rows and columns -2..+10 around the block at most.
#include "dsp/qpel.h"

#include <cstddef>

#include "common/int_math.h"
#include "dsp/cpu.h"

namespace zuldec {
namespace {

// Phase 0 copies; phase 1 taps offsets -2..+2 with -1 -2 96 42 -7 (sum 128);
// phase 2 taps -1..+2 with -1 5 5 -1 (sum 8); phase 3 is phase 1 mirrored
// about the half-sample position, offsets -1..+3 with -7 42 96 -2 -1.
//
// The quarter kernels are applied as sixteen times a coarse part plus a fine
// part, each weight w = 16 q + r:
//   (V + 2^(s-1)) >> s == (Q + (R >> 4) + 2^(s-5)) >> (s-4)
// for V = 16 Q + R, since the rounding term is a multiple of 16 and flooring
// R / 16 first loses nothing that the outer floor keeps. Q and R then stay
// within 16 bits where V does not.
struct quarter_kernel {
    int first;     // offset of the first tap
    int coarse[5]; // q of each weight
    int fine[5];   // r of each weight
};

constexpr quarter_kernel quarter[4] = {
    {},
    {-2, {0, 0, 6, 2, 0}, {-1, -2, 0, 10, -7}},
    {},
    {-1, {0, 2, 6, 0, 0}, {-7, 10, 0, -2, -1}},
};

constexpr int half_first = -1;
constexpr int half_taps[4] = {-1, 5, 5, -1};

// Coarse and fine parts of the quarter kernel of phase Phase over x[t * step]
// (tap order). For samples they lie within 0..2040 and -2550..2550; for
// half-phase sums (-510..2550) within -4080..20400 and -30600..30600. The
// half kernel applied to either part keeps the same bounds as for a quarter
// kernel over half sums.
template <int Phase, typename T>
inline void quarter_split(const T *x, ptrdiff_t step, int &coarse, int &fine) {
    constexpr quarter_kernel k = quarter[Phase];
    coarse = 0;
    fine = 0;
    for (int t = 0; t < 5; ++t) {
        coarse += k.coarse[t] * x[t * step];
        fine += k.fine[t] * x[t * step];
    }
}

// (16 coarse + fine + 2^(Shift-1)) >> Shift, computed within 16 bits.
template <int Shift> inline int quarter_join(int coarse, int fine) {
    constexpr int round = 1 << (Shift - 5);
    const auto fine16 = static_cast<int16_t>(fine);
    return static_cast<int16_t>(coarse + (fine16 >> 4) + round) >> (Shift - 4);
}

// Half kernel over x[t * step], unrounded: -510..2550 for samples.
template <typename T> inline int half_apply(const T *x, ptrdiff_t step) {
    int acc = 0;
    for (int t = 0; t < 4; ++t) acc += half_taps[t] * x[t * step];
    return acc;
}

// step between the rows of a block of intermediate sums
constexpr ptrdiff_t row8 = 8;

inline int16_t clip16(int v) { return static_cast<int16_t>(clip255(v)); }

// Clipped prediction of the block into p[row][column].
template <int X, int Y>
inline void predict_block(const uint8_t *__restrict s, ptrdiff_t stride,
                          int16_t (&__restrict p)[8][8]) {
    if constexpr (X == 0 && Y == 0) {
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) p[i][j] = s[i * stride + j];
        }
    } else if constexpr (X + Y == 2 && (X == 0 || Y == 0)) {
        // the half phase alone, along the row or down the column
        const ptrdiff_t step = X == 0 ? stride : 1;
        for (int i = 0; i < 8; ++i) {
            const uint8_t *first = s + i * stride + half_first * step;
            for (int j = 0; j < 8; ++j) {
                int acc = 4;
                for (int t = 0; t < 4; ++t) acc += half_taps[t] * first[t * step + j];
                p[i][j] = clip16(static_cast<int16_t>(acc >> 3));
            }
        }
    } else if constexpr (X == 0 || Y == 0) {
        // a quarter phase alone
        constexpr int phase = X + Y;
        const ptrdiff_t step = X == 0 ? stride : 1;
        for (int i = 0; i < 8; ++i) {
            const uint8_t *first = s + i * stride + quarter[phase].first * step;
            for (int j = 0; j < 8; ++j) {
                int coarse, fine;
                quarter_split<phase>(first + j, step, coarse, fine);
                p[i][j] = clip16(quarter_join<7>(coarse, fine));
            }
        }
    } else if constexpr (X == 2) {
        // horizontal half sums of every row the vertical kernel reads, then
        // the vertical kernel over them: /64 for the half, /1024 for a quarter
        constexpr int first_row = Y == 2 ? half_first : quarter[Y].first;
        constexpr int rows = Y == 2 ? 11 : 12;
        int16_t h[rows][8];
        for (int r = 0; r < rows; ++r) {
            const uint8_t *row = s + (first_row + r) * stride + half_first;
            for (int j = 0; j < 8; ++j) h[r][j] = static_cast<int16_t>(half_apply(row + j, 1));
        }
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                if constexpr (Y == 2) {
                    // 4x4 half product within -10200..26520
                    const auto t = static_cast<int16_t>(half_apply(&h[i][j], row8));
                    p[i][j] = clip16(static_cast<int16_t>(t + 32) >> 6);
                } else {
                    int coarse, fine;
                    quarter_split<Y>(&h[i][j], row8, coarse, fine);
                    p[i][j] = clip16(quarter_join<10>(coarse, fine));
                }
            }
        }
    } else if constexpr (Y == 2) {
        // horizontal quarter kernel split into its two parts on every row
        // the vertical half kernel reads, then the half kernel over each
        // (one pass per part, so that each pass vectorises)
        int16_t hc[11][8], hf[11][8];
        const uint8_t *top = s + half_first * stride + quarter[X].first;
        for (int r = 0; r < 11; ++r) {
            for (int j = 0; j < 8; ++j) {
                int coarse, fine;
                quarter_split<X>(top + r * stride + j, 1, coarse, fine);
                hc[r][j] = static_cast<int16_t>(coarse);
            }
        }
        for (int r = 0; r < 11; ++r) {
            for (int j = 0; j < 8; ++j) {
                int coarse, fine;
                quarter_split<X>(top + r * stride + j, 1, coarse, fine);
                hf[r][j] = static_cast<int16_t>(fine);
            }
        }
        for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
                p[i][j] = clip16(
                    quarter_join<10>(half_apply(&hc[i][j], row8), half_apply(&hf[i][j], row8)));
            }
        }
    } else {
        // two quarter phases: (64 A + T + 64) >> 7 with T the 4x4 half product
        // (-10200..26520) and A the integer sample nearest to the output,
        // taken as (32 A + ((T + 64) >> 1)) >> 6, equal for every T and
        // within 16 bits
        int16_t h[11][8];
        for (int r = 0; r < 11; ++r) {
            const uint8_t *row = s + (half_first + r) * stride + half_first;
            for (int j = 0; j < 8; ++j) h[r][j] = static_cast<int16_t>(half_apply(row + j, 1));
        }
        for (int i = 0; i < 8; ++i) {
            const uint8_t *a = s + (i + (Y == 3 ? 1 : 0)) * stride + (X == 3 ? 1 : 0);
            for (int j = 0; j < 8; ++j) {
                const auto t = static_cast<int16_t>(half_apply(&h[i][j], row8));
                const auto half_t = static_cast<int16_t>(static_cast<int16_t>(t + 64) >> 1);
                p[i][j] = clip16(static_cast<int16_t>(32 * a[j] + half_t) >> 6);
            }
        }
    }
}

template <int X, int Y>
void qpel8_add(uint8_t *__restrict dst, const uint8_t *__restrict src,
               const int16_t *__restrict res, int dst_stride, int src_stride, int res_stride) {
    int16_t p[8][8];
    predict_block<X, Y>(src, src_stride, p);
    for (int i = 0; i < 8; ++i) {
        uint8_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        const int16_t *r = res + static_cast<ptrdiff_t>(i) * res_stride;
        for (int j = 0; j < 8; ++j) {
            // limiting the residual to -255..255 changes no clipped sum with a
            // prediction 0..255 and keeps the sum in 16 bits
            const auto sum = static_cast<int16_t>(p[i][j] + clamp_int(r[j], -255, 255));
            d[j] = static_cast<uint8_t>(clip255(sum));
        }
    }
}

template <int X, int Y>
void qpel8_pred16(int16_t *__restrict dst, const uint8_t *__restrict src, int dst_stride,
                  int src_stride) {
    int16_t p[8][8];
    predict_block<X, Y>(src, src_stride, p);
    for (int i = 0; i < 8; ++i) {
        int16_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        for (int j = 0; j < 8; ++j) d[j] = p[i][j];
    }
}

template <int X, int Y>
void put8(uint8_t *__restrict dst, const uint8_t *__restrict src, int dst_stride, int src_stride) {
    int16_t p[8][8];
    predict_block<X, Y>(src, src_stride, p);
    for (int i = 0; i < 8; ++i) {
        uint8_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        for (int j = 0; j < 8; ++j) d[j] = static_cast<uint8_t>(p[i][j]);
    }
}

template <int X, int Y>
void put8x2(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
            int dst_stride, int src_stride) {
    put8<X, Y>(dst_a, src_a, dst_stride, src_stride);
    put8<X, Y>(dst_b, src_b, dst_stride, src_stride);
}

template <int X, int Y>
void put16(uint8_t *__restrict dst, const uint8_t *__restrict src, int dst_stride, int src_stride) {
    for (int t = 0; t < 4; ++t) {
        const ptrdiff_t row = 8 * (t >> 1), col = 8 * (t & 1);
        put8<X, Y>(dst + row * dst_stride + col, src + row * src_stride + col, dst_stride,
                   src_stride);
    }
}

// the second prediction of a bi-prediction: dst = (dst + prediction + 1) >> 1
template <int X, int Y>
void avg8(uint8_t *__restrict dst, const uint8_t *__restrict src, int dst_stride, int src_stride) {
    int16_t p[8][8];
    predict_block<X, Y>(src, src_stride, p);
    for (int i = 0; i < 8; ++i) {
        uint8_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        for (int j = 0; j < 8; ++j) d[j] = static_cast<uint8_t>((d[j] + p[i][j] + 1) >> 1);
    }
}

template <int X, int Y>
void avg8x2(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
            int dst_stride, int src_stride) {
    avg8<X, Y>(dst_a, src_a, dst_stride, src_stride);
    avg8<X, Y>(dst_b, src_b, dst_stride, src_stride);
}

template <int X, int Y>
void avg16(uint8_t *__restrict dst, const uint8_t *__restrict src, int dst_stride, int src_stride) {
    for (int t = 0; t < 4; ++t) {
        const ptrdiff_t row = 8 * (t >> 1), col = 8 * (t & 1);
        avg8<X, Y>(dst + row * dst_stride + col, src + row * src_stride + col, dst_stride,
                   src_stride);
    }
}

template <int Size>
void avg_bytes(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
               int b_stride) {
    for (int i = 0; i < Size; ++i) {
        uint8_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        const uint8_t *pa = a + static_cast<ptrdiff_t>(i) * a_stride;
        const uint8_t *pb = b + static_cast<ptrdiff_t>(i) * b_stride;
        for (int j = 0; j < Size; ++j) d[j] = static_cast<uint8_t>((pa[j] + pb[j] + 1) >> 1);
    }
}

} // namespace

const phase_table<mc_put_fn> mc_put16_ref =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return put16<x.value, y.value>; });

const phase_table<mc_put8x2_fn> mc_put8x2_ref =
    make_phase_table<mc_put8x2_fn>([](auto x, auto y) { return put8x2<x.value, y.value>; });

const phase_table<mc_put_fn> mc_put8_ref =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return put8<x.value, y.value>; });

const phase_table<mc_put_fn> mc_avg16_ref =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return avg16<x.value, y.value>; });

const phase_table<mc_put8x2_fn> mc_avg8x2_ref =
    make_phase_table<mc_put8x2_fn>([](auto x, auto y) { return avg8x2<x.value, y.value>; });

const phase_table<mc_put_fn> mc_avg8_ref =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return avg8<x.value, y.value>; });

void avg16_ref(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
               int b_stride) {
    avg_bytes<16>(dst, a, b, dst_stride, a_stride, b_stride);
}

void avg8_ref(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
              int b_stride) {
    avg_bytes<8>(dst, a, b, dst_stride, a_stride, b_stride);
}

void add_residual8_ref(uint8_t *dst, const int16_t *res, int dst_stride) {
    for (int i = 0; i < 8; ++i) {
        uint8_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        for (int j = 0; j < 8; ++j) d[j] = static_cast<uint8_t>(clip255(d[j] + res[8 * i + j]));
    }
}

// index 4 * y_phase + x_phase
const phase_table<qpel8_add_fn> qpel8_add_ref =
    make_phase_table<qpel8_add_fn>([](auto x, auto y) { return qpel8_add<x.value, y.value>; });

const phase_table<qpel8_pred16_fn> qpel8_pred16_ref = make_phase_table<qpel8_pred16_fn>(
    [](auto x, auto y) { return qpel8_pred16<x.value, y.value>; });

void mc_block_add_ref(const dsp_table &dsp, uint8_t *dst, const uint8_t *ref, const int16_t *res,
                      int mvx, int mvy, int dst_stride, int ref_stride, int res_stride, int width,
                      int height) {
    // integer part by arithmetic shift (towards minus infinity), phase from
    // the low two bits: -1 is one sample back at phase 3
    const uint8_t *src = ref + (mvx >> 2) + static_cast<ptrdiff_t>(mvy >> 2) * ref_stride;
    const qpel8_add_fn add = dsp.qpel8_add[4 * (mvy & 3) + (mvx & 3)];
    if (height > 0) {
        const int tile_rows = ((height - 1) >> 3) + 1;
        for (int t = 0; t < tile_rows; ++t) {
            const ptrdiff_t row = 8 * static_cast<ptrdiff_t>(t);
            uint8_t *d = dst + row * dst_stride;
            const uint8_t *s = src + row * ref_stride;
            const int16_t *r = res + row * res_stride;
            for (int c = 0; c < width; c += 8) {
                add(d + c, s + c, r + c, dst_stride, ref_stride, res_stride);
            }
        }
    }
    dsp.clear_mmx_state();
}

// Interpolation, averaging and residual addition of motion compensation.
// mc_block_add stays the portable dispatcher (it only chooses among the other
// entries), and no routine leaves processor state to reset.
void fill_mc_entries(dsp_table &t, unsigned features) {
    for (int i = 0; i < 16; ++i) {
        t.qpel8_add[i] = qpel8_add_ref[i];
        t.qpel8_pred16[i] = qpel8_pred16_ref[i];
        t.mc_put16[i] = mc_put16_ref[i];
        t.mc_put8[i] = mc_put8_ref[i];
        t.mc_put8x2[i] = mc_put8x2_ref[i];
        t.mc_avg16[i] = mc_avg16_ref[i];
        t.mc_avg8[i] = mc_avg8_ref[i];
        t.mc_avg8x2[i] = mc_avg8x2_ref[i];
    }
    t.mc_block_add = mc_block_add_ref;
    t.avg_pred16_add8 = avg_pred16_add8_ref;
    t.clear_mmx_state = clear_mmx_state_none;
    t.avg16 = avg16_ref;
    t.avg8 = avg8_ref;
    t.add_residual8 = add_residual8_ref;

    if (!(features & cpu_sse2)) return;
#if defined(ZULDEC_HAVE_SSE2)
    for (int i = 0; i < 16; ++i) {
        t.qpel8_add[i] = qpel8_add_sse2[i];
        t.qpel8_pred16[i] = qpel8_pred16_sse2[i];
        t.mc_put16[i] = mc_put16_sse2[i];
        t.mc_put8[i] = mc_put8_sse2[i];
        t.mc_put8x2[i] = mc_put8x2_sse2[i];
        t.mc_avg16[i] = mc_avg16_sse2[i];
        t.mc_avg8[i] = mc_avg8_sse2[i];
        t.mc_avg8x2[i] = mc_avg8x2_sse2[i];
    }
    t.avg_pred16_add8 = avg_pred16_add8_sse2;
    t.avg16 = avg16_sse2;
    t.avg8 = avg8_sse2;
    t.add_residual8 = add_residual8_sse2;
#endif

    if (!(features & cpu_avx2)) return;
#if defined(ZULDEC_HAVE_AVX2)
    for (int i = 0; i < 16; ++i) {
        t.mc_put16[i] = mc_put16_avx2[i];
        t.mc_put8[i] = mc_put8_avx2[i];
        t.mc_put8x2[i] = mc_put8x2_avx2[i];
        t.mc_avg16[i] = mc_avg16_avx2[i];
        t.mc_avg8[i] = mc_avg8_avx2[i];
        t.mc_avg8x2[i] = mc_avg8x2_avx2[i];
    }
#endif
}

} // namespace zuldec
