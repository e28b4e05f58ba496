// Quarter-sample interpolation of whole 16x16 blocks in AVX2 registers, one
// routine per phase pair, with the results of the portable routines.
//
// A register holds one output row of 16 columns as 16-bit lanes; the
// arithmetic is that of the SSE2 routines (qpel_sse2.cpp gives the range each
// step relies on), only twice as wide. The 16 x 16 -> 32 bit multiply-adds
// and the packs work within each 128-bit half, which keeps the columns in
// order: the even and odd sums of columns 0..7 land in the low half and those
// of columns 8..15 in the high half.
//
// Source rows are read unaligned from columns -2..+22 and rows -2..+18 of a
// 16x16 block at most, from columns -2..+10 and rows -2..+10 of each 8x8 block
// of the two-plane form. This file is built with AVX2 code generation and uses no
// inline function shared with other files, so nothing of it can stand in for
// portable code elsewhere.
#if defined(ZULDEC_HAVE_AVX2)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "dsp/qpel.h"

namespace zuldec {
namespace {

using vec = __m256i;
constexpr int rows16 = 16;

// the 16 samples from p on as 16-bit lanes
inline vec samples16(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
// the 8 samples from p on in lanes 0..7, zero above
inline vec samples8(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

inline vec add(vec a, vec b) { return _mm256_add_epi16(a, b); }
inline vec sub(vec a, vec b) { return _mm256_sub_epi16(a, b); }
template <int W> inline vec mul(vec a) { return _mm256_mullo_epi16(a, _mm256_set1_epi16(W)); }

// -a + 5 b + 5 c - d
inline vec half_sum(vec a, vec b, vec c, vec d) { return sub(mul<5>(add(b, c)), add(a, d)); }

inline vec clip_u8(vec v) {
    return _mm256_max_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(255)), _mm256_setzero_si256());
}

// as round_biased of the SSE2 routines
template <int Shift, int Bias> inline vec round_biased(vec v) {
    static_assert(Bias % (1 << Shift) == 0 && Shift >= 1);
    const vec lifted = add(v, _mm256_set1_epi16(static_cast<short>(Bias + (1 << (Shift - 1)))));
    const vec floored = _mm256_subs_epu16(_mm256_srli_epi16(lifted, Shift),
                                          _mm256_set1_epi16(static_cast<short>(Bias >> Shift)));
    return _mm256_min_epi16(floored, _mm256_set1_epi16(255));
}

template <int Phase> struct quarter_kernel;
template <> struct quarter_kernel<1> {
    static constexpr int first = -2;
    static vec full(vec a, vec b, vec c, vec d, vec e) {
        return sub(add(mul<96>(c), mul<42>(d)), add(add(a, add(b, b)), mul<7>(e)));
    }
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

template <int Phase> inline vec quarter_samples(vec a, vec b, vec c, vec d, vec e) {
    return round_biased<7, 20 * 128>(quarter_kernel<Phase>::full(a, b, c, d, e));
}

inline vec join10(vec coarse, vec fine) {
    const vec sum = add(add(coarse, _mm256_srai_epi16(fine, 4)), _mm256_set1_epi16(32));
    return clip_u8(_mm256_srai_epi16(sum, 6));
}

inline vec half_h(const uint8_t *p) {
    return half_sum(samples16(p - 1), samples16(p), samples16(p + 1), samples16(p + 2));
}

constexpr int pack_pair(int a, int b) {
    return static_cast<int>((static_cast<unsigned>(b) << 16) |
                            (static_cast<unsigned>(a) & 0xffffu));
}
template <int A, int B> inline vec pair() { return _mm256_set1_epi32(pack_pair(A, B)); }

template <int Shift> inline vec round32(vec v) {
    return _mm256_srai_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(1 << (Shift - 1))), Shift);
}

template <int Phase> struct quarter_weights;
template <> struct quarter_weights<1> { static constexpr int w[5] = {-1, -2, 96, 42, -7}; };
template <> struct quarter_weights<3> { static constexpr int w[5] = {-7, 42, 96, -2, -1}; };

// Horizontal quarter kernel from the 16-bit values at columns first+0..15,
// first+2..17 and first+4..19.
template <int Phase, int Shift> inline vec quarter_h(vec from0, vec from2, vec from4) {
    using k = quarter_weights<Phase>;
    const vec even =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(from0, pair<k::w[0], k::w[1]>()),
                                          _mm256_madd_epi16(from2, pair<k::w[2], k::w[3]>())),
                         _mm256_madd_epi16(from4, pair<k::w[4], 0>()));
    const vec odd =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(from0, pair<0, k::w[0]>()),
                                          _mm256_madd_epi16(from2, pair<k::w[1], k::w[2]>())),
                         _mm256_madd_epi16(from4, pair<k::w[3], k::w[4]>()));
    const vec e = round32<Shift>(even);
    const vec o = round32<Shift>(odd);
    return clip_u8(_mm256_packs_epi32(_mm256_unpacklo_epi32(e, o), _mm256_unpackhi_epi32(e, o)));
}

