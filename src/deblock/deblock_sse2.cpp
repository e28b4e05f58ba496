// In-loop deblocking filter, SSE2 edge filters.
//
// The lines of one edge are independent (each reads and writes only its own samples), so an
// edge is filtered as 16 byte lanes at once: the 16 lines of a luma edge, or the 8 lines of a
// chroma edge in the first plane next to the same 8 lines in the second. The samples p2..q2 of
// every line are gathered into six registers (rows as they are for a horizontal edge, a
// transpose for a vertical one), the rules the edge's strengths call for are computed for all
// lanes, and per-lane masks pick the result: the line's strength, the threshold tests, and the
// rule's own conditions. An edge on which no line passes the tests is not written back.
//
// Everything works on bytes: the strength-1 corrections on signed bytes (see weak_rule for why
// they fit). The strength-2 averages are exact: with floor_avg(a, c) the halved sum
// rounded down, (a + 2b + c + 2) >> 2 equals (floor_avg(a, c) + b + 1) >> 1, the rounded-up
// average of the pavgb instruction.
#include "deblock/deblock.h"

#if defined(ZULDEC_HAVE_SSE2)

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "deblock/deblock_internal.h"

namespace zuldec {

namespace {

using deblock_detail::thresholds;

// One line per byte lane.
struct edge_rows {
    __m128i p2, p1, p0, q0, q1, q2;
};

// A threshold t >= 1 in every byte lane as t - 1: v < t is v <= t - 1.
inline __m128i limit_lanes(int t) { return _mm_set1_epi8(static_cast<char>(t - 1)); }

inline __m128i abs_diff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All ones in the lanes where v < limit + 1.
inline __m128i below(__m128i v, __m128i limit) {
    return _mm_cmpeq_epi8(_mm_subs_epu8(v, limit), _mm_setzero_si128());
}

// a in the lanes of mask, b elsewhere.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_xor_si128(b, _mm_and_si128(mask, _mm_xor_si128(a, b)));
}

// (a + b) >> 1 per byte.
inline __m128i floor_avg(__m128i a, __m128i b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// (a + 2b + c + 2) >> 2 per byte.
inline __m128i smooth3(__m128i a, __m128i b, __m128i c) { return _mm_avg_epu8(floor_avg(a, c), b); }

// The strength of each lane's line. Luma: lanes 0..7 are the first segment's lines, 8..15 the
// second's.
inline __m128i luma_strengths(const int (&bs)[2]) {
    const int a = bs[0] * 0x01010101;
    const int b = bs[1] * 0x01010101;
    return _mm_set_epi32(b, b, a, a);
}

// Chroma: lanes 0..7 the first plane's lines, 8..15 the second's; lines 0..3 of each plane are
// the first segment's.
inline __m128i chroma_strengths(const int (&bs)[2]) {
    const int a = bs[0] * 0x01010101;
    const int b = bs[1] * 0x01010101;
    return _mm_set_epi32(b, a, b, a);
}

// Thresholds of one plane in lane form; only for a plane whose alpha and beta are not 0 (the
// walk filters no other).
struct lane_limits {
    __m128i alpha;
    __m128i beta;
    __m128i small;   // (alpha >> 2) + 2
    __m128i tc_low;  // 16 - tc
    __m128i tc_high; // 16 + tc
    bool weak_on;    // with tc = 0 the strength-1 rule changes nothing

    explicit lane_limits(const thresholds &t)
        : alpha(limit_lanes(t.alpha)), beta(limit_lanes(t.beta)),
          small(limit_lanes((t.alpha >> 2) + 2)),
          tc_low(_mm_set1_epi8(static_cast<char>(16 - t.tc))),
          tc_high(_mm_set1_epi8(static_cast<char>(16 + t.tc))), weak_on(t.tc != 0) {}
};

// Lanes passing the three threshold tests of every filtered line.
inline __m128i passes(const edge_rows &r, const lane_limits &l) {
    const __m128i edge = below(abs_diff(r.q0, r.p0), l.alpha);
    const __m128i q_side = below(abs_diff(r.q0, r.q1), l.beta);
    const __m128i p_side = below(abs_diff(r.p0, r.p1), l.beta);
    return _mm_and_si128(edge, _mm_and_si128(q_side, p_side));
}

// The strength-1 rule on signed bytes. In a line that passes the threshold tests (alpha <= 64,
// beta <= 27, tc <= 9) every difference it takes fits a byte: |q0 - p0| <= 63 and
// |p1 - p0|, |q1 - q0| <= 26, so (q0 - p0) + (p1 - q1) = (p1 - p0) - (q1 - q0) is within 52 and
// 2 (q0 - p0) + (p1 - q1) within 115; the outer corrections see |p0' - p1|, |q1 - q0'| <= 35
// and, where ap or aq holds, |p2 - q0'|, |p0' - q2| <= 98. The one sum that may not fit, the
// last addition of each correction's 3a + b, saturates; a saturated sum is at least 16 after
// the division by 8, which the clamp to tc makes tc just as the true sum would. Lines that fail
// the tests compute nonsense here and are not selected.

// clamp((v + 4) >> 3, -tc, tc) + 16 for v the saturated sum: + 4 saturating (127 still gives
// more than tc), the arithmetic shift of bytes as a logical one of v + 128, which adds 16, and
// the clamp on those unsigned bytes.
inline __m128i clamped_eighth(__m128i v, const lane_limits &l) {
    const __m128i biased =
        _mm_xor_si128(_mm_adds_epi8(v, _mm_set1_epi8(4)), _mm_set1_epi8(static_cast<char>(0x80)));
    const __m128i shifted = _mm_and_si128(_mm_srli_epi16(biased, 3), _mm_set1_epi8(0x1F));
    return _mm_min_epu8(_mm_max_epu8(shifted, l.tc_low), l.tc_high);
}

// sat(3a + b) for bytes a, b with |3a| and |b| within 127.
inline __m128i three_plus(__m128i a, __m128i b) {
    return _mm_adds_epi8(_mm_add_epi8(_mm_add_epi8(a, a), a), b);
}

// clip(x + d) for unsigned x and d + 16 in u.
inline __m128i add_clipped(__m128i x, __m128i u) {
    const __m128i sixteen = _mm_set1_epi8(16);
    return _mm_subs_epu8(_mm_adds_epu8(x, _mm_subs_epu8(u, sixteen)), _mm_subs_epu8(sixteen, u));
}

// clip(x - d) for unsigned x and d + 16 in u.
inline __m128i sub_clipped(__m128i x, __m128i u) {
    const __m128i sixteen = _mm_set1_epi8(16);
    return _mm_subs_epu8(_mm_adds_epu8(x, _mm_subs_epu8(sixteen, u)), _mm_subs_epu8(u, sixteen));
}

// Strength-1 rule over 16 lanes; p1 and q1 only with Outer.
template <bool Outer> inline edge_rows weak_rule(const edge_rows &r, const lane_limits &l) {
    const __m128i t = _mm_sub_epi8(r.q0, r.p0);
    const __m128i v = _mm_add_epi8(t, _mm_sub_epi8(r.p1, r.q1));
    // 3 (q0 - p0) + p1 - q1 as (v + t) + t
    const __m128i d = clamped_eighth(_mm_adds_epi8(_mm_add_epi8(v, t), t), l);
    const __m128i np0 = add_clipped(r.p0, d);
    const __m128i nq0 = sub_clipped(r.q0, d);
    edge_rows w{r.p2, r.p1, np0, nq0, r.q1, r.q2};
    if constexpr (Outer) {
        // The outer samples follow the already corrected inner ones.
        const __m128i dp =
            clamped_eighth(three_plus(_mm_sub_epi8(np0, r.p1), _mm_sub_epi8(r.p2, nq0)), l);
        const __m128i dq =
            clamped_eighth(three_plus(_mm_sub_epi8(r.q1, nq0), _mm_sub_epi8(np0, r.q2)), l);
        w.p1 = add_clipped(r.p1, dp);
        w.q1 = sub_clipped(r.q1, dq);
    }
    return w;
}

// Luma: the strength-2 rule in the lanes of strength 2, the strength-1 rule in those of
// strength 1. false when no line is filtered; r is unchanged then.
[[gnu::always_inline]] inline bool filter_luma_lanes(edge_rows &r, const int (&bs)[2],
                                                     const lane_limits &l) {
    const bool weak_on = l.weak_on;
    const __m128i on = passes(r, l);
    const __m128i lanes = luma_strengths(bs);
    const __m128i strong = _mm_and_si128(on, _mm_cmpeq_epi8(lanes, _mm_set1_epi8(2)));
    const __m128i weak =
        weak_on ? _mm_and_si128(on, _mm_cmpeq_epi8(lanes, _mm_set1_epi8(1))) : _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_or_si128(strong, weak)) == 0) return false;
    const __m128i ap = below(abs_diff(r.p0, r.p2), l.beta);
    const __m128i aq = below(abs_diff(r.q0, r.q2), l.beta);
    const edge_rows in = r;
    if (bs[0] == 2 || bs[1] == 2) {
        const __m128i small = below(abs_diff(in.q0, in.p0), l.small);
        const __m128i strong_small = _mm_and_si128(strong, small);
        const __m128i full_q = _mm_and_si128(strong_small, aq);
        const __m128i full_p = _mm_and_si128(strong_small, ap);
        // q0 is a or b, q1 b or unchanged; the p side alike with c and e.
        const __m128i b = smooth3(in.p0, in.q1, in.q0);
        const __m128i e = smooth3(in.q0, in.p1, in.p0);
        r.q0 = select(strong, select(full_q, smooth3(in.p0, in.q0, in.q1), b), r.q0);
        r.q1 = select(full_q, b, r.q1);
        r.p0 = select(strong, select(full_p, smooth3(in.q0, in.p0, in.p1), e), r.p0);
        r.p1 = select(full_p, e, r.p1);
    }
    if (weak_on && (bs[0] == 1 || bs[1] == 1)) {
        const edge_rows w = weak_rule<true>(in, l);
        r.p0 = select(weak, w.p0, r.p0);
        r.q0 = select(weak, w.q0, r.q0);
        r.p1 = select(_mm_and_si128(weak, ap), w.p1, r.p1);
        r.q1 = select(_mm_and_si128(weak, aq), w.q1, r.q1);
    }
    return true;
}

