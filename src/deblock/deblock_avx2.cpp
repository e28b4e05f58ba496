// In-loop deblocking filter with AVX2 luma edge filters.
//
// The rules are those of the SSE2 filters (deblock_sse2.cpp gives why each step is exact), on
// 32 byte lanes: the two luma edges of a pair are filtered together. The two edges of a pair
// touch disjoint samples (see deblock_internal.h), so filtering them at once changes nothing.
// A horizontal pair reads and writes rows -3..+2 of each edge, the first edge's 16 lines in the
// low 128-bit half and the second's in the high half. A vertical pair reads the 16 columns
// -4..+11 of its 16 rows and transposes them within the halves (the first 8 lines of both
// edges in the low half, the last 8 in the high half, the edges' lines alternating), and the
// same interleaving brings the changed columns back into whole rows: 16 stores of 16 bytes
// cost less than 32 of the four changed bytes. A pair with one edge of strength 0 (the other
// may lie on the picture's border) and the chroma edges take the SSE2 filters.
#include "deblock/deblock.h"

#if defined(ZULDEC_HAVE_AVX2) && defined(ZULDEC_HAVE_SSE2)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "deblock/deblock_internal.h"

namespace zuldec {

namespace {

using deblock_detail::thresholds;
using vec = __m256i;

struct edge_rows {
    vec p2, p1, p0, q0, q1, q2;
};

inline vec limit_lanes(int t) { return _mm256_set1_epi8(static_cast<char>(t - 1)); }

inline vec abs_diff(vec a, vec b) {
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

inline vec below(vec v, vec limit) {
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(v, limit), _mm256_setzero_si256());
}

inline vec select(vec mask, vec a, vec b) { return _mm256_blendv_epi8(b, a, mask); }

inline vec floor_avg(vec a, vec b) {
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                           _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

inline vec smooth3(vec a, vec b, vec c) { return _mm256_avg_epu8(floor_avg(a, c), b); }

// The strength of each lane's line, picked from the four strength bytes of a macroblock's
// vertical or horizontal edges (deblock_detail::vertical_bits, horizontal_bits) by pattern.
inline vec lane_strengths(uint32_t bits, vec pattern) {
    return _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(bits)), pattern);
}

// A horizontal pair (bytes: the top edge's two segments, then the inner edge's): lanes 0..7
// the first edge's first segment, 8..15 its second, 16..31 the second edge's.
inline vec horizontal_pair_lanes() {
    return _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                            3, 3, 3, 3, 3, 3, 3, 3);
}

// A vertical pair (bytes: the left and the inner edge's first segments, then their second
// segments; see rows_to_columns): the first segments' lines in the low half, the second
// segments' in the high half, even lanes the first edge's lines and odd lanes the second's.
inline vec vertical_pair_lanes() {
    return _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 3, 2, 3, 2, 3, 2, 3,
                            2, 3, 2, 3, 2, 3, 2, 3);
}

// Any byte of 0, 1 or 2 equal to 2 (to 1).
inline bool has_strong(uint32_t bits) { return (bits & 0x02020202u) != 0; }
inline bool has_weak(uint32_t bits) { return (bits & 0x01010101u) != 0; }

struct lane_limits {
    vec alpha, beta, small, tc_low, tc_high; // 16 - tc and 16 + tc
    bool weak_on;

    explicit lane_limits(const thresholds &t)
        : alpha(limit_lanes(t.alpha)), beta(limit_lanes(t.beta)),
          small(limit_lanes((t.alpha >> 2) + 2)),
          tc_low(_mm256_set1_epi8(static_cast<char>(16 - t.tc))),
          tc_high(_mm256_set1_epi8(static_cast<char>(16 + t.tc))), weak_on(t.tc != 0) {}
};

inline vec passes(const edge_rows &r, const lane_limits &l) {
    const vec edge = below(abs_diff(r.q0, r.p0), l.alpha);
    const vec q_side = below(abs_diff(r.q0, r.q1), l.beta);
    const vec p_side = below(abs_diff(r.p0, r.p1), l.beta);
    return _mm256_and_si256(edge, _mm256_and_si256(q_side, p_side));
}

// The strength-1 rule on signed bytes, as in deblock_sse2.cpp (its weak_rule gives why every
// difference fits a byte and why the saturated sums still come out exact).

