// The facts behind the deblocking strengths of two neighbouring blocks, gathered with SSE2:
// both blocks' records of the current picture and of each reference in two loads each, the
// intra tests and the four vector differences against a reference side by side. Included by
// the SSE2 and AVX2 filters; the results are those of deblock_detail::pair_facts.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "deblock/deblock_internal.h"

namespace zuldec::deblock_detail {
namespace {

// Records k and k + 1: lane 0 the first block's kind and lane 3 the second's in kinds, the
// vectors x0 y0 x1 y1 in mv. A reference that is missing repeats one record with stride 0,
// which missing_records makes two records long.
struct record_pair {
    __m128i kinds, mv;
};

inline record_pair load_pair(const block_record &first, const block_record &second) {
    static_assert(sizeof(block_record) == 12);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&first));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(&second.mv_x));
    return {a, _mm_unpacklo_epi64(_mm_srli_si128(a, 4), b)};
}

inline __m128i intra_lanes(const record_pair &r) {
    return _mm_cmpeq_epi32(r.kinds, _mm_set1_epi32(kind_intra));
}

// All ones in lanes 0 and 1 when the first block's vectors are far from the reference's (as
// vectors_far: |d| >= 4 with wrapping, INT_MIN counting as small), in lanes 2 and 3 for the
// second block.
inline __m128i far_lanes(const record_pair &cur, const record_pair &ref) {
    const __m128i d = _mm_sub_epi32(cur.mv, ref.mv);
    const __m128i sign = _mm_set1_epi32(INT32_MIN);
    // d + 3 > 6 unsigned, as a signed comparison of both sides moved by 2^31
    const __m128i big = _mm_cmpgt_epi32(_mm_xor_si128(_mm_add_epi32(d, _mm_set1_epi32(3)), sign),
                                        _mm_xor_si128(_mm_set1_epi32(6), sign));
    const __m128i far = _mm_andnot_si128(_mm_cmpeq_epi32(d, sign), big);
    return _mm_or_si128(far, _mm_shuffle_epi32(far, _MM_SHUFFLE(2, 3, 0, 1)));
}

inline __m128i bits_where(__m128i mask, unsigned bit) {
    return _mm_and_si128(mask, _mm_set1_epi32(static_cast<int>(bit)));
}

template <strength_rule Rule>
inline void pair_facts_sse2(const strength_source &src, ptrdiff_t k, unsigned &first,
                            unsigned &second) {
    if constexpr (Rule == strength_rule::intra_picture) {
        first = second = 0;
    } else {
        const record_pair cur = load_pair(src.cur[k], src.cur[k + 1]);
        const record_pair a = load_pair(src.a.at(k), src.a.at(k + 1));
        __m128i f = _mm_or_si128(bits_where(intra_lanes(cur), fact_intra),
                                 bits_where(intra_lanes(a), fact_intra_a));
        f = _mm_or_si128(f, bits_where(far_lanes(cur, a), fact_far_a));
        if constexpr (Rule == strength_rule::two_references) {
            const record_pair b = load_pair(src.b.at(k), src.b.at(k + 1));
            f = _mm_or_si128(f, bits_where(intra_lanes(b), fact_intra_b));
            f = _mm_or_si128(f, bits_where(far_lanes(cur, b), fact_far_b));
        }
        // lane 0 the first block, lane 3 the second
        first = static_cast<unsigned>(_mm_cvtsi128_si32(f));
        second = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_srli_si128(f, 12)));
    }
}

} // namespace
} // namespace zuldec::deblock_detail
