// Quarter-sample interpolation of 8x8 blocks in SSE2 registers, one routine per
// phase pair, with the results of the portable routines.
//
// A register holds one output row as eight 16-bit lanes. Every pair works in
// 16-bit lanes throughout but the horizontal quarter phases, alone or with the
// vertical half phase, which sum in 32-bit lanes (see quarter_h). Additions,
// subtractions and the low-half multiply are exact modulo 2^16, so a sum built
// from them is exact wherever its true value is known to lie within 16 bits,
// whatever its partial sums do; each place below gives the range it relies on.
// - A half-phase sum of samples lies in -510..2550 and the product of two
//   half kernels in -10200..26520: both are signed 16-bit values.
// - A vertical quarter kernel alone and the odd pairs have sums that span less
//   than 2^16 but reach above 32767. A bias that is a multiple of the divisor
//   lifts the rounded sum into 0..65535, where the unsigned shift floors it
//   exactly; the bias divided by the divisor then comes off with unsigned
//   saturation, which is also the clip at 0.
// - A vertical quarter kernel over half-phase sums (up to about 357,000) is
//   split into a coarse and a fine part, each weight w = 16 q + r, as the
//   portable routines do: (V + 2^(s-1)) >> s == (Q + (R >> 4) + 2^(s-5)) >>
//   (s-4) for V = 16 Q + R, because the rounding term is a multiple of 16 and
//   flooring R / 16 first loses nothing that the outer floor keeps.
// Each prediction is clipped to 0..255, and then has its residual added with
// signed saturation before the unsigned pack clips again: saturation only
// touches sums outside -32768..32767, which clip to 0 or 255 either way, so the
// result is exact for any 16-bit residual.
//
// Source rows are read unaligned, with 8-byte loads starting at columns -2..+3
// (reaching column +10) or 16-byte loads starting at column -2 or -1 (reaching
// column +13 or +14), and only from the rows -2..+10 around the block. Residual
// rows and rows of the 16-bit prediction buffer are 16-byte aligned; both
// strides are honoured.
#if defined(ZULDEC_HAVE_SSE2)

#include <emmintrin.h>

#include <cstddef>

#include "dsp/qpel.h"

namespace zuldec {
namespace {

using vec = __m128i;

inline vec load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const vec *>(p)); }

// low eight bytes as 16-bit lanes
inline vec widen(vec bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
// the eight samples from p on as 16-bit lanes
inline vec samples8(const uint8_t *p) { return widen(load8(p)); }

inline vec add(vec a, vec b) { return _mm_add_epi16(a, b); }
inline vec sub(vec a, vec b) { return _mm_sub_epi16(a, b); }
template <int W> inline vec mul(vec a) { return _mm_mullo_epi16(a, _mm_set1_epi16(W)); }

// -a + 5 b + 5 c - d
inline vec half_sum(vec a, vec b, vec c, vec d) { return sub(mul<5>(add(b, c)), add(a, d)); }

inline vec clip_u8(vec v) {
    return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(255)), _mm_setzero_si128());
}

// (v + 2^(Shift-1)) >> Shift, clipped at 0, for a v whose true value lies in
// -Bias..65535-Bias-2^(Shift-1), with Bias a multiple of 2^Shift: v + Bias +
// 2^(Shift-1) is then the true value as an unsigned lane, the shift floors it,
// and Bias >> Shift comes off with saturation at 0. What is left is at most
// 65535 >> Shift (below 32768 for Shift >= 1); the clip at 255 is the caller's.
template <int Shift, int Bias> inline vec round_biased(vec v) {
    static_assert(Bias % (1 << Shift) == 0 && Shift >= 1);
    const vec lifted = add(v, _mm_set1_epi16(static_cast<short>(Bias + (1 << (Shift - 1)))));
    return _mm_subs_epu16(_mm_srli_epi16(lifted, Shift),
                          _mm_set1_epi16(static_cast<short>(Bias >> Shift)));
}