// clamp((v + 4) >> 3, -tc, tc) + 16 for v the saturated sum.
inline vec clamped_eighth(vec v, const lane_limits &l) {
    const vec biased = _mm256_xor_si256(_mm256_adds_epi8(v, _mm256_set1_epi8(4)),
                                        _mm256_set1_epi8(static_cast<char>(0x80)));
    const vec shifted = _mm256_and_si256(_mm256_srli_epi16(biased, 3), _mm256_set1_epi8(0x1F));
    return _mm256_min_epu8(_mm256_max_epu8(shifted, l.tc_low), l.tc_high);
}

// sat(3a + b) for bytes a, b with |3a| and |b| within 127.
inline vec three_plus(vec a, vec b) {
    return _mm256_adds_epi8(_mm256_add_epi8(_mm256_add_epi8(a, a), a), b);
}

// clip(x + d) for unsigned x and d + 16 in u.
inline vec add_clipped(vec x, vec u) {
    const vec sixteen = _mm256_set1_epi8(16);
    return _mm256_subs_epu8(_mm256_adds_epu8(x, _mm256_subs_epu8(u, sixteen)),
                            _mm256_subs_epu8(sixteen, u));
}

// clip(x - d) for unsigned x and d + 16 in u.
inline vec sub_clipped(vec x, vec u) {
    const vec sixteen = _mm256_set1_epi8(16);
    return _mm256_subs_epu8(_mm256_adds_epu8(x, _mm256_subs_epu8(sixteen, u)),
                            _mm256_subs_epu8(u, sixteen));
}

inline edge_rows weak_rule(const edge_rows &r, const lane_limits &l) {
    const vec t = _mm256_sub_epi8(r.q0, r.p0);
    const vec v = _mm256_add_epi8(t, _mm256_sub_epi8(r.p1, r.q1));
    // 3 (q0 - p0) + p1 - q1 as (v + t) + t
    const vec d = clamped_eighth(_mm256_adds_epi8(_mm256_add_epi8(v, t), t), l);
    const vec np0 = add_clipped(r.p0, d);
    const vec nq0 = sub_clipped(r.q0, d);
    // the outer samples follow the already corrected inner ones
    const vec dp =
        clamped_eighth(three_plus(_mm256_sub_epi8(np0, r.p1), _mm256_sub_epi8(r.p2, nq0)), l);
    const vec dq =
        clamped_eighth(three_plus(_mm256_sub_epi8(r.q1, nq0), _mm256_sub_epi8(np0, r.q2)), l);
    return {r.p2, add_clipped(r.p1, dp), np0, nq0, sub_clipped(r.q1, dq), r.q2};
}

// Both edges of a pair, any_strong and any_weak telling whether a lane has strength 2 or 1;
// false when no line is filtered (r is unchanged then).
inline bool filter_luma_lanes(edge_rows &r, bool any_strong, bool any_weak, vec lanes,
                              const lane_limits &l) {
    const vec on = passes(r, l);
    const vec strong = _mm256_and_si256(on, _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8(2)));
    const vec weak = l.weak_on ? _mm256_and_si256(on, _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8(1)))
                               : _mm256_setzero_si256();
    if (_mm256_testz_si256(_mm256_or_si256(strong, weak), _mm256_set1_epi8(-1))) return false;
    const vec ap = below(abs_diff(r.p0, r.p2), l.beta);
    const vec aq = below(abs_diff(r.q0, r.q2), l.beta);
    const edge_rows in = r;
    if (any_strong) {
        const vec small = below(abs_diff(in.q0, in.p0), l.small);
        const vec strong_small = _mm256_and_si256(strong, small);
        const vec full_q = _mm256_and_si256(strong_small, aq);
        const vec full_p = _mm256_and_si256(strong_small, ap);
        const vec qb = smooth3(in.p0, in.q1, in.q0);
        const vec pe = smooth3(in.q0, in.p1, in.p0);
        r.q0 = select(strong, select(full_q, smooth3(in.p0, in.q0, in.q1), qb), r.q0);
        r.q1 = select(full_q, qb, r.q1);
        r.p0 = select(strong, select(full_p, smooth3(in.q0, in.p0, in.p1), pe), r.p0);
        r.p1 = select(full_p, pe, r.p1);
    }
    if (l.weak_on && any_weak) {
        const edge_rows w = weak_rule(in, l);
        r.p0 = select(weak, w.p0, r.p0);
        r.q0 = select(weak, w.q0, r.q0);
        r.p1 = select(_mm256_and_si256(weak, ap), w.p1, r.p1);
        r.q1 = select(_mm256_and_si256(weak, aq), w.q1, r.q1);
    }
    return true;
}

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