// Chroma: lanes of a segment of strength 0 stay; the first segment picks the rule for all.
// Only p0 and q0 change. false when no line is filtered; r is unchanged then.
[[gnu::always_inline]] inline bool filter_chroma_lanes(edge_rows &r, const int (&bs)[2],
                                                       const lane_limits &l) {
    const __m128i off = _mm_cmpeq_epi8(chroma_strengths(bs), _mm_setzero_si128());
    const __m128i on = _mm_andnot_si128(off, passes(r, l));
    if (_mm_movemask_epi8(on) == 0) return false;
    if (bs[0] == 2) {
        const __m128i small = below(abs_diff(r.q0, r.p0), l.small);
        const __m128i full_q = _mm_and_si128(small, below(abs_diff(r.q0, r.q2), l.beta));
        const __m128i full_p = _mm_and_si128(small, below(abs_diff(r.p0, r.p2), l.beta));
        const __m128i q0 = select(full_q, smooth3(r.p0, r.q0, r.q1), smooth3(r.p0, r.q1, r.q0));
        const __m128i p0 = select(full_p, smooth3(r.q0, r.p0, r.p1), smooth3(r.q0, r.p1, r.p0));
        r.q0 = select(on, q0, r.q0);
        r.p0 = select(on, p0, r.p0);
    } else if (l.weak_on) {
        const edge_rows w = weak_rule<false>(r, l);
        r.p0 = select(on, w.p0, r.p0);
        r.q0 = select(on, w.q0, r.q0);
    }
    return true;
}

