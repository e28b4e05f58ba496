// Quarter-sample interpolation of 8x8 blocks in SSE2 registers, one routine per
// phase pair, with the results of the portable routines.
//
// A register holds one output row as eight 16-bit lanes. The copy and the half
// phases work in 16-bit lanes throughout: a half-phase sum of samples lies in
// -510..2550 and the product of two half kernels in -10200..26520. Every pair
// with a quarter phase accumulates in 32-bit lanes through the 16 x 16 -> 32
// bit multiply-add, which sums the products of adjacent lanes: vertically the
// lanes of two rows are interleaved so that each 32-bit lane holds one column
// of two rows; horizontally the lanes pair two adjacent columns, and the even
// and the odd output columns take the same pairs with differently placed
// weights. The largest sums are about 357,000, for a quarter kernel over
// half-phase sums. Each prediction is rounded once, clipped to 0..255, and then
// has its residual added with signed saturation before the unsigned pack clips
// again: saturation only touches sums outside -32768..32767, which clip to 0 or
// 255 either way, so the result is exact for any 16-bit residual.
//
// Source rows are read unaligned, with 16-byte loads starting at column -2 or
// -1 (reaching column +13 or +14) or 8-byte loads at column 0, and only from
// the rows -2..+10 around the block. Residual rows and rows of the 16-bit
// prediction buffer are 16-byte aligned; both strides are honoured.
#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstddef>

#include "dsp/qpel.h"

namespace zuldec {
namespace {

using vec = __m128i;

inline vec load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }
inline vec load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const vec *>(p)); }

// low eight bytes as 16-bit lanes
inline vec widen(vec bytes) { return _mm_unpacklo_epi8(bytes, _mm_setzero_si128()); }
// bytes from byte N on, as 16-bit lanes
template <int N> inline vec widen_from(vec bytes) { return widen(_mm_srli_si128(bytes, N)); }

// Weight pair for the multiply-add: A on the even 16-bit lane, B on the odd one.
constexpr int pack_pair(int a, int b) {
    return static_cast<int>((static_cast<unsigned>(b) << 16) |
                            (static_cast<unsigned>(a) & 0xffffu));
}
template <int A, int B> inline vec pair() { return _mm_set1_epi32(pack_pair(A, B)); }

// -a + 5 b + 5 c - d in 16-bit lanes
inline vec half_sum(vec a, vec b, vec c, vec d) {
    return _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(b, c), _mm_set1_epi16(5)),
                         _mm_add_epi16(a, d));
}

// (v + 2^(Shift-1)) >> Shift in 16-bit lanes
template <int Shift> inline vec round16(vec v) {
    return _mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(1 << (Shift - 1))), Shift);
}
// (v + 2^(Shift-1)) >> Shift in 32-bit lanes
template <int Shift> inline vec round32(vec v) {
    return _mm_srai_epi32(_mm_add_epi32(v, _mm_set1_epi32(1 << (Shift - 1))), Shift);
}

inline vec clip_u8(vec v) {
    return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(255)), _mm_setzero_si128());
}

// One row of 8-bit samples widened, with the horizontal half kernel over it.
struct half_row {
    vec c0; // columns 0..7
    vec c1; // columns 1..8
    vec h;  // half-phase sums at columns 0..7, -510..2550
};

// from the 16 samples at columns -1..+14
inline half_row half_h(const uint8_t *row) {
    const vec l = load16(row - 1);
    half_row r;
    r.c0 = widen_from<1>(l);
    r.c1 = widen_from<2>(l);
    r.h = half_sum(widen(l), r.c0, r.c1, widen_from<3>(l));
    return r;
}

// Quarter kernels: taps from offset First, weights in tap order.
template <int Phase> struct quarter_kernel;
template <> struct quarter_kernel<1> {
    static constexpr int first = -2;
    static constexpr int w[5] = {-1, -2, 96, 42, -7};
};
template <> struct quarter_kernel<3> {
    static constexpr int first = -1;
    static constexpr int w[5] = {-7, 42, 96, -2, -1};
};