inline vec pair_of(const uint8_t *low, const uint8_t *high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(low)), load16(high), 1);
}

inline void store_pair(uint8_t *low, uint8_t *high, vec v) {
    store16(low, _mm256_castsi256_si128(v));
    store16(high, _mm256_extracti128_si256(v, 1));
}

// Chroma edges: the 8 lines of an edge in the first plane and the same 8 lines in the second
// make 16 lanes, and a register holds one distance from the edge on both sides: the p side's
// sample in the low half, the q side's in the high half. The rules are the same on both sides
// with p and q exchanged (the strength-2 averages as they stand, the strength-1 correction
// added on one side and taken off on the other), so one pass filters both.
struct chroma_sides {
    vec x0, x1, x2; // p0 q0, p1 q1, p2 q2
};

inline vec swap_sides(vec v) { return _mm256_permute4x64_epi64(v, 0x4E); }

// In each half, lines 0..3 of each plane are the first segment's, 4..7 the second's: bytes
// 0 and 2 of the vertical edges' strengths, 0 and 1 of the horizontal ones'.
template <bool Vertical> inline vec chroma_lanes() {
    constexpr char b = Vertical ? 2 : 1;
    return _mm256_setr_epi8(0, 0, 0, 0, b, b, b, b, 0, 0, 0, 0, b, b, b, b, 0, 0, 0, 0, b, b, b, b,
                            0, 0, 0, 0, b, b, b, b);
}

// Lanes of a segment of strength 0 stay; the first segment picks the rule for all (the
// strength-1 rule only with tc not 0, as the caller makes sure). Only p0 and q0 change. false
// when no line is filtered; r is unchanged then.
inline bool filter_chroma_sides(chroma_sides &r, bool strong, vec lanes, const lane_limits &l) {
    const vec other = swap_sides(r.x0); // q0 p0
    const vec across = abs_diff(r.x0, other);
    const vec side = below(abs_diff(r.x0, r.x1), l.beta);
    const vec off = _mm256_cmpeq_epi8(lanes, _mm256_setzero_si256());
    const vec on = _mm256_andnot_si256(
        off, _mm256_and_si256(below(across, l.alpha), _mm256_and_si256(side, swap_sides(side))));
    if (_mm256_testz_si256(on, on)) return false;
    if (strong) {
        // p0: (q0 + 2 p0 + p1 + 2) >> 2 or (q0 + p0 + 2 p1 + 2) >> 2, q0 alike
        const vec full =
            _mm256_and_si256(below(across, l.small), below(abs_diff(r.x0, r.x2), l.beta));
        const vec v = select(full, smooth3(other, r.x0, r.x1), smooth3(other, r.x1, r.x0));
        r.x0 = select(on, v, r.x0);
    } else {
        // d = clamp((3 (q0 - p0) + p1 - q1 + 4) >> 3, -tc, tc) from the p half (see weak_rule),
        // added to p0 and taken off q0
        const vec t = _mm256_sub_epi8(other, r.x0);
        const vec v = _mm256_add_epi8(t, _mm256_sub_epi8(r.x1, swap_sides(r.x1)));
        const vec d = clamped_eighth(_mm256_adds_epi8(_mm256_add_epi8(v, t), t), l);
        const vec both = _mm256_permute4x64_epi64(d, 0x44);
        const vec sixteen = _mm256_set1_epi8(16);
        const vec up = _mm256_subs_epu8(both, sixteen), down = _mm256_subs_epu8(sixteen, both);
        const vec plus = _mm256_blend_epi32(up, down, 0xF0),
                  minus = _mm256_blend_epi32(down, up, 0xF0);
        r.x0 = select(on, _mm256_subs_epu8(_mm256_adds_epu8(r.x0, plus), minus), r.x0);
    }
    return true;
}

inline __m128i load8(const uint8_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// 8 bytes at low, 8 at high.
inline __m128i two_rows(const uint8_t *low, const uint8_t *high) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(load8(low)), reinterpret_cast<const double *>(high)));
}