// Quarter kernels over the five values under their taps, in tap order: phase 1
// weighs -1 -2 96 42 -7 (taps from offset -2), phase 3 -7 42 96 -2 -1 (from
// offset -1).
template <int Phase> struct quarter_kernel;
template <> struct quarter_kernel<1> {
    static constexpr int first = -2;
    // whole kernel, exact modulo 2^16
    static vec full(vec a, vec b, vec c, vec d, vec e) {
        return sub(add(mul<96>(c), mul<42>(d)), add(add(a, add(b, b)), mul<7>(e)));
    }
    // 16 q part and r part: 96 = 16 * 6, 42 = 16 * 2 + 10
    static vec coarse(vec, vec, vec c, vec d, vec) { return add(mul<6>(c), add(d, d)); }
    static vec fine(vec a, vec b, vec, vec d, vec e) {
        return sub(mul<10>(d), add(add(a, add(b, b)), mul<7>(e)));
    }
};
template <> struct quarter_kernel<3> {
    static constexpr int first = -1;
    static vec full(vec a, vec b, vec c, vec d, vec e) {
        return sub(add(mul<42>(b), mul<96>(c)), add(add(e, add(d, d)), mul<7>(a)));
    }
    static vec coarse(vec, vec b, vec c, vec, vec) { return add(add(b, b), mul<6>(c)); }
    static vec fine(vec a, vec b, vec, vec d, vec e) {
        return sub(mul<10>(b), add(add(e, add(d, d)), mul<7>(a)));
    }
};

// A vertical quarter kernel alone over samples: the sum lies in -2550..35190 (the
// negative weights add up to -10, the positive ones to 138), so with the
// rounding term it lies in -2486..35254, and a bias of 20 * 128 lifts it into
// 74..37814.
template <int Phase> inline vec quarter_samples(const vec (&x)[5]) {
    return round_biased<7, 20 * 128>(quarter_kernel<Phase>::full(x[0], x[1], x[2], x[3], x[4]));
}

// (16 Q + R + 512) >> 10 for Q in -4080..20400 and R in -30600..30600: Q + (R
// >> 4) + 32 lies in -5961..22344, a signed 16-bit value.
inline vec join10(vec coarse, vec fine) {
    const vec sum = add(add(coarse, _mm_srai_epi16(fine, 4)), _mm_set1_epi16(32));
    return _mm_srai_epi16(sum, 6);
}

// Horizontal half-phase sums of the row at p (columns 0..7, -510..2550) from
// the samples at columns -1..+2 on.
inline vec half_h(const uint8_t *p) {
    return half_sum(samples8(p - 1), samples8(p), samples8(p + 1), samples8(p + 2));
}

// The horizontal quarter phases, alone and with the vertical half phase, sum
// in 32-bit lanes through the 16 x 16 -> 32 bit multiply-add, which adds the
// products of two adjacent lanes: the lanes pair two adjacent columns, and the
// even and the odd output columns take the same pairs with differently placed
// weights. In 16-bit lanes the five shifted copies of each row cost as much as
// the multiply-adds save. The largest sums are about 357,000, for a quarter
// kernel over half-phase sums; packing a rounded sum (within -94..349) to 16
// bits with saturation changes nothing.
inline vec load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }

// bytes from byte N on, as 16-bit lanes
template <int N> inline vec widen_from(vec bytes) { return widen(_mm_srli_si128(bytes, N)); }

// Weight pair for the multiply-add: A on the even 16-bit lane, B on the odd one.
constexpr int pack_pair(int a, int b) {
    return static_cast<int>((static_cast<unsigned>(b) << 16) |
                            (static_cast<unsigned>(a) & 0xffffu));
}
template <int A, int B> inline vec pair() { return _mm_set1_epi32(pack_pair(A, B)); }

// (v + 2^(Shift-1)) >> Shift in 32-bit lanes
template <int Shift> inline vec round32(vec v) {
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (Shift - 1))), Shift);
}

// The weights of the quarter kernels in tap order.
template <int Phase> struct quarter_weights;
template <> struct quarter_weights<1> { static constexpr int w[5] = {-1, -2, 96, 42, -7}; };
template <> struct quarter_weights<3> { static constexpr int w[5] = {-7, 42, 96, -2, -1}; };