// lanes N..N+15 of the 32 lanes lo, hi
template <int N> inline vec lanes_from(vec lo, vec hi) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(lo, hi, 0x21), lo, 2 * N);
}

// Where the 16 lanes of a row come from: 16 columns of one plane, or 8 columns
// of each of two planes with the same stride (both chroma planes of a block).
struct one_plane {
    static constexpr bool wide = true;
    const uint8_t *s;
    ptrdiff_t stride;

    // 16-bit lanes of row r from column c on
    vec at(int r, int c) const { return samples16(s + r * stride + c); }
};

struct two_planes {
    static constexpr bool wide = false;
    const uint8_t *a, *b;
    ptrdiff_t stride;

    vec at(int r, int c) const {
        const ptrdiff_t o = r * stride + c;
        const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + o));
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + o));
        return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lo, hi));
    }
};

template <class Src> inline vec half_h(const Src &src, int r) {
    return half_sum(src.at(r, -1), src.at(r, 0), src.at(r, 1), src.at(r, 2));
}

// Clipped prediction of each of Rows rows, handed to out(row, lanes).
template <int X, int Y, int Rows, class Src, class Out>
[[gnu::always_inline]] inline void predict(const Src &src, Out out) {
    if constexpr (X == 0 && Y == 0) {
        for (int i = 0; i < Rows; ++i) out(i, src.at(i, 0));
    } else if constexpr (X == 2 && Y == 0) {
        for (int i = 0; i < Rows; ++i)
            out(i, clip_u8(_mm256_srai_epi16(add(half_h(src, i), _mm256_set1_epi16(4)), 3)));
    } else if constexpr (X == 0 && Y == 2) {
        vec rows[Rows + 3]; // rows -1..Rows+1
        for (int r = 0; r < Rows + 3; ++r) rows[r] = src.at(r - 1, 0);
        for (int i = 0; i < Rows; ++i) {
            const vec h = half_sum(rows[i], rows[i + 1], rows[i + 2], rows[i + 3]);
            out(i, clip_u8(_mm256_srai_epi16(add(h, _mm256_set1_epi16(4)), 3)));
        }
    } else if constexpr (X == 2 && Y == 2) {
        vec h[Rows + 3]; // rows -1..Rows+1
        for (int r = 0; r < Rows + 3; ++r) h[r] = half_h(src, r - 1);
        for (int i = 0; i < Rows; ++i) {
            const vec t = half_sum(h[i], h[i + 1], h[i + 2], h[i + 3]);
            out(i, clip_u8(_mm256_srai_epi16(add(t, _mm256_set1_epi16(32)), 6)));
        }
    } else if constexpr (X == 0) {
        constexpr int first = quarter_kernel<Y>::first;
        vec rows[Rows + 4]; // rows first..first+Rows+3
        for (int r = 0; r < Rows + 4; ++r) rows[r] = src.at(first + r, 0);
        for (int i = 0; i < Rows; ++i)
            out(i, quarter_samples<Y>(rows[i], rows[i + 1], rows[i + 2], rows[i + 3], rows[i + 4]));
    } else if constexpr (Y == 0) {
        constexpr int first = quarter_kernel<X>::first;
        for (int i = 0; i < Rows; ++i)
            out(i, quarter_h<X, 7>(src.at(i, first), src.at(i, first + 2), src.at(i, first + 4)));
    } else if constexpr (X == 2) {
        using k = quarter_kernel<Y>;
        vec h[Rows + 4]; // rows first..first+Rows+3
        for (int r = 0; r < Rows + 4; ++r) h[r] = half_h(src, k::first + r);
        for (int i = 0; i < Rows; ++i) {
            const vec coarse = k::coarse(h[i], h[i + 1], h[i + 2], h[i + 3], h[i + 4]);
            const vec fine = k::fine(h[i], h[i + 1], h[i + 2], h[i + 3], h[i + 4]);
            out(i, join10(coarse, fine));
        }
    } else if constexpr (Y == 2 && Src::wide) {
        // vertical half sums of columns first..first+19 (lanes of two
        // registers), then the horizontal quarter kernel over them
        constexpr int first = quarter_kernel<X>::first;
        vec lo[Rows + 3], hi[Rows + 3]; // rows -1..Rows+1; columns first+0..15, first+16..23
        for (int r = 0; r < Rows + 3; ++r) {
            const uint8_t *row = src.s + (r - 1) * src.stride + first;
            lo[r] = samples16(row);
            hi[r] = samples8(row + 16);
        }
        for (int i = 0; i < Rows; ++i) {
            const vec vlo = half_sum(lo[i], lo[i + 1], lo[i + 2], lo[i + 3]);
            const vec vhi = half_sum(hi[i], hi[i + 1], hi[i + 2], hi[i + 3]);
            out(i, quarter_h<X, 10>(vlo, lanes_from<2>(vlo, vhi), lanes_from<4>(vlo, vhi)));
        }
    } else if constexpr (Y == 2) {
        // the same with the vertical sums taken at the three column offsets
        // the horizontal kernel reads
        constexpr int first = quarter_kernel<X>::first;
        vec c0[Rows + 3], c2[Rows + 3], c4[Rows + 3]; // rows -1..Rows+1
        for (int r = 0; r < Rows + 3; ++r) {
            c0[r] = src.at(r - 1, first);
            c2[r] = src.at(r - 1, first + 2);
            c4[r] = src.at(r - 1, first + 4);
        }
        for (int i = 0; i < Rows; ++i) {
            const vec v0 = half_sum(c0[i], c0[i + 1], c0[i + 2], c0[i + 3]);
            const vec v2 = half_sum(c2[i], c2[i + 1], c2[i + 2], c2[i + 3]);
            const vec v4 = half_sum(c4[i], c4[i + 1], c4[i + 2], c4[i + 3]);
            out(i, quarter_h<X, 10>(v0, v2, v4));
        }
    } else {
        vec h[Rows + 3]; // rows -1..Rows+1
        for (int r = 0; r < Rows + 3; ++r) h[r] = half_h(src, r - 1);
        constexpr int near_row = Y == 3 ? 1 : 0, near_col = X == 3 ? 1 : 0;
        for (int i = 0; i < Rows; ++i) {
            const vec a = src.at(i + near_row, near_col);
            const vec t = half_sum(h[i], h[i + 1], h[i + 2], h[i + 3]);
            out(i, round_biased<7, 80 * 128>(add(t, _mm256_slli_epi16(a, 6))));
        }
    }
}