inline vec halves(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

template <int Lane> inline void store2(uint8_t *p, __m128i v) {
    const auto half = static_cast<uint16_t>(_mm_extract_epi16(v, Lane));
    std::memcpy(p, &half, sizeof half);
}

// Word i of v to p + i * stride, i = 0..7.
template <int... Lane>
inline void store_words(uint8_t *p, ptrdiff_t stride, __m128i v,
                        std::integer_sequence<int, Lane...>) {
    (store2<Lane>(p + Lane * stride, v), ...);
}

// The vertical chroma edge of both planes: the 8 columns -4..+3 of the 16 lines, the first
// plane's in the low halves and the second's in the high halves, transposed within the halves
// in three rounds (two lines, four lines, eight lines together), then the columns p2..q2 of both
// planes brought together.
inline chroma_sides load_vertical_chroma(const uint8_t *cr, const uint8_t *cb, ptrdiff_t stride) {
    vec a[4]; // lines j and j + 4, columns -4..+3
    for (int j = 0; j < 4; ++j)
        a[j] = halves(two_rows(cr + j * stride - 4, cr + (j + 4) * stride - 4),
                      two_rows(cb + j * stride - 4, cb + (j + 4) * stride - 4));
    // lines 0 1, 4 5, 2 3, 6 7 byte by byte
    const vec u0 = _mm256_unpacklo_epi8(a[0], a[1]), u1 = _mm256_unpackhi_epi8(a[0], a[1]);
    const vec u2 = _mm256_unpacklo_epi8(a[2], a[3]), u3 = _mm256_unpackhi_epi8(a[2], a[3]);
    // columns -4..-1 and 0..3 of lines 0..3, then of lines 4..7, in dwords
    const vec v0 = _mm256_unpacklo_epi16(u0, u2), v1 = _mm256_unpackhi_epi16(u0, u2);
    const vec v2 = _mm256_unpacklo_epi16(u1, u3), v3 = _mm256_unpackhi_epi16(u1, u3);
    // two columns of 8 lines each: -4 -3, -2 -1, 0 1, 2 3
    const vec w0 = _mm256_unpacklo_epi32(v0, v2), w1 = _mm256_unpackhi_epi32(v0, v2);
    const vec w2 = _mm256_unpacklo_epi32(v1, v3), w3 = _mm256_unpackhi_epi32(v1, v3);
    // qwords of w1: p1 and p0 of the first plane, then of the second; of w2 q0 q1 alike
    const vec p = _mm256_permute4x64_epi64(w1, _MM_SHUFFLE(2, 0, 3, 1)); // p0 p1
    const vec q = _mm256_permute4x64_epi64(w2, _MM_SHUFFLE(3, 1, 2, 0)); // q0 q1
    const vec p2 = _mm256_permute4x64_epi64(w0, _MM_SHUFFLE(3, 1, 3, 1));
    const vec q2 = _mm256_permute4x64_epi64(w3, _MM_SHUFFLE(2, 0, 2, 0));
    return {_mm256_permute2x128_si256(p, q, 0x20), _mm256_permute2x128_si256(p, q, 0x31),
            _mm256_blend_epi32(p2, q2, 0xF0)};
}

// One round of interleaving register i with register i + 4 in each 128-bit half.
inline void shuffle_round(vec (&m)[8]) {
    vec t[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi8(m[i], m[i + 4]);
        t[2 * i + 1] = _mm256_unpackhi_epi8(m[i], m[i + 4]);
    }
    for (int i = 0; i < 8; ++i) m[i] = t[i];
}

// m[k] holds row k in its low half and row k + 8 in its high half (16 columns each). Each
// round moves the top bit of the byte index into the register index and the register index's
// top bit to the bottom of the byte index; four rounds, none across the halves, leave in m[j]
// columns j and j + 8 of rows 0..7 (low half) and of rows 8..15 (high half), byte 2i + e
// holding row i (i + 8) of column j + 8e.
inline void rows_to_columns(vec (&m)[8]) {
    for (int round = 0; round < 4; ++round) shuffle_round(m);
}

// The inverse: seven rounds bring every sample back to where it started, so three more do.
inline void columns_to_rows(vec (&m)[8]) {
    for (int round = 0; round < 3; ++round) shuffle_round(m);
}

// Strengths, eight blocks of a block row (four macroblocks) at a time. The facts of a block
// are those of deblock_detail::facts_of, one byte per block.

using deblock_detail::strength_rule;

// What a missing reference reads as, eight records long.
constexpr block_record missing8[8] = {
    deblock_detail::missing_record, deblock_detail::missing_record, deblock_detail::missing_record,
    deblock_detail::missing_record, deblock_detail::missing_record, deblock_detail::missing_record,
    deblock_detail::missing_record, deblock_detail::missing_record};

inline const block_record *records_at(const deblock_detail::ref_view &v, ptrdiff_t k) {
    return v.record_stride != 0 ? v.info + k : missing8;
}

// The records of eight consecutive blocks in three registers: half h of register i holds bytes
// 16 i .. 16 i + 15 of the four records from 4 h on. In both halves the kinds are dwords 0 and 3
// of register 0, dword 2 of register 1 and dword 1 of register 2 (the blend masks below); the
// other dwords are vector components.
struct records8 {
    vec r[3];
};

constexpr int kinds_in[3] = {0x99, 0x44, 0x22};

inline records8 load_records(const block_record *p) {
    const auto *b = reinterpret_cast<const uint8_t *>(p);
    return {{pair_of(b, b + 48), pair_of(b + 16, b + 64), pair_of(b + 32, b + 80)}};
}

inline vec bits_where(vec mask, unsigned bit) {
    return _mm256_and_si256(mask, _mm256_set1_epi32(static_cast<int>(bit)));
}

// The fact bits of register I of the records, each in the dwords of its field: the intra bits in
// the kinds, the far bits (QSide only) in both components of a vector. A difference of vectors is
// far when its magnitude is at least 4 with wrapping arithmetic; the magnitude of INT_MIN stays
// INT_MIN, which compares as small, as vectors_far has it.
template <strength_rule Rule, bool QSide, int I>
inline vec field_facts(const records8 &cur, const records8 &a, const records8 &b) {
    using namespace deblock_detail;
    const vec intra = _mm256_set1_epi32(kind_intra);
    vec kinds = _mm256_or_si256(bits_where(_mm256_cmpeq_epi32(cur.r[I], intra), fact_intra),
                                bits_where(_mm256_cmpeq_epi32(a.r[I], intra), fact_intra_a));
    if constexpr (Rule == strength_rule::two_references)
        kinds = _mm256_or_si256(kinds, bits_where(_mm256_cmpeq_epi32(b.r[I], intra), fact_intra_b));
    vec far = _mm256_setzero_si256();
    if constexpr (QSide) {
        const vec three = _mm256_set1_epi32(3);
        const auto far_from = [&](const records8 &ref) {
            return _mm256_cmpgt_epi32(_mm256_abs_epi32(_mm256_sub_epi32(cur.r[I], ref.r[I])),
                                      three);
        };
        far = bits_where(far_from(a), fact_far_a);
        if constexpr (Rule == strength_rule::two_references)
            far = _mm256_or_si256(far, bits_where(far_from(b), fact_far_b));
    }
    return _mm256_blend_epi32(far, kinds, kinds_in[I]);
}

template <int Imm> inline vec shuffle_dwords(vec a, vec b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), Imm));
}