// Horizontal quarter kernel of Phase for one row, from the 16-bit values at
// columns first+0..7, first+2..9 and first+4..11. Even output columns take
// whole lane pairs (w0 w1)(w2 w3)(w4 0); odd ones the same pairs as
// (0 w0)(w1 w2)(w3 w4).
template <int Phase, int Shift> inline vec quarter_h(vec from0, vec from2, vec from4) {
    using k = quarter_weights<Phase>;
    const vec even = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(from0, pair<k::w[0], k::w[1]>()),
                                                 _mm_madd_epi16(from2, pair<k::w[2], k::w[3]>())),
                                   _mm_madd_epi16(from4, pair<k::w[4], 0>()));
    const vec odd = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(from0, pair<0, k::w[0]>()),
                                                _mm_madd_epi16(from2, pair<k::w[1], k::w[2]>())),
                                  _mm_madd_epi16(from4, pair<k::w[3], k::w[4]>()));
    const vec e = round32<Shift>(even);
    const vec o = round32<Shift>(odd);
    return _mm_packs_epi32(_mm_unpacklo_epi32(e, o), _mm_unpackhi_epi32(e, o));
}

// Prediction of each row of an 8-wide block of Rows rows before its clip to
// 0..255 (signed 16-bit lanes), handed to out(row, lanes), which clips.
template <int X, int Y, int Rows, class Out>
[[gnu::always_inline]] inline void predict(const uint8_t *s, ptrdiff_t stride, Out out) {
    if constexpr (X == 0 && Y == 0) {
        for (int i = 0; i < Rows; ++i) out(i, samples8(s + i * stride));
    } else if constexpr (X == 2 && Y == 0) {
        // half sums -510..2550, rounded -63..319
        for (int i = 0; i < Rows; ++i) {
            const vec h = half_h(s + i * stride);
            out(i, _mm_srai_epi16(add(h, _mm_set1_epi16(4)), 3));
        }
    } else if constexpr (X == 0 && Y == 2) {
        vec rows[Rows + 3]; // rows -1..Rows+1
        for (int r = 0; r < Rows + 3; ++r) rows[r] = samples8(s + (r - 1) * stride);
        for (int i = 0; i < Rows; ++i) {
            const vec h = half_sum(rows[i], rows[i + 1], rows[i + 2], rows[i + 3]);
            out(i, _mm_srai_epi16(add(h, _mm_set1_epi16(4)), 3));
        }
    } else if constexpr (X == 2 && Y == 2) {
        // the product of the half kernels lies in -10200..26520; plus 32 it
        // still fits
        vec h[Rows + 3]; // rows -1..Rows+1
        for (int r = 0; r < Rows + 3; ++r) h[r] = half_h(s + (r - 1) * stride);
        for (int i = 0; i < Rows; ++i) {
            const vec t = half_sum(h[i], h[i + 1], h[i + 2], h[i + 3]);
            out(i, _mm_srai_epi16(add(t, _mm_set1_epi16(32)), 6));
        }
    } else if constexpr (X == 0) {
        constexpr int first = quarter_kernel<Y>::first;
        vec rows[Rows + 4]; // rows first..first+Rows+3
        for (int r = 0; r < Rows + 4; ++r) rows[r] = samples8(s + (first + r) * stride);
        for (int i = 0; i < Rows; ++i) {
            const vec x[5] = {rows[i], rows[i + 1], rows[i + 2], rows[i + 3], rows[i + 4]};
            out(i, quarter_samples<Y>(x));
        }
    } else if constexpr (Y == 0) {
        constexpr int first = quarter_kernel<X>::first;
        for (int i = 0; i < Rows; ++i) {
            const vec l = load16(s + i * stride + first);
            out(i, quarter_h<X, 7>(widen(l), widen_from<2>(l), widen_from<4>(l)));
        }
    } else if constexpr (X == 2) {
        // Half sums h along every row the vertical quarter kernel reaches
        // (-510..2550), then its two parts down the columns: the coarse
        // weights are positive and add up to 8, so that part lies in
        // -4080..20400; the fine ones add up to 10 and -10, so that part lies
        // in -30600..30600.
        using k = quarter_kernel<Y>;
        vec h[Rows + 4]; // rows first..first+Rows+3
        for (int r = 0; r < Rows + 4; ++r) h[r] = half_h(s + (k::first + r) * stride);
        for (int i = 0; i < Rows; ++i) {
            const vec coarse = k::coarse(h[i], h[i + 1], h[i + 2], h[i + 3], h[i + 4]);
            const vec fine = k::fine(h[i], h[i + 1], h[i + 2], h[i + 3], h[i + 4]);
            out(i, join10(coarse, fine));
        }
    } else if constexpr (Y == 2) {
        // vertical half sums of the 16 columns first..first+15, then the
        // horizontal quarter kernel over them
        constexpr int first = quarter_kernel<X>::first;
        const vec zero = _mm_setzero_si128();
        vec lo[Rows + 3], hi[Rows + 3]; // rows -1..Rows+1, columns first+0..7 and first+8..15
        for (int r = 0; r < Rows + 3; ++r) {
            const vec l = load16(s + (r - 1) * stride + first);
            lo[r] = _mm_unpacklo_epi8(l, zero);
            hi[r] = _mm_unpackhi_epi8(l, zero);
        }
        for (int i = 0; i < Rows; ++i) {
            const vec vlo = half_sum(lo[i], lo[i + 1], lo[i + 2], lo[i + 3]);
            const vec vhi = half_sum(hi[i], hi[i + 1], hi[i + 2], hi[i + 3]);
            const vec from2 = _mm_or_si128(_mm_srli_si128(vlo, 4), _mm_slli_si128(vhi, 12));
            const vec from4 =
                _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(vlo), _mm_castsi128_pd(vhi), 1));
            out(i, quarter_h<X, 10>(vlo, from2, from4));
        }
    } else {
        // Two quarter phases: (64 A + T + 64) >> 7 with T the product of the
        // half kernels (-10200..26520) and A the integer sample nearest to the
        // output position (0..255). 64 A + T + 64 lies in -10136..42904, and
        // a bias of 80 * 128 lifts it into 104..53144.
        vec h[Rows + 3]; // rows -1..Rows+1
        for (int r = 0; r < Rows + 3; ++r) h[r] = half_h(s + (r - 1) * stride);
        const ptrdiff_t nearest = (Y == 3 ? stride : 0) + (X == 3 ? 1 : 0);
        for (int i = 0; i < Rows; ++i) {
            const vec a = samples8(s + i * stride + nearest);
            const vec t = half_sum(h[i], h[i + 1], h[i + 2], h[i + 3]);
            out(i, round_biased<7, 80 * 128>(add(t, _mm_slli_epi16(a, 6))));
        }
    }
}

