// Quarter-sample interpolation of whole blocks in AVX2 registers, one routine
// per phase pair, with the results of the portable routines: a 16x16 block of
// one plane (put16), the 8x8 blocks of both chroma planes at once (put8x2),
// and an 8x8 block of one plane as two blocks of four rows (put8).
//
// A register holds 16 output samples as 16-bit lanes: columns 0..7 of a row in
// the low 128-bit half and 8..15 in the high half (one plane), or columns 0..7
// of a row of the first block low and of the second block high (two planes, or
// rows 0..3 and 4..7 of one block). Every in-lane operation then treats both
// halves alike.
//
// Kernels run on the samples themselves as 8-bit multiply-adds
// (_mm256_maddubs_epi16: unsigned samples times signed 8-bit weights, two
// products summed to 16 bits with saturation). A byte shuffle puts beside each
// other the two samples that one pair of weights takes (two columns of a row,
// or the same column of two rows), and every pair of weights below is chosen so
// that its sum cannot saturate for samples 0..255: the range is given beside
// each pair. Additions and subtractions of 16-bit lanes are exact modulo 2^16,
// so a total is exact wherever its true value is known to lie within a span of
// 2^16; each place gives the range it relies on.
// - A half kernel (-1 5 5 -1) over samples lies in -510..2550 and the product
//   of two half kernels in -10200..26520: signed 16-bit values.
// - A quarter kernel alone lies in -2550..35190: above 32767, but within a span
//   of 2^16 (round_quarter).
// - The products of a quarter and a half kernel (up to about 357,000) are
//   taken as 32 times a coarse part plus a fine part, with each weight
//   w = 32 q + r: (32 Q + R + 512) >> 10 == (Q + (R >> 5) + 16) >> 5, because
//   512 is a multiple of 32 and flooring R / 32 first loses nothing that the
//   outer floor keeps. Q and R stay within 16 bits.
// - (v + 2^(s-1)) >> s for a signed 16-bit v and s = 3, 5, 6 is one
//   rounding multiply, _mm256_mulhrs_epi16(v, 2^(15-s)), which computes
//   (v 2^(15-s) + 2^14) >> 15 exactly.
// The packs to bytes saturate to 0..255, which is the clip of the prediction.
//
// Source rows are read unaligned, from rows -2..+18 and columns -2..+21 of a
// 16x16 block, from rows -2..+10 and columns -2..+15 of an 8x8 block (the
// window the callers keep readable is columns -2..s+15 of a block of size s). This file is built
// with AVX2 code generation and uses no inline function shared with other files, so nothing of it
// can stand in for portable code elsewhere.
#if defined(ZULDEC_HAVE_AVX2)

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "dsp/qpel.h"