// The facts of the eight blocks as dwords (half h the blocks 4 h .. 4 h + 3): each record's
// three dwords or-ed together, or its kind dword alone without QSide.
template <strength_rule Rule, bool QSide>
inline vec block_facts(const records8 &cur, const records8 &a, const records8 &b) {
    const vec f0 = field_facts<Rule, QSide, 0>(cur, a, b);
    const vec f1 = field_facts<Rule, QSide, 1>(cur, a, b);
    const vec f2 = field_facts<Rule, QSide, 2>(cur, a, b);
    // kinds: dwords 0 and 3 of f0, 2 of f1, 1 of f2
    const vec kinds = shuffle_dwords<_MM_SHUFFLE(2, 0, 3, 0)>(
        f0, shuffle_dwords<_MM_SHUFFLE(1, 1, 2, 2)>(f1, f2));
    if constexpr (!QSide) {
        return kinds;
    } else {
        // the x components: dwords 1 of f0, 0 and 3 of f1, 2 of f2; the y components: 2 of f0,
        // 1 of f1, 0 and 3 of f2
        const vec low = _mm256_or_si256(shuffle_dwords<_MM_SHUFFLE(0, 0, 1, 1)>(f0, f1),
                                        shuffle_dwords<_MM_SHUFFLE(1, 1, 2, 2)>(f0, f1));
        const vec high = _mm256_or_si256(shuffle_dwords<_MM_SHUFFLE(2, 2, 3, 3)>(f1, f2),
                                         shuffle_dwords<_MM_SHUFFLE(3, 3, 0, 0)>(f2, f2));
        return _mm256_or_si256(kinds, shuffle_dwords<_MM_SHUFFLE(2, 0, 2, 0)>(low, high));
    }
}