// Clipped prediction plus residual, clipped again and stored as bytes.
struct add_rows {
    uint8_t *dst;
    const int16_t *res;
    ptrdiff_t dst_stride;
    ptrdiff_t res_stride;

    void operator()(int i, vec pred) const {
        const vec r = _mm_load_si128(reinterpret_cast<const vec *>(res + i * res_stride));
        const vec sum = _mm_adds_epi16(clip_u8(pred), r);
        _mm_storel_epi64(reinterpret_cast<vec *>(dst + i * dst_stride), _mm_packus_epi16(sum, sum));
    }
};

// Clipped prediction stored as eight int16 values.
struct pred16_rows {
    int16_t *dst;
    ptrdiff_t dst_stride;

    void operator()(int i, vec pred) const {
        _mm_store_si128(reinterpret_cast<vec *>(dst + i * dst_stride), clip_u8(pred));
    }
};

// Prediction stored as bytes: the unsigned pack is the clip.
struct put_rows {
    uint8_t *dst;
    ptrdiff_t dst_stride;

    void operator()(int i, vec pred) const {
        _mm_storel_epi64(reinterpret_cast<vec *>(dst + i * dst_stride),
                         _mm_packus_epi16(pred, pred));
    }
};

// Prediction averaged into the bytes already at the destination: the unsigned
// rounding average is (dst + prediction + 1) >> 1 exactly.
struct avg_rows {
    uint8_t *dst;
    ptrdiff_t dst_stride;

