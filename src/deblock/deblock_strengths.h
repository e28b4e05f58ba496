// Deblocking strengths: the rule that decides an edge's strength from the side information
// of the blocks on both sides (the current picture's and the references'), gathered as facts
// per block, and the same facts gathered with SSE2 for the accelerated filters, side by side
// so that one can be checked against the other. The facts decide the strengths of a run of
// macroblocks before their edges are filtered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "picture/picture.h"

// The SSE2 gatherers exist in files whose code generation allows SSE2 (the instruction-set
// files of the filters); the portable filter sees the rule alone.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Everything here has internal linkage: the header is compiled into files built for different
// instruction sets, and no copy of a helper built for one may stand in for another's.
namespace zuldec::deblock_detail {
namespace {

// The kind a block of a missing reference picture reads as: none that a block is coded with,
// so never intra.
inline constexpr block_kind kind_missing = block_kind(-1);

// Read as the block_info of a missing reference picture: every block is this record. Two of
// them, so that the two records of a pair of blocks can be read in one go there as well.
inline constexpr block_record missing_record{kind_missing, 0, 0};
inline constexpr block_record missing_records[2] = {missing_record, missing_record};

// block_info of a reference, or the missing record repeated (record stride 0).
struct ref_view {
    const block_record *info;
    ptrdiff_t record_stride;