inline __m128i load8(const uint8_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }

inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

inline void store4(uint8_t *p, __m128i v) {
    const auto word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &word, sizeof word);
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

// 16 rows of 8 bytes (the low halves of r) to 8 columns of 16 bytes: c[j] holds byte j of every
// row, row i in lane i.
inline void transpose_16x8(const __m128i (&r)[16], __m128i (&c)[8]) {
    __m128i t[8], u[8], w[8];
    for (int i = 0; i < 8; ++i) t[i] = _mm_unpacklo_epi8(r[i], r[i + 8]);
    for (int i = 0; i < 4; ++i) {
        u[i] = _mm_unpacklo_epi8(t[i], t[i + 4]);
        u[i + 4] = _mm_unpackhi_epi8(t[i], t[i + 4]);
    }
    for (int g = 0; g < 8; g += 4)
        for (int i = 0; i < 2; ++i) {
            w[g + i] = _mm_unpacklo_epi8(u[g + i], u[g + i + 2]);
            w[g + i + 2] = _mm_unpackhi_epi8(u[g + i], u[g + i + 2]);
        }
    // For even h, w[h] holds columns h and h + 1 of the even rows and w[h + 1] the same columns
    // of the odd rows; interleaving them puts the rows in order.
    for (int h = 0; h < 8; h += 2) {
        c[h] = _mm_unpacklo_epi8(w[h], w[h + 1]);
        c[h + 1] = _mm_unpackhi_epi8(w[h], w[h + 1]);
    }
}