namespace zuldec {
namespace {

using vec = __m256i;

inline vec add(vec a, vec b) { return _mm256_add_epi16(a, b); }
inline vec sub(vec a, vec b) { return _mm256_sub_epi16(a, b); }
// a times W in 16-bit lanes; the weight is hidden from the optimiser, so that the
// product stays one multiplication instead of two or three shifts and adds
template <int W> inline vec mul(vec a) {
    vec w = _mm256_set1_epi16(W);
    __asm__("" : "+x"(w));
    return _mm256_mullo_epi16(a, w);
}

// (v + 2^(Shift-1)) >> Shift for a signed 16-bit v
template <int Shift> inline vec round_shift(vec v) {
    static_assert(Shift >= 1 && Shift <= 14);
    return _mm256_mulhrs_epi16(v, _mm256_set1_epi16(static_cast<short>(1 << (15 - Shift))));
}

// (v + 64) >> 7 for a v whose true value lies in -2550..35190 (a quarter
// kernel over samples): v + 20 * 128 + 64 lies in 74..37814, the true value as
// an unsigned lane; the shift floors it and 20 comes off with saturation at 0,
// which is the clip at 0. What is left is at most 275; the pack clips at 255.
inline vec round_quarter(vec v) {
    const vec lifted = add(v, _mm256_set1_epi16(20 * 128 + 64));
    return _mm256_subs_epu16(_mm256_srli_epi16(lifted, 7), _mm256_set1_epi16(20));
}

// Byte shuffle that puts the bytes k + I and k + J of each 128-bit half side by
// side as byte pair k (k = 0..7); J < 0 leaves the second byte zero, so that
// the pairs are the bytes k + I as 16-bit lanes.
constexpr std::array<int8_t, 32> pair_index(int i, int j) {
    std::array<int8_t, 32> t{};
    for (int half = 0; half < 2; ++half)
        for (int k = 0; k < 8; ++k) {
            t[static_cast<size_t>(16 * half + 2 * k)] = static_cast<int8_t>(k + i);
            t[static_cast<size_t>(16 * half + 2 * k + 1)] =
                static_cast<int8_t>(j < 0 ? -128 : k + j);
        }
    return t;
}
template <int I, int J> constexpr std::array<int8_t, 32> pair_table = pair_index(I, J);

template <int I, int J> inline vec pairs(vec bytes) {
    return _mm256_shuffle_epi8(
        bytes, _mm256_loadu_si256(reinterpret_cast<const vec *>(pair_table<I, J>.data())));
}

// A times the first byte of each pair plus B times the second
template <int A, int B> inline vec madd(vec pairs) {
    static_assert(A >= -128 && A <= 127 && B >= -128 && B <= 127);
    constexpr unsigned w =
        (static_cast<unsigned>(B) & 0xffu) << 8 | (static_cast<unsigned>(A) & 0xffu);
    return _mm256_maddubs_epi16(pairs, _mm256_set1_epi16(static_cast<short>(w)));
}

// Horizontal kernels over the register of a row from column -2 on (source
// method from_m2): byte k + 2 + o of a half is the sample at offset o of its
// output k.
//
// half kernel, -510..2550: pairs (-1, 5) and (5, -1), each -255..1275
inline vec half_h(vec b) { return add(madd<-1, 5>(pairs<1, 2>(b)), madd<5, -1>(pairs<3, 4>(b))); }

// quarter kernels unrounded, -2550..35190 (modulo 2^16)
template <int Phase> inline vec quarter_h(vec b);
// -1 -2 96 42 -7 from offset -2: (-2, 96) -510..24480, (42, -7) -1785..10710
template <> inline vec quarter_h<1>(vec b) {
    return sub(add(madd<-2, 96>(pairs<1, 2>(b)), madd<42, -7>(pairs<3, 4>(b))), pairs<0, -1>(b));
}
// -7 42 96 -2 -1 from offset -1: (-7, 42) -1785..10710, (96, -2) -510..24480
template <> inline vec quarter_h<3>(vec b) {
    return sub(add(madd<-7, 42>(pairs<1, 2>(b)), madd<96, -2>(pairs<3, 4>(b))), pairs<5, -1>(b));
}

// A quarter kernel as 32 times a coarse part plus a fine part: the coarse
// weights (3 and 1) give 0..1020, the fine ones (-1 -2 10 -7, or -7 10 -2 -1)
// -2550..2550.
struct split {
    vec coarse, fine;
};
template <int Phase> inline split quarter_split_h(vec b);
// 96 = 3 * 32, 42 = 32 + 10: coarse (3, 1) at offsets 0, 1; fine (-1, -2) at
// -2, -1 (-765..0) and (10, -7) at 1, 2 (-1785..2550)
template <> inline split quarter_split_h<1>(vec b) {
    return {madd<3, 1>(pairs<2, 3>(b)),
            add(madd<-1, -2>(pairs<0, 1>(b)), madd<10, -7>(pairs<3, 4>(b)))};
}
// coarse (1, 3) at 0, 1; fine (-7, 10) at -1, 0 (-1785..2550) and (-2, -1) at
// 2, 3 (-765..0)
template <> inline split quarter_split_h<3>(vec b) {
    return {madd<1, 3>(pairs<2, 3>(b)),
            add(madd<-7, 10>(pairs<1, 2>(b)), madd<-2, -1>(pairs<4, 5>(b)))};
}

// Where the rows come from: 16 columns of one plane, or 8 columns of each of
// two blocks with the same stride (both chroma blocks of a macroblock, or the
// upper and lower four rows of one block).
inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline vec halves(__m128i lo, __m128i hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

struct one_plane {
    const uint8_t *s;
    ptrdiff_t stride;

    // row r: columns -2..13 in the low half, 6..21 in the high half
    vec from_m2(int r) const {
        const uint8_t *p = s + r * stride - 2;
        return halves(load16(p), load16(p + 8));
    }
    // row r: columns 0..7 in the low quadword of the low half, 8..15 in that
    // of the high half
    vec at0(int r) const {
        return _mm256_permute4x64_epi64(_mm256_castsi128_si256(load16(s + r * stride)), 0x10);
    }
};

struct two_planes {
    const uint8_t *a, *b;
    ptrdiff_t stride;

    // row r of each plane, columns -2..13
    vec from_m2(int r) const {
        const ptrdiff_t o = r * stride - 2;
        return halves(load16(a + o), load16(b + o));
    }
    // row r of each plane, columns 0..15 (0..7 used)
    vec at0(int r) const {
        const ptrdiff_t o = r * stride;
        return halves(load16(a + o), load16(b + o));
    }
};

// Offset of the first tap of each phase's kernel
template <int Phase> constexpr int first_tap = Phase == 1 ? -2 : -1;

template <class Kernel, class Value, size_t N, size_t... T>
[[gnu::always_inline]] inline vec apply(Kernel &kernel, const Value (&w)[N], std::size_t from,
                                        std::index_sequence<T...>) {
    return kernel(w[from + T]...);
}

// For each pair of output rows i, i + 1 (i even): out(i, kernel(row(i + First
// + t) for t < Taps), kernel(row(i + 1 + First + t) for t < Taps)). row is
// called once for each row from First on, in order.
template <int Rows, int First, int Taps, class Row, class Kernel, class Out>
[[gnu::always_inline]] inline void slide(Row row, Kernel kernel, Out out) {
    using value = decltype(row(0));
    constexpr auto taps = std::make_index_sequence<Taps>{};
    value w[Taps + 1];
#pragma GCC unroll 8
    for (int t = 0; t < Taps - 1; ++t) w[t] = row(First + t);
    for (int i = 0; i < Rows; i += 2) {
        w[Taps - 1] = row(First + i + Taps - 1);
        w[Taps] = row(First + i + Taps);
        out(i, apply(kernel, w, 0, taps), apply(kernel, w, 1, taps));
#pragma GCC unroll 8
        for (int t = 0; t < Taps - 1; ++t) w[t] = w[t + 2];
    }
}

// Clipped prediction of Rows rows (unclipped lanes: the packs of out clip),
// handed to out(i, row i, row i + 1) for even i.
template <int X, int Y, int Rows, class Src, class Out>
[[gnu::always_inline]] inline void predict(const Src &src, Out out) {
    static_assert(X != 0 || Y != 0);
    if constexpr (Y == 0) {
        auto row = [&](int r) {
            const vec b = src.from_m2(r);
            if constexpr (X == 2)
                return round_shift<3>(half_h(b));
            else
                return round_quarter(quarter_h<X>(b));
        };
        for (int i = 0; i < Rows; i += 2) out(i, row(i), row(i + 1));
    } else if constexpr (X == 0) {
        // Window value r: the samples of rows r and r + 1 paired column by
        // column. Rows are paired once each, in order.
        vec prev = src.at0(first_tap<Y>);
        auto pair_row = [&](int r) {
            const vec next = src.at0(r + 1);
            const vec p = _mm256_unpacklo_epi8(prev, next);
            prev = next;
            return p;
        };
        if constexpr (Y == 2) {
            // pairs (-1, 5) and (5, -1) of rows i-1, i and i+1, i+2
            slide<Rows, -1, 3>(
                pair_row,
                [](vec p0, vec, vec p2) {
                    return round_shift<3>(add(madd<-1, 5>(p0), madd<5, -1>(p2)));
                },
                out);
        } else if constexpr (Y == 1) {
            // rows i-2..i+2: (-1, 0) -255..0, (-2, 96) -510..24480, (42, -7)
            // -1785..10710
            slide<Rows, -2, 4>(
                pair_row,
                [](vec p0, vec p1, vec, vec p3) {
                    return round_quarter(
                        add(add(madd<-1, 0>(p0), madd<-2, 96>(p1)), madd<42, -7>(p3)));
                },
                out);
        } else {
            // rows i-1..i+3: (-7, 42) -1785..10710, (96, -2) -510..24480, (0,
            // -1) -255..0
            slide<Rows, -1, 4>(
                pair_row,
                [](vec p0, vec, vec p2, vec p3) {
                    return round_quarter(
                        add(add(madd<-7, 42>(p0), madd<96, -2>(p2)), madd<0, -1>(p3)));
                },
                out);
        }
    } else if constexpr (X == 2 && Y == 2) {
        // half kernel down the half sums: -10200..26520
        slide<Rows, -1, 4>([&](int r) { return half_h(src.from_m2(r)); },
                           [](vec a, vec b, vec c, vec d) {
                               return round_shift<6>(sub(mul<5>(add(b, c)), add(a, d)));
                           },
                           out);
    } else if constexpr (X == 2) {
        // Quarter kernel down the half sums (-510..2550) as 32 coarse + fine:
        // the coarse weights (3 1) give -2040..10200, the fine ones (10 and
        // -10 in all) -30600..30600, so coarse + (fine >> 5) lies in
        // -2997..11156.
        slide<Rows, first_tap<Y>, 5>(
            [&](int r) { return half_h(src.from_m2(r)); },
            [](vec a, vec b, vec c, vec d, vec e) {
                vec coarse, fine;
                if constexpr (Y == 1) { // -1 -2 96 42 -7
                    coarse = add(mul<3>(c), d);
                    fine = sub(sub(mul<10>(d), mul<7>(e)), add(a, add(b, b)));
                } else { // -7 42 96 -2 -1
                    coarse = add(b, mul<3>(c));
                    fine = sub(sub(mul<10>(b), mul<7>(a)), add(e, add(d, d)));
                }
                return round_shift<5>(add(coarse, _mm256_srai_epi16(fine, 5)));
            },
            out);
    } else if constexpr (Y == 2) {
        // Half kernel down the coarse and fine parts of the horizontal quarter
        // kernel: coarse -2040..10200, fine -30600..30600, so coarse + (fine
        // >> 5) lies in -2997..11156.
        slide<Rows, -1, 4>([&](int r) { return quarter_split_h<X>(src.from_m2(r)); },
                           [](const split &a, const split &b, const split &c, const split &d) {
                               const vec coarse =
                                   sub(mul<5>(add(b.coarse, c.coarse)), add(a.coarse, d.coarse));
                               const vec fine =
                                   sub(mul<5>(add(b.fine, c.fine)), add(a.fine, d.fine));
                               return round_shift<5>(add(coarse, _mm256_srai_epi16(fine, 5)));
                           },
                           out);
    } else {
        // Two quarter phases: (64 A + T + 64) >> 7 with T the product of the
        // half kernels (-10200..26520) and A the integer sample nearest to the
        // output position. Halving T first loses nothing the shift by 7 keeps:
        // (T + 64 A + 64) >> 7 == ((T >> 1) + 32 A + 32) >> 6, and (T >> 1) +
        // 32 A lies in -5100..21420.
        struct half_row {
            vec h, nearest; // half sums; the samples at the nearest column
        };
        constexpr int near_col = X == 3 ? 1 : 0;
        slide<Rows, -1, 4>(
            [&](int r) {
                const vec b = src.from_m2(r);
                return half_row{half_h(b), pairs<2 + near_col, -1>(b)};
            },
            [](const half_row &a, const half_row &b, const half_row &c, const half_row &d) {
                const vec t = sub(mul<5>(add(b.h, c.h)), add(a.h, d.h));
                const vec nearest = Y == 3 ? c.nearest : b.nearest;
                return round_shift<6>(add(_mm256_srai_epi16(t, 1), _mm256_slli_epi16(nearest, 5)));
            },
            out);
    }
}

inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Avg: the prediction averaged into the bytes already at the destination,
// (dst + prediction + 1) >> 1, which the unsigned rounding average is exactly.
template <int X, int Y, bool Avg = false>
void put16(uint8_t *dst, const uint8_t *s, int dst_stride, int stride) {
    const ptrdiff_t ds = dst_stride;
    if constexpr (X == 0 && Y == 0) {
        for (int i = 0; i < 16; ++i) {
            __m128i v = load16(s + static_cast<ptrdiff_t>(i) * stride);
            if constexpr (Avg) v = _mm_avg_epu8(v, load16(dst + i * ds));
            store16(dst + i * ds, v);
        }
    } else {
        predict<X, Y, 16>(one_plane{s, stride}, [&](int i, vec r0, vec r1) {
            // bytes of row i: columns 0..7, 8..15; of row i + 1 the same
            vec rows = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xd8);
            if constexpr (Avg)
                rows =
                    _mm256_avg_epu8(rows, halves(load16(dst + i * ds), load16(dst + (i + 1) * ds)));
            store16(dst + i * ds, _mm256_castsi256_si128(rows));
            store16(dst + (i + 1) * ds, _mm256_extracti128_si256(rows, 1));
        });
    }
}

inline __m128i load_low8(const uint8_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
// the eight bytes at lo, then those at hi (movhps: any alignment)
inline __m128i load_two8(const uint8_t *lo, const uint8_t *hi) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(load_low8(lo)), reinterpret_cast<const double *>(hi)));
}
inline void store_low8(uint8_t *p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}
// (movhps: any alignment)
inline void store_high8(uint8_t *p, __m128i v) {
    _mm_storeh_pi(reinterpret_cast<__m64 *>(p), _mm_castsi128_ps(v));
}