    const block_record &at(ptrdiff_t block) const { return info[block * record_stride]; }
};

inline ref_view view_of(const block_record *info) {
    if (info == nullptr) return {missing_records, 0};
    return {info, 1};
}

// 1 when |a - b| >= 4 with 32-bit wrapping arithmetic, else 0: any vectors are safe, and a
// difference that wraps to INT_MIN keeps that value as its magnitude and counts as small. The
// differences -3..3 are those whose d + 3 is 0..6. Without branches: whether a vector is far is
// as good as random.
inline unsigned vectors_far(int32_t a, int32_t b) {
    const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
    return unsigned(d + 3u > 6u) & unsigned(d != 0x80000000u);
}

inline bool is_intra(const block_record &record) { return record.kind == kind_intra; }

// How the strength of an edge is decided for the whole picture.
enum class strength_rule { intra_picture, one_reference, two_references };

struct strength_source {
    const block_record *cur;
    ref_view a;
    ref_view b;
};

// What the strengths read of one block position, gathered once into bits: whether the block
// is intra in the current picture and in each reference there, and (for a block on the q side
// of an edge) whether its vectors are far from each reference's at its position.
enum : unsigned {
    fact_intra = 1,
    fact_intra_a = 2,
    fact_intra_b = 4,
    fact_far_a = 8,
    fact_far_b = 16,
};

inline unsigned bit_if(bool b, unsigned bit) { return b ? bit : 0u; }

inline bool record_far(const block_record &cur, const block_record &ref) {
    return (vectors_far(cur.mv_x, ref.mv_x) | vectors_far(cur.mv_y, ref.mv_y)) != 0;
}

// The facts of block k; the far bits only with QSide (a block on the p side needs none).
template <strength_rule Rule, bool QSide>
inline unsigned facts_of(const strength_source &src, ptrdiff_t k) {
    unsigned f = 0;
    if constexpr (Rule != strength_rule::intra_picture) {
        const block_record &cur = src.cur[k];
        const block_record &ra = src.a.at(k);
        f = bit_if(is_intra(cur), fact_intra) | bit_if(is_intra(ra), fact_intra_a);
        if constexpr (QSide) f |= bit_if(record_far(cur, ra), fact_far_a);
        if constexpr (Rule == strength_rule::two_references) {
            const block_record &rb = src.b.at(k);
            f |= bit_if(is_intra(rb), fact_intra_b);
            if constexpr (QSide) f |= bit_if(record_far(cur, rb), fact_far_b);
        }
    }
    return f;
}

// The q-side facts of blocks k and k + 1 (the two blocks of a macroblock's row).
template <strength_rule Rule>
inline void pair_facts(const strength_source &src, ptrdiff_t k, unsigned &first, unsigned &second) {
    first = facts_of<Rule, true>(src, k);
    second = facts_of<Rule, true>(src, k + 1);
}

// The strength of the edge between blocks P and Q: 2 when either is intra; 1 when P and Q
// differ in being intra in a reference, or Q's vectors are far from those stored at Q's
// position in a reference; else 0. Intra pictures filter every edge at 2.
template <strength_rule Rule> inline int strength(unsigned p, unsigned q) {
    if constexpr (Rule == strength_rule::intra_picture) {
        return 2;
    } else {
        const unsigned one =
            ((p ^ q) & (fact_intra_a | fact_intra_b)) | (q & (fact_far_a | fact_far_b));
        return ((p | q) & fact_intra) != 0 ? 2 : int(one != 0);
    }
}

// The strengths of a macroblock's edge segments, one byte each: v[r][e] the vertical edge e (0 the
// left one, 1 the inner one) in the macroblock's block row r, h[e][c] the horizontal edge e (0 the
// top one, 1 the inner one) in its block column c. Edges that are not filtered (the picture's
// left border, the top of a slice) have strength 0.
struct mb_strengths {
    uint8_t v[2][2];
    uint8_t h[2][2];
};
static_assert(sizeof(mb_strengths) == 8);

// Bytes 0..3 of the record are the vertical edges' strengths, 4..7 the horizontal ones'.
inline uint32_t vertical_bits(const mb_strengths &s) {
    uint32_t w;
    std::memcpy(&w, &s.v, sizeof w);
    return w;
}
inline uint32_t horizontal_bits(const mb_strengths &s) {
    uint32_t w;
    std::memcpy(&w, &s.h, sizeof w);
    return w;
}

// The two segments of a macroblock's left (top) luma edge, and of its inner one.
template <bool Vertical> struct luma_pair_strengths {
    int first[2], second[2];

    explicit luma_pair_strengths(const mb_strengths &s)
        : first{Vertical ? s.v[0][0] : s.h[0][0], Vertical ? s.v[1][0] : s.h[0][1]},
          second{Vertical ? s.v[0][1] : s.h[1][0], Vertical ? s.v[1][1] : s.h[1][1]} {}
};

// The two segments of a macroblock's left (top) chroma edge.
template <bool Vertical> struct chroma_strengths_of {
    int bs[2];

    explicit chroma_strengths_of(const mb_strengths &s)
        : bs{Vertical ? s.v[0][0] : s.h[0][0], Vertical ? s.v[1][0] : s.h[0][1]} {}
};

// A macroblock row as the strengths see it: its first block row starts at block row0 of the
// records, W8 blocks on, and top_edge says whether its top edge is filtered.
struct mb_row {
    ptrdiff_t row0;
    ptrdiff_t w8;
    bool top_edge;
};

// The strengths of macroblocks first .. first + count - 1 of a row, from the facts of the blocks
// gathered in pairs by Filter::pair_facts (the two blocks of a macroblock's block row). Each
// block is the q side of two edges; the p sides to the left are the previous macroblock's right
// blocks, those above the blocks of the row above (whose far bits play no part).
template <strength_rule Rule, class Filter>
void strengths_by_pairs(const strength_source &src, const mb_row &row, int first, int count,
                        mb_strengths *out) {
    const ptrdiff_t w8 = row.w8;
    unsigned left0 = 0, left1 = 0; // facts of the blocks left of the macroblock
    if (first > 0) {
        unsigned unused;
        Filter::template pair_facts<Rule>(src, row.row0 + 2 * first - 2, unused, left0);
        Filter::template pair_facts<Rule>(src, row.row0 + w8 + 2 * first - 2, unused, left1);
    }
    for (int i = 0; i < count; ++i) {
        const int mbx = first + i;
        // Blocks of the macroblock: b00 b10 over b01 b11.
        const ptrdiff_t b00 = row.row0 + 2 * mbx;
        const ptrdiff_t b01 = b00 + w8;
        unsigned f00, f10, f01, f11;
        Filter::template pair_facts<Rule>(src, b00, f00, f10);
        Filter::template pair_facts<Rule>(src, b01, f01, f11);
        const unsigned l0 = left0, l1 = left1;
        left0 = f10;
        left1 = f11;
        mb_strengths &s = out[i];
        s.v[0][0] = mbx > 0 ? uint8_t(strength<Rule>(l0, f00)) : 0;
        s.v[1][0] = mbx > 0 ? uint8_t(strength<Rule>(l1, f01)) : 0;
        s.v[0][1] = uint8_t(strength<Rule>(f00, f10));
        s.v[1][1] = uint8_t(strength<Rule>(f01, f11));
        s.h[0][0] = s.h[0][1] = 0;
        if (row.top_edge) {
            unsigned t0, t1;
            Filter::template pair_facts<Rule>(src, b00 - w8, t0, t1);
            s.h[0][0] = uint8_t(strength<Rule>(t0, f00));
            s.h[0][1] = uint8_t(strength<Rule>(t1, f10));
        }
        s.h[1][0] = uint8_t(strength<Rule>(f00, f01));
        s.h[1][1] = uint8_t(strength<Rule>(f10, f11));
    }
}

#if defined(__SSE2__)
// The q-side facts of two neighbouring blocks gathered with SSE2: both blocks' records of the
// current picture and of each reference in two loads each, the intra tests and the four vector
// differences against a reference side by side; the results are those of pair_facts.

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

#endif

} // namespace
} // namespace zuldec::deblock_detail