// 16 rows of 16 bytes to 16 columns (in place of a matrix, its transpose): four rounds of
// interleaving row i with row i + 8, each round a perfect shuffle of the rows.
inline void transpose_16x16(__m128i (&m)[16]) {
    for (int round = 0; round < 4; ++round) {
        __m128i t[16];
        for (int i = 0; i < 8; ++i) {
            t[2 * i] = _mm_unpacklo_epi8(m[i], m[i + 8]);
            t[2 * i + 1] = _mm_unpackhi_epi8(m[i], m[i + 8]);
        }
        for (int i = 0; i < 16; ++i) m[i] = t[i];
    }
}

// The samples p2..q2 of 16 lines across a vertical edge, each line given by its q0.
inline edge_rows load_vertical(const uint8_t *const (&line)[16]) {
    __m128i r[16];
    for (int i = 0; i < 16; ++i) r[i] = load8(line[i] - 4);
    __m128i c[8];
    transpose_16x8(r, c);
    return {c[1], c[2], c[3], c[4], c[5], c[6]};
}

// The columns p1 p0 q0 q1 of a vertical luma edge (lane i line i) back to rows of 4 bytes: the
// only samples the filter changes.
inline void store_inner_columns(uint8_t *s, ptrdiff_t stride, const edge_rows &r) {
    const __m128i p_lo = _mm_unpacklo_epi8(r.p1, r.p0);
    const __m128i p_hi = _mm_unpackhi_epi8(r.p1, r.p0);
    const __m128i q_lo = _mm_unpacklo_epi8(r.q0, r.q1);
    const __m128i q_hi = _mm_unpackhi_epi8(r.q0, r.q1);
    const __m128i quads[4] = {_mm_unpacklo_epi16(p_lo, q_lo), _mm_unpackhi_epi16(p_lo, q_lo),
                              _mm_unpacklo_epi16(p_hi, q_hi), _mm_unpackhi_epi16(p_hi, q_hi)};
    for (int k = 0; k < 4; ++k) {
        __m128i v = quads[k];
        for (int i = 0; i < 4; ++i) {
            store4(s + (4 * k + i) * stride - 2, v);
            v = _mm_srli_si128(v, 4);
        }
    }
}