inline __m128i bytes_of(vec pred) {
    return _mm_packus_epi16(_mm256_castsi256_si128(pred), _mm256_extracti128_si256(pred, 1));
}

template <int X, int Y> void put16(uint8_t *dst, const uint8_t *s, int dst_stride, int stride) {
    const ptrdiff_t ds = dst_stride;
    if constexpr (X == 0 && Y == 0) {
        for (int i = 0; i < rows16; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * ds),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                 s + static_cast<ptrdiff_t>(i) * stride)));
        return;
    }
    predict<X, Y, rows16>(one_plane{s, stride}, [&](int i, vec pred) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i * ds), bytes_of(pred));
    });
}

// Both chroma blocks of a macroblock: rows of the first plane in the low
// lanes, of the second in the high lanes.
template <int X, int Y>
void put8x2(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
            int dst_stride, int src_stride) {
    const ptrdiff_t ds = dst_stride;
    predict<X, Y, 8>(two_planes{src_a, src_b, src_stride}, [&](int i, vec pred) {
        const __m128i bytes = bytes_of(pred);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst_a + i * ds), bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst_b + i * ds),
                         _mm_unpackhi_epi64(bytes, bytes));
    });
}

} // namespace

const mc_put_fn mc_put16_avx2[16] = {
    put16<0, 0>, put16<1, 0>, put16<2, 0>, put16<3, 0>, put16<0, 1>, put16<1, 1>,
    put16<2, 1>, put16<3, 1>, put16<0, 2>, put16<1, 2>, put16<2, 2>, put16<3, 2>,
    put16<0, 3>, put16<1, 3>, put16<2, 3>, put16<3, 3>,
};

const mc_put8x2_fn mc_put8x2_avx2[16] = {
    put8x2<0, 0>, put8x2<1, 0>, put8x2<2, 0>, put8x2<3, 0>, put8x2<0, 1>, put8x2<1, 1>,
    put8x2<2, 1>, put8x2<3, 1>, put8x2<0, 2>, put8x2<1, 2>, put8x2<2, 2>, put8x2<3, 2>,
    put8x2<0, 3>, put8x2<1, 3>, put8x2<2, 3>, put8x2<3, 3>,
};

} // namespace zuldec

#endif // ZULDEC_HAVE_AVX2