// Where the records of a group of blocks come from: the current picture's and each reference's
// at block k, with the rows above and below w8 records away.
struct group_source {
    const block_record *cur, *a, *b;
    ptrdiff_t a_row, b_row; // w8, or 0 for a missing reference
};

template <strength_rule Rule, bool QSide>
inline vec facts_at(const group_source &g, ptrdiff_t row) {
    const records8 cur = load_records(g.cur + row);
    const records8 a = load_records(g.a + (g.a_row != 0 ? row : 0));
    const records8 b =
        Rule == strength_rule::two_references ? load_records(g.b + (g.b_row != 0 ? row : 0)) : a;
    return block_facts<Rule, QSide>(cur, a, b);
}

// The facts of a group's blocks as bytes: qword 0 those of its blocks in the macroblocks' first
// block row, qword 1 in their second, qwords 2 and 3 in the row above (intra bits only; 0 without
// a top edge).
template <strength_rule Rule>
inline vec group_facts(const group_source &g, ptrdiff_t w8, bool top_edge) {
    const vec first = facts_at<Rule, true>(g, 0);
    const vec second = facts_at<Rule, true>(g, w8);
    const vec above = top_edge ? facts_at<Rule, false>(g, -w8) : _mm256_setzero_si256();
    const vec bytes =
        _mm256_packus_epi16(_mm256_packus_epi32(first, second), _mm256_packus_epi32(above, above));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The strength of the edges between blocks with facts p and q, byte by byte, as
// deblock_detail::strength.
inline vec strengths_of(vec p, vec q) {
    using namespace deblock_detail;
    const vec one = _mm256_set1_epi8(1);
    const vec intra = _mm256_and_si256(_mm256_or_si256(p, q), _mm256_set1_epi8(fact_intra));
    const vec weak = _mm256_or_si256(
        _mm256_and_si256(_mm256_xor_si256(p, q), _mm256_set1_epi8(fact_intra_a | fact_intra_b)),
        _mm256_and_si256(q, _mm256_set1_epi8(fact_far_a | fact_far_b)));
    return _mm256_max_epu8(_mm256_min_epu8(weak, one), _mm256_add_epi8(intra, intra));
}

// The strengths of four macroblocks of a row, in; keep clears those of edges left alone: qword 0
// the vertical edges of the blocks in the first block row, qword 1 in the second, qword 2 the top
// edges, qword 3 the inner horizontal ones, a byte per block.
inline void store_strengths(vec in, vec keep, deblock_detail::mb_strengths *out) {
    const vec s = _mm256_and_si256(in, keep);
    // in each half, the two blocks of a macroblock from both qwords side by side
    const vec grouped = _mm256_shuffle_epi8(
        s, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                            10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(out),
        _mm256_permutevar8x32_epi32(grouped, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

template <strength_rule Rule>
void strengths_avx2(const deblock_detail::strength_source &src, const deblock_detail::mb_row &row,
                    int first, int count, deblock_detail::mb_strengths *out) {
    using namespace deblock_detail;
    // keep: everything but the left edge of the row's first macroblock and, without a top
    // edge, the top edges
    const vec all = _mm256_set1_epi8(-1);
    const vec keep = row.top_edge ? all : _mm256_setr_epi64x(-1, -1, 0, -1);
    const vec keep_first = _mm256_and_si256(keep, _mm256_setr_epi64x(~0xFF, ~0xFF, -1, -1));
    if constexpr (Rule == strength_rule::intra_picture) {
        const vec two = _mm256_set1_epi8(2);
        for (int g = 0; g < count; g += 4)
            store_strengths(two, first + g == 0 ? keep_first : keep, out + g);
    } else {
        const ptrdiff_t w8 = row.w8;
        // the facts of the blocks left of the run, in byte 0 of qwords 0 and 1
        vec left = _mm256_setzero_si256();
        if (first > 0) {
            const ptrdiff_t k = row.row0 + 2 * first - 1;
            left = _mm256_setr_epi64x(facts_of<Rule, true>(src, k),
                                      facts_of<Rule, true>(src, k + w8), 0, 0);
        }
        for (int g = 0; g < count; g += 4) {
            const ptrdiff_t k = row.row0 + 2 * (first + g);
            vec facts;
            if (count - g >= 4) {
                const group_source at{src.cur + k, records_at(src.a, k), records_at(src.b, k),
                                      src.a.record_stride * w8, src.b.record_stride * w8};
                facts = group_facts<Rule>(at, w8, row.top_edge);
            } else {
                // the row's last macroblocks: their records copied, the rest missing, so
                // that nothing past the row's end is read
                block_record cur[3][8], a[3][8], b[3][8];
                const int blocks = 2 * (count - g);
                for (int r = 0; r < 3; ++r) {
                    if (r == 0 && !row.top_edge) continue;
                    const ptrdiff_t at = k + (r - 1) * w8;
                    for (int j = 0; j < 8; ++j) {
                        const bool in = j < blocks;
                        cur[r][j] = in ? src.cur[at + j] : missing_record;
                        a[r][j] = in ? src.a.at(at + j) : missing_record;
                        if (Rule == strength_rule::two_references)
                            b[r][j] = in ? src.b.at(at + j) : missing_record;
                    }
                }
                const group_source at{cur[1], a[1], b[1], 8, 8};
                facts = group_facts<Rule>(at, 8, row.top_edge);
            }
            // p sides: each block's left neighbour in qwords 0 and 1, the blocks above in 2 and
            // the first block row in 3; q sides: the first and second block rows
            const vec shifted = _mm256_or_si256(_mm256_slli_epi64(facts, 8), left);
            const vec p = _mm256_blend_epi32(shifted, _mm256_permute4x64_epi64(facts, 0x24), 0xF0);
            const vec q = _mm256_permute4x64_epi64(facts, 0x44);
            left = _mm256_srli_epi64(facts, 56);
            store_strengths(strengths_of(p, q), first + g == 0 ? keep_first : keep, out + g);
        }
    }
}

class avx2_filters {
  public:
    template <deblock_detail::strength_rule Rule>
    static void row_strengths(const deblock_detail::strength_source &src,
                              const deblock_detail::mb_row &row, int first, int count,
                              deblock_detail::mb_strengths *out) {
        strengths_avx2<Rule>(src, row, first, count, out);
    }

    avx2_filters(const thresholds &luma, const thresholds &chroma) : luma_(luma), chroma_(chroma) {
        prepare_deblock_limits_sse2(luma_sse2_, luma.alpha, luma.beta, luma.tc);
    }

    template <bool Vertical>
    void luma_edge_pair(uint8_t *s, ptrdiff_t stride,
                        const deblock_detail::mb_strengths &bs) const {
        const uint32_t bits =
            Vertical ? deblock_detail::vertical_bits(bs) : deblock_detail::horizontal_bits(bs);
        if (!luma_.weak_on && !has_strong(bits)) return;
        // a lone edge may lie on the picture's border: its partner's samples are not read
        constexpr uint32_t first_edge = Vertical ? 0x00FF00FFu : 0x0000FFFFu;
        const bool one = (bits & first_edge) != 0, two = (bits & ~first_edge) != 0;
        if (!one || !two) {
            const deblock_detail::luma_pair_strengths<Vertical> pair(bs);
            const ptrdiff_t next = Vertical ? 8 : 8 * stride;
            deblock_luma_edge_sse2(Vertical, one ? s : s + next, stride,
                                   one ? pair.first : pair.second, luma_sse2_);
            return;
        }
        if constexpr (Vertical) {
            vec m[8];
            for (int k = 0; k < 8; ++k)
                m[k] = pair_of(s + k * stride - 4, s + (k + 8) * stride - 4);
            rows_to_columns(m);
            edge_rows r{m[1], m[2], m[3], m[4], m[5], m[6]};
            if (!filter_luma_lanes(r, has_strong(bits), has_weak(bits),
                                   lane_strengths(bits, vertical_pair_lanes()), luma_))
                return;
            m[2] = r.p1;
            m[3] = r.p0;
            m[4] = r.q0;
            m[5] = r.q1;
            columns_to_rows(m);
            for (int k = 0; k < 8; ++k)
                store_pair(s + k * stride - 4, s + (k + 8) * stride - 4, m[k]);
        } else {
            uint8_t *t = s + 8 * stride;
            edge_rows r{
                pair_of(s - 3 * stride, t - 3 * stride), pair_of(s - 2 * stride, t - 2 * stride),
                pair_of(s - stride, t - stride),         pair_of(s, t),
                pair_of(s + stride, t + stride),         pair_of(s + 2 * stride, t + 2 * stride)};
            if (!filter_luma_lanes(r, has_strong(bits), has_weak(bits),
                                   lane_strengths(bits, horizontal_pair_lanes()), luma_))
                return;
            store_pair(s - 2 * stride, t - 2 * stride, r.p1);
            store_pair(s - stride, t - stride, r.p0);
            store_pair(s, t, r.q0);
            store_pair(s + stride, t + stride, r.q1);
        }
    }

    template <bool Vertical>
    void chroma_edges(uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
                      const deblock_detail::mb_strengths &strengths) const {
        const uint32_t bits = Vertical ? deblock_detail::vertical_bits(strengths)
                                       : deblock_detail::horizontal_bits(strengths);
        // the first segment's strength picks the rule
        const bool strong = (bits & 0xFF) == 2;
        if (!chroma_.weak_on && !strong) return;
        const vec lanes = lane_strengths(bits, chroma_lanes<Vertical>());
        if constexpr (Vertical) {
            chroma_sides r = load_vertical_chroma(cr, cb, stride);
            if (!filter_chroma_sides(r, strong, lanes, chroma_)) return;
            // p0 q0 of each line back as 2 bytes
            const __m128i p = _mm256_castsi256_si128(r.x0), q = _mm256_extracti128_si256(r.x0, 1);
            store_words(cr - 1, stride, _mm_unpacklo_epi8(p, q),
                        std::make_integer_sequence<int, 8>{});
            store_words(cb - 1, stride, _mm_unpackhi_epi8(p, q),
                        std::make_integer_sequence<int, 8>{});
        } else {
            const auto rows = [&](ptrdiff_t k) { // rows -1 - k and k
                return halves(two_rows(cr - (1 + k) * stride, cb - (1 + k) * stride),
                              two_rows(cr + k * stride, cb + k * stride));
            };
            chroma_sides r{rows(0), rows(1), rows(2)};
            if (!filter_chroma_sides(r, strong, lanes, chroma_)) return;
            const __m128i p = _mm256_castsi256_si128(r.x0), q = _mm256_extracti128_si256(r.x0, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(cr - stride), p);
            _mm_storeh_pd(reinterpret_cast<double *>(cb - stride), _mm_castsi128_pd(p));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(cr), q);
            _mm_storeh_pd(reinterpret_cast<double *>(cb), _mm_castsi128_pd(q));
        }
    }

  private:
    lane_limits luma_;
    lane_limits chroma_;
    deblock_sse2_limits luma_sse2_;
};

} // namespace

void deblock_picture_avx2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp) {
    deblock_picture_rows_avx2(H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height,
                              coding_type, block_info, ref_a, ref_b, qp, 0, H8);
}

void deblock_picture_rows_avx2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                               int chroma_stride, int W8, int slice_height, int coding_type,
                               const block_record *block_info, const block_record *ref_a,
                               const block_record *ref_b, int qp, int first_row, int end_row) {
    deblock_detail::deblock_picture_with<avx2_filters>(H8, y, cr, cb, luma_stride, chroma_stride,
                                                       W8, slice_height, coding_type, block_info,
                                                       ref_a, ref_b, qp, first_row, end_row);
}

} // namespace zuldec

#else

namespace zuldec {

void deblock_picture_avx2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp) {
    deblock_picture_sse2(H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height, coding_type,
                         block_info, ref_a, ref_b, qp);
}

void deblock_picture_rows_avx2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                               int chroma_stride, int W8, int slice_height, int coding_type,
                               const block_record *block_info, const block_record *ref_a,
                               const block_record *ref_b, int qp, int first_row, int end_row) {
    deblock_picture_rows_sse2(H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height,
                              coding_type, block_info, ref_a, ref_b, qp, first_row, end_row);
}

} // namespace zuldec

#endif // ZULDEC_HAVE_AVX2 && ZULDEC_HAVE_SSE2