// One luma edge of 16 lines with the thresholds of luma.
template <bool Vertical>
void luma_edge_with(const lane_limits &l, uint8_t *s, ptrdiff_t stride, const int (&bs)[2]) {
    if (!l.weak_on && bs[0] != 2 && bs[1] != 2) return;
    if constexpr (Vertical) {
        const uint8_t *line[16];
        for (int i = 0; i < 16; ++i) line[i] = s + i * stride;
        edge_rows r = load_vertical(line);
        if (!filter_luma_lanes(r, bs, l)) return;
        store_inner_columns(s, stride, r);
    } else {
        edge_rows r{load16(s - 3 * stride), load16(s - 2 * stride), load16(s - stride), load16(s),
                    load16(s + stride),     load16(s + 2 * stride)};
        if (!filter_luma_lanes(r, bs, l)) return;
        store16(s - 2 * stride, r.p1);
        store16(s - stride, r.p0);
        store16(s, r.q0);
        store16(s + stride, r.q1);
    }
}

// The chroma edge of both planes with the thresholds of chroma.
template <bool Vertical>
void chroma_edges_with(const lane_limits &l, uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
                       const int (&bs)[2]) {
    if (!l.weak_on && bs[0] != 2) return;
    if constexpr (Vertical) {
        const uint8_t *line[16];
        for (int i = 0; i < 8; ++i) {
            line[i] = cr + i * stride;
            line[i + 8] = cb + i * stride;
        }
        edge_rows r = load_vertical(line);
        if (!filter_chroma_lanes(r, bs, l)) return;
        // Columns p0 q0 back to rows of 2 bytes.
        store_words(cr - 1, stride, _mm_unpacklo_epi8(r.p0, r.q0),
                    std::make_integer_sequence<int, 8>{});
        store_words(cb - 1, stride, _mm_unpackhi_epi8(r.p0, r.q0),
                    std::make_integer_sequence<int, 8>{});
    } else {
        const auto rows = [&](ptrdiff_t k) {
            return _mm_unpacklo_epi64(load8(cr + k * stride), load8(cb + k * stride));
        };
        edge_rows r{rows(-3), rows(-2), rows(-1), rows(0), rows(1), rows(2)};
        if (!filter_chroma_lanes(r, bs, l)) return;
        store8(cr - stride, r.p0);
        store8(cr, r.q0);
        store8(cb - stride, _mm_unpackhi_epi64(r.p0, r.p0));
        store8(cb, _mm_unpackhi_epi64(r.q0, r.q0));
    }
}

class sse2_filters {
  public:
    template <deblock_detail::strength_rule Rule>
    static void pair_facts(const deblock_detail::strength_source &src, ptrdiff_t k, unsigned &first,
                           unsigned &second) {
        deblock_detail::pair_facts_sse2<Rule>(src, k, first, second);
    }

    template <deblock_detail::strength_rule Rule>
    static void row_strengths(const deblock_detail::strength_source &src,
                              const deblock_detail::mb_row &row, int first, int count,
                              deblock_detail::mb_strengths *out) {
        deblock_detail::strengths_by_pairs<Rule, sse2_filters>(src, row, first, count, out);
    }

    sse2_filters(const thresholds &luma, const thresholds &chroma) : luma_(luma), chroma_(chroma) {}

    template <bool Vertical>
    void luma_edge(uint8_t *s, ptrdiff_t stride, const int (&bs)[2]) const {
        luma_edge_with<Vertical>(luma_, s, stride, bs);
    }