    void operator()(int i, vec pred) const {
        uint8_t *d = dst + i * dst_stride;
        const vec bytes = _mm_avg_epu8(_mm_packus_epi16(pred, pred), load8(d));
        _mm_storel_epi64(reinterpret_cast<vec *>(d), bytes);
    }
};

template <int X, int Y>
void qpel8_add(uint8_t *dst, const uint8_t *src, const int16_t *res, int dst_stride, int src_stride,
               int res_stride) {
    predict<X, Y, 8>(src, src_stride, add_rows{dst, res, dst_stride, res_stride});
}

template <int X, int Y>
void qpel8_pred16(int16_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    predict<X, Y, 8>(src, src_stride, pred16_rows{dst, dst_stride});
}

template <int X, int Y>
void put8(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    predict<X, Y, 8>(src, src_stride, put_rows{dst, dst_stride});
}

// two 8-wide columns of 16 rows: each column loads its rows once
template <int X, int Y>
void put8x2(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
            int dst_stride, int src_stride) {
    put8<X, Y>(dst_a, src_a, dst_stride, src_stride);
    put8<X, Y>(dst_b, src_b, dst_stride, src_stride);
}

template <int X, int Y>
void put16(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    if constexpr (X == 0 && Y == 0) {
        for (int i = 0; i < 16; ++i)
            _mm_storeu_si128(reinterpret_cast<vec *>(dst + static_cast<ptrdiff_t>(i) * dst_stride),
                             load16(src + static_cast<ptrdiff_t>(i) * src_stride));
    } else {
        predict<X, Y, 16>(src, src_stride, put_rows{dst, dst_stride});
        predict<X, Y, 16>(src + 8, src_stride, put_rows{dst + 8, dst_stride});
    }
}

template <int X, int Y>
void avg8(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    predict<X, Y, 8>(src, src_stride, avg_rows{dst, dst_stride});
}

template <int X, int Y>
void avg8x2(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
            int dst_stride, int src_stride) {
    avg8<X, Y>(dst_a, src_a, dst_stride, src_stride);
    avg8<X, Y>(dst_b, src_b, dst_stride, src_stride);
}

template <int X, int Y>
void avg16(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    if constexpr (X == 0 && Y == 0) {
        for (ptrdiff_t i = 0; i < 16; ++i) {
            uint8_t *d = dst + i * dst_stride;
            const vec v = _mm_avg_epu8(load16(src + i * src_stride), load16(d));
            _mm_storeu_si128(reinterpret_cast<vec *>(d), v);
        }
    } else {
        predict<X, Y, 16>(src, src_stride, avg_rows{dst, dst_stride});
        predict<X, Y, 16>(src + 8, src_stride, avg_rows{dst + 8, dst_stride});
    }
}

} // namespace

const phase_table<mc_put_fn> mc_avg16_sse2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return avg16<x.value, y.value>; });

const phase_table<mc_put8x2_fn> mc_avg8x2_sse2 =
    make_phase_table<mc_put8x2_fn>([](auto x, auto y) { return avg8x2<x.value, y.value>; });

const phase_table<mc_put_fn> mc_avg8_sse2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return avg8<x.value, y.value>; });

// index 4 * y_phase + x_phase
const phase_table<qpel8_add_fn> qpel8_add_sse2 =
    make_phase_table<qpel8_add_fn>([](auto x, auto y) { return qpel8_add<x.value, y.value>; });

const phase_table<mc_put_fn> mc_put16_sse2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return put16<x.value, y.value>; });

const phase_table<mc_put8x2_fn> mc_put8x2_sse2 =
    make_phase_table<mc_put8x2_fn>([](auto x, auto y) { return put8x2<x.value, y.value>; });

const phase_table<mc_put_fn> mc_put8_sse2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return put8<x.value, y.value>; });

const phase_table<qpel8_pred16_fn> qpel8_pred16_sse2 = make_phase_table<qpel8_pred16_fn>(
    [](auto x, auto y) { return qpel8_pred16<x.value, y.value>; });

} // namespace zuldec

#endif // ZULDEC_HAVE_SSE2