// Two blocks of Rows x 8 samples with the same strides: rows of the first in
// the low lanes, of the second in the high lanes.
template <int X, int Y, int Rows, bool Avg>
void put_pair(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
              ptrdiff_t dst_stride, ptrdiff_t src_stride) {
    const ptrdiff_t ds = dst_stride;
    if constexpr (X == 0 && Y == 0) {
        for (ptrdiff_t i = 0; i < Rows; ++i) {
            const ptrdiff_t o = i * src_stride;
            __m128i a = load_low8(src_a + o), b = load_low8(src_b + o);
            if constexpr (Avg) {
                a = _mm_avg_epu8(a, load_low8(dst_a + i * ds));
                b = _mm_avg_epu8(b, load_low8(dst_b + i * ds));
            }
            store_low8(dst_a + i * ds, a);
            store_low8(dst_b + i * ds, b);
        }
    } else {
        predict<X, Y, Rows>(two_planes{src_a, src_b, src_stride}, [&](int i, vec r0, vec r1) {
            // first block rows i, i + 1 low, second block high
            vec bytes = _mm256_packus_epi16(r0, r1);
            if constexpr (Avg)
                bytes =
                    _mm256_avg_epu8(bytes, halves(load_two8(dst_a + i * ds, dst_a + (i + 1) * ds),
                                                  load_two8(dst_b + i * ds, dst_b + (i + 1) * ds)));
            const __m128i a = _mm256_castsi256_si128(bytes), b = _mm256_extracti128_si256(bytes, 1);
            store_low8(dst_a + i * ds, a);
            store_high8(dst_a + (i + 1) * ds, a);
            store_low8(dst_b + i * ds, b);
            store_high8(dst_b + (i + 1) * ds, b);
        });
    }
}