// Vertical quarter kernel of Phase over twelve rows of 16-bit values, rows
// first..first+11 of the kernel's reach; each output row rounded by Shift.
template <int Phase, int Shift, class Out>
[[gnu::always_inline]] inline void quarter_v(const vec (&rows)[12], Out out) {
    using k = quarter_kernel<Phase>;
    // lo[r], hi[r]: rows r and r+1 interleaved, columns 0..3 and 4..7
    vec lo[11], hi[11];
    for (int r = 0; r < 11; ++r) {
        lo[r] = _mm_unpacklo_epi16(rows[r], rows[r + 1]);
        hi[r] = _mm_unpackhi_epi16(rows[r], rows[r + 1]);
    }
    const vec w01 = pair<k::w[0], k::w[1]>();
    const vec w23 = pair<k::w[2], k::w[3]>();
    const vec w4 = pair<0, k::w[4]>(); // second row of the pair r+3, r+4
    for (int i = 0; i < 8; ++i) {
        const vec sum_lo =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(lo[i], w01), _mm_madd_epi16(lo[i + 2], w23)),
                          _mm_madd_epi16(lo[i + 3], w4));
        const vec sum_hi =
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(hi[i], w01), _mm_madd_epi16(hi[i + 2], w23)),
                          _mm_madd_epi16(hi[i + 3], w4));
        out(i, clip_u8(_mm_packs_epi32(round32<Shift>(sum_lo), round32<Shift>(sum_hi))));
    }
}

// Horizontal quarter kernel of Phase for one row, from the 16-bit values at
// columns first+0..7, first+2..9 and first+4..11. Even output columns take
// whole lane pairs (w0 w1)(w2 w3)(w4 0); odd ones the same pairs as
// (0 w0)(w1 w2)(w3 w4).
template <int Phase, int Shift> inline vec quarter_h(vec from0, vec from2, vec from4) {
    using k = quarter_kernel<Phase>;
    const vec even = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(from0, pair<k::w[0], k::w[1]>()),
                                                 _mm_madd_epi16(from2, pair<k::w[2], k::w[3]>())),
                                   _mm_madd_epi16(from4, pair<k::w[4], 0>()));
    const vec odd = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(from0, pair<0, k::w[0]>()),
                                                _mm_madd_epi16(from2, pair<k::w[1], k::w[2]>())),
                                  _mm_madd_epi16(from4, pair<k::w[3], k::w[4]>()));
    const vec e = round32<Shift>(even);
    const vec o = round32<Shift>(odd);
    return clip_u8(_mm_packs_epi32(_mm_unpacklo_epi32(e, o), _mm_unpackhi_epi32(e, o)));
}