    // Two vertical edges 8 columns apart in one transpose of the 16 columns -4..+11 around
    // them, each filtered edge's columns p1..q1 written back as 4-byte rows; two horizontal
    // ones as they come.
    template <bool Vertical>
    void luma_edge_pair(uint8_t *s, ptrdiff_t stride,
                        const deblock_detail::mb_strengths &bs) const {
        const deblock_detail::luma_pair_strengths<Vertical> pair(bs);
        const int(&first)[2] = pair.first;
        const int(&second)[2] = pair.second;
        const bool one = deblock_detail::any(first), two = deblock_detail::any(second);
        if (!Vertical || !one || !two) {
            if (one) luma_edge<Vertical>(s, stride, first);
            if (two) luma_edge<Vertical>(s + (Vertical ? 8 : 8 * stride), stride, second);
            return;
        }
        __m128i m[16];
        for (int i = 0; i < 16; ++i) m[i] = load16(s + i * stride - 4);
        transpose_16x16(m);
        edge_rows a{m[1], m[2], m[3], m[4], m[5], m[6]};
        edge_rows b{m[9], m[10], m[11], m[12], m[13], m[14]};
        const bool changed_a = filter_luma_lanes(a, first, luma_);
        const bool changed_b = filter_luma_lanes(b, second, luma_);
        // only the columns p1..q1 of a filtered edge change
        if (changed_a) store_inner_columns(s, stride, a);
        if (changed_b) store_inner_columns(s + 8, stride, b);
    }

    template <bool Vertical>
    void chroma_edges(uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
                      const deblock_detail::mb_strengths &bs) const {
        chroma_edges_with<Vertical>(chroma_, cr, cb, stride,
                                    deblock_detail::chroma_strengths_of<Vertical>(bs).bs);
    }

  private:
    lane_limits luma_;
    lane_limits chroma_;
};

} // namespace

static_assert(sizeof(lane_limits) <= sizeof(deblock_sse2_limits::storage) &&
              alignof(lane_limits) <= alignof(deblock_sse2_limits));

void prepare_deblock_limits_sse2(deblock_sse2_limits &out, int alpha, int beta, int tc) {
    new (out.storage) lane_limits(thresholds{alpha, beta, tc});
}

namespace {
const lane_limits &limits_of(const deblock_sse2_limits &l) {
    return *std::launder(reinterpret_cast<const lane_limits *>(l.storage));
}
} // namespace

void deblock_luma_edge_sse2(bool vertical, uint8_t *s, ptrdiff_t stride, const int (&bs)[2],
                            const deblock_sse2_limits &l) {
    if (vertical)
        luma_edge_with<true>(limits_of(l), s, stride, bs);
    else
        luma_edge_with<false>(limits_of(l), s, stride, bs);
}

void deblock_chroma_edges_sse2(bool vertical, uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
                               const int (&bs)[2], const deblock_sse2_limits &l) {
    if (vertical)
        chroma_edges_with<true>(limits_of(l), cr, cb, stride, bs);
    else
        chroma_edges_with<false>(limits_of(l), cr, cb, stride, bs);
}

void deblock_picture_rows_sse2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                               int chroma_stride, int W8, int slice_height, int coding_type,
                               const block_record *block_info, const block_record *ref_a,
                               const block_record *ref_b, int qp, int first_row, int end_row) {
    deblock_detail::deblock_picture_with<sse2_filters>(H8, y, cr, cb, luma_stride, chroma_stride,
                                                       W8, slice_height, coding_type, block_info,
                                                       ref_a, ref_b, qp, first_row, end_row);
}

void deblock_picture_sse2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp) {
    deblock_picture_rows_sse2(H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height,
                              coding_type, block_info, ref_a, ref_b, qp, 0, H8);
}

} // namespace zuldec

#else

namespace zuldec {

void deblock_picture_sse2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp) {
    deblock_picture(H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height, coding_type,
                    block_info, ref_a, ref_b, qp);
}

void deblock_picture_rows_sse2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                               int chroma_stride, int W8, int slice_height, int coding_type,
                               const block_record *block_info, const block_record *ref_a,
                               const block_record *ref_b, int qp, int first_row, int end_row) {
    deblock_picture_rows(H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height, coding_type,
                         block_info, ref_a, ref_b, qp, first_row, end_row);
}

} // namespace zuldec

#endif