// Both chroma blocks of a macroblock.
template <int X, int Y, bool Avg = false>
void put8x2(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
            int dst_stride, int src_stride) {
    put_pair<X, Y, 8, Avg>(dst_a, dst_b, src_a, src_b, dst_stride, src_stride);
}

// One 8x8 block as two blocks of four rows: rows 0..3 in the low lanes, rows
// 4..7 in the high lanes.
template <int X, int Y, bool Avg = false>
void put8(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    const ptrdiff_t ds = dst_stride, ss = src_stride;
    put_pair<X, Y, 4, Avg>(dst, dst + 4 * ds, src, src + 4 * ss, ds, ss);
}

template <int X, int Y> void avg16(uint8_t *dst, const uint8_t *s, int dst_stride, int stride) {
    put16<X, Y, true>(dst, s, dst_stride, stride);
}
template <int X, int Y>
void avg8x2(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a, const uint8_t *src_b,
            int dst_stride, int src_stride) {
    put8x2<X, Y, true>(dst_a, dst_b, src_a, src_b, dst_stride, src_stride);
}
template <int X, int Y>
void avg8(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    put8<X, Y, true>(dst, src, dst_stride, src_stride);
}

} // namespace

const phase_table<mc_put_fn> mc_put16_avx2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return put16<x.value, y.value>; });

const phase_table<mc_put_fn> mc_put8_avx2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return put8<x.value, y.value>; });

const phase_table<mc_put8x2_fn> mc_put8x2_avx2 =
    make_phase_table<mc_put8x2_fn>([](auto x, auto y) { return put8x2<x.value, y.value>; });

const phase_table<mc_put_fn> mc_avg16_avx2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return avg16<x.value, y.value>; });

const phase_table<mc_put_fn> mc_avg8_avx2 =
    make_phase_table<mc_put_fn>([](auto x, auto y) { return avg8<x.value, y.value>; });

const phase_table<mc_put8x2_fn> mc_avg8x2_avx2 =
    make_phase_table<mc_put8x2_fn>([](auto x, auto y) { return avg8x2<x.value, y.value>; });

} // namespace zuldec

#endif // ZULDEC_HAVE_AVX2