// Clipped prediction of each row of the block, handed to out(row, lanes).
template <int X, int Y, class Out>
[[gnu::always_inline]] inline void predict(const uint8_t *s, ptrdiff_t stride, Out out) {
    if constexpr (X == 0 && Y == 0) {
        for (int i = 0; i < 8; ++i) out(i, widen(load8(s + i * stride)));
    } else if constexpr (X == 2 && Y == 0) {
        for (int i = 0; i < 8; ++i) out(i, clip_u8(round16<3>(half_h(s + i * stride).h)));
    } else if constexpr (X == 0 && Y == 2) {
        vec rows[11]; // rows -1..9
        for (int r = 0; r < 11; ++r) rows[r] = widen(load8(s + (r - 1) * stride));
        for (int i = 0; i < 8; ++i)
            out(i, clip_u8(round16<3>(half_sum(rows[i], rows[i + 1], rows[i + 2], rows[i + 3]))));
    } else if constexpr (X == 2 && Y == 2) {
        vec h[11]; // rows -1..9
        for (int r = 0; r < 11; ++r) h[r] = half_h(s + (r - 1) * stride).h;
        for (int i = 0; i < 8; ++i)
            out(i, clip_u8(round16<6>(half_sum(h[i], h[i + 1], h[i + 2], h[i + 3]))));
    } else if constexpr (X == 0) {
        constexpr int first = quarter_kernel<Y>::first;
        vec rows[12];
        for (int r = 0; r < 12; ++r) rows[r] = widen(load8(s + (first + r) * stride));
        quarter_v<Y, 7>(rows, out);
    } else if constexpr (Y == 0) {
        constexpr int first = quarter_kernel<X>::first;
        for (int i = 0; i < 8; ++i) {
            const vec l = load16(s + i * stride + first);
            out(i, quarter_h<X, 7>(widen(l), widen_from<2>(l), widen_from<4>(l)));
        }
    } else if constexpr (X == 2) {
        // half sums along every row the vertical quarter kernel reaches
        constexpr int first = quarter_kernel<Y>::first;
        vec h[12];
        for (int r = 0; r < 12; ++r) h[r] = half_h(s + (first + r) * stride).h;
        quarter_v<Y, 10>(h, out);
    } else if constexpr (Y == 2) {
        // vertical half sums of the 16 columns first..first+15, then the
        // horizontal quarter kernel over them
        constexpr int first = quarter_kernel<X>::first;
        const vec zero = _mm_setzero_si128();
        vec lo[11], hi[11]; // rows -1..9, columns first+0..7 and first+8..15
        for (int r = 0; r < 11; ++r) {
            const vec l = load16(s + (r - 1) * stride + first);
            lo[r] = _mm_unpacklo_epi8(l, zero);
            hi[r] = _mm_unpackhi_epi8(l, zero);
        }
        for (int i = 0; i < 8; ++i) {
            const vec vlo = half_sum(lo[i], lo[i + 1], lo[i + 2], lo[i + 3]);
            const vec vhi = half_sum(hi[i], hi[i + 1], hi[i + 2], hi[i + 3]);
            const vec from2 = _mm_or_si128(_mm_srli_si128(vlo, 4), _mm_slli_si128(vhi, 12));
            const vec from4 =
                _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(vlo), _mm_castsi128_pd(vhi), 1));
            out(i, quarter_h<X, 10>(vlo, from2, from4));
        }
    } else {
        // two quarter phases: (64 A + T + 64) >> 7, T the product of the half
        // kernels, A the integer sample nearest to the output position
        half_row rows[11]; // rows -1..9
        for (int r = 0; r < 11; ++r) rows[r] = half_h(s + (r - 1) * stride);
        const vec weights = pair<1, 64>();
        for (int i = 0; i < 8; ++i) {
            const half_row &nearest = rows[i + 1 + (Y == 3 ? 1 : 0)];
            const vec a = X == 3 ? nearest.c1 : nearest.c0;
            const vec t = half_sum(rows[i].h, rows[i + 1].h, rows[i + 2].h, rows[i + 3].h);
            const vec sum_lo = _mm_madd_epi16(_mm_unpacklo_epi16(t, a), weights);
            const vec sum_hi = _mm_madd_epi16(_mm_unpackhi_epi16(t, a), weights);
            out(i, clip_u8(_mm_packs_epi32(round32<7>(sum_lo), round32<7>(sum_hi))));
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
        const vec sum = _mm_adds_epi16(pred, r);
        _mm_storel_epi64(reinterpret_cast<vec *>(dst + i * dst_stride), _mm_packus_epi16(sum, sum));
    }
};

// Clipped prediction stored as eight int16 values.
struct pred16_rows {
    int16_t *dst;
    ptrdiff_t dst_stride;

    void operator()(int i, vec pred) const {
        _mm_store_si128(reinterpret_cast<vec *>(dst + i * dst_stride), pred);
    }
};

template <int X, int Y>
void qpel8_add(uint8_t *dst, const uint8_t *src, const int16_t *res, int dst_stride, int src_stride,
               int res_stride) {
    predict<X, Y>(src, src_stride, add_rows{dst, res, dst_stride, res_stride});
}

template <int X, int Y>
void qpel8_pred16(int16_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    predict<X, Y>(src, src_stride, pred16_rows{dst, dst_stride});
}

} // namespace

// index 4 * y_phase + x_phase
const qpel8_add_fn qpel8_add_sse2[16] = {
    qpel8_add<0, 0>, qpel8_add<1, 0>, qpel8_add<2, 0>, qpel8_add<3, 0>,
    qpel8_add<0, 1>, qpel8_add<1, 1>, qpel8_add<2, 1>, qpel8_add<3, 1>,
    qpel8_add<0, 2>, qpel8_add<1, 2>, qpel8_add<2, 2>, qpel8_add<3, 2>,
    qpel8_add<0, 3>, qpel8_add<1, 3>, qpel8_add<2, 3>, qpel8_add<3, 3>,
};

const qpel8_pred16_fn qpel8_pred16_sse2[16] = {
    qpel8_pred16<0, 0>, qpel8_pred16<1, 0>, qpel8_pred16<2, 0>, qpel8_pred16<3, 0>,
    qpel8_pred16<0, 1>, qpel8_pred16<1, 1>, qpel8_pred16<2, 1>, qpel8_pred16<3, 1>,
    qpel8_pred16<0, 2>, qpel8_pred16<1, 2>, qpel8_pred16<2, 2>, qpel8_pred16<3, 2>,
    qpel8_pred16<0, 3>, qpel8_pred16<1, 3>, qpel8_pred16<2, 3>, qpel8_pred16<3, 3>,
};

} // namespace zuldec

#endif // __SSE2__
