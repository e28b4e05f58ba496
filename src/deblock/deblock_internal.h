// Shared by the portable and the accelerated deblocking filters: thresholds, boundary strengths
// and the walk over the picture's edges. Only the edge filters (and how the strengths are
// derived from the side information) differ between them. Each is a class made once per picture
// from the luma and chroma thresholds, Filter(luma, chroma), with
//
//     template <strength_rule Rule>
//     static void row_strengths(const strength_source &src, const mb_row &row, int first,
//                               int count, mb_strengths *out); // as strengths_by_pairs below
//     template <bool Vertical> void luma_edge_pair(uint8_t *s, ptrdiff_t stride,
//                                                  const mb_strengths &bs) const;
//     template <bool Vertical> void chroma_edges(uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
//                                                const mb_strengths &bs) const;
//
// where s, cr and cb point at the macroblock's first sample and bs holds the strengths of its
// edges' segments. A luma edge is 16 lines, a chroma edge 8 lines in each of the two chroma
// planes; luma edges come in pairs, the macroblock's left (top) edge at s and its inner one 8
// samples further across (an edge whose strengths are both 0 is left alone). The walk calls them
// only for the planes whose thresholds let anything through, and only for edges with a strength
// that is not 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/int_math.h"
#include "deblock/deblock_tables.h"
#include "picture/picture.h"

// Everything here has internal linkage: the header is compiled into files built for different
// instruction sets, and no copy of a helper built for one may stand in for another's.
namespace zuldec::deblock_detail {
namespace {

struct thresholds {
    int alpha;
    int beta;
    int tc;
};

inline thresholds thresholds_at(int index) {
    return {deblock_alpha[index], deblock_beta[index], deblock_tc[index]};
}

// With alpha or beta 0 no line passes the threshold tests (qp <= 5 for luma and chroma alike).
inline bool can_filter(const thresholds &t) { return t.alpha > 0 && t.beta > 0; }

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

struct picture_planes {
    uint8_t *y;
    uint8_t *cr;
    uint8_t *cb;
    ptrdiff_t luma_stride;
    ptrdiff_t chroma_stride;
};

struct edge_filters {
    thresholds luma;
    thresholds chroma;
    bool luma_on;
    bool chroma_on;
};

inline bool any(const int (&bs)[2]) { return (bs[0] | bs[1]) != 0; }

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

// Macroblocks in raster order and, inside one, the edges in a fixed order (left, inner
// vertical, top, inner horizontal): every edge reads the samples as the edges before it left
// them, so this order is part of the output. The two vertical luma edges of a macroblock touch
// disjoint columns (the left one reads columns -3..+2 and the inner one +5..+10), and its two
// horizontal ones disjoint rows, so each pair is filtered in one go; chroma has no inner edges.
// The strengths depend on the side information alone and are decided first, for a run of
// macroblocks at a time.
template <strength_rule Rule, class Filter>
void deblock_all(const Filter &filter, const picture_planes &pl, int W8, int H8,
                 int mb_rows_per_slice, const strength_source &src, const edge_filters &f,
                 int first_row, int end_row) {
    constexpr int run = 32;
    const int mb_cols = W8 / 2;
    const int mb_rows = H8 / 2 < end_row ? H8 / 2 : end_row;
    const ptrdiff_t w8 = W8;
    mb_strengths strengths[run];
    for (int mby = first_row < 0 ? 0 : first_row; mby < mb_rows; ++mby) {
        const mb_row row{2 * mby * w8, w8, mby > 0 && mby % mb_rows_per_slice != 0};
        for (int first = 0; first < mb_cols; first += run) {
            const int count = mb_cols - first < run ? mb_cols - first : run;
            Filter::template row_strengths<Rule>(src, row, first, count, strengths);
            for (int i = 0; i < count; ++i) {
                const mb_strengths &s = strengths[i];
                const uint32_t vertical = vertical_bits(s), horizontal = horizontal_bits(s);
                // most skipped macroblocks have no edge to filter
                if ((vertical | horizontal) == 0) continue;
                const int mbx = first + i;
                const ptrdiff_t luma = 16 * mby * pl.luma_stride + 16 * mbx;
                const ptrdiff_t chroma = 8 * mby * pl.chroma_stride + 8 * mbx;
                if (f.luma_on && vertical != 0)
                    filter.template luma_edge_pair<true>(pl.y + luma, pl.luma_stride, s);
                if (f.chroma_on && (s.v[0][0] | s.v[1][0]) != 0)
                    filter.template chroma_edges<true>(pl.cr + chroma, pl.cb + chroma,
                                                       pl.chroma_stride, s);
                if (f.luma_on && horizontal != 0)
                    filter.template luma_edge_pair<false>(pl.y + luma, pl.luma_stride, s);
                if (f.chroma_on && (s.h[0][0] | s.h[0][1]) != 0)
                    filter.template chroma_edges<false>(pl.cr + chroma, pl.cb + chroma,
                                                        pl.chroma_stride, s);
            }
        }
    }
}

// The whole of deblock_picture with the edge filters of Filter.
template <class Filter>
void deblock_picture_with(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp, int first_row, int end_row) {
    // The quantiser comes from a 6-bit field; keep the table index inside 0..63 regardless.
    const int q = clamp_int(qp, 0, deblock_qp_count - 1);
    edge_filters f{};
    f.luma = thresholds_at(q);
    f.chroma = thresholds_at(deblock_chroma_qp[q]);
    f.luma_on = can_filter(f.luma);
    f.chroma_on = can_filter(f.chroma);
    if (!f.luma_on && !f.chroma_on) return;

    // With fewer than two block rows per slice every macroblock row starts a slice.
    const int mb_rows_per_slice = slice_height / 2 >= 1 ? slice_height / 2 : 1;

    const Filter filter(f.luma, f.chroma);
    const picture_planes pl{y, cr, cb, luma_stride, chroma_stride};
    const strength_source src{block_info, view_of(ref_a), view_of(ref_b)};
    switch (coding_type) {
    case 0:
        deblock_all<strength_rule::intra_picture>(filter, pl, W8, H8, mb_rows_per_slice, src, f,
                                                  first_row, end_row);
        break;
    case 1:
        deblock_all<strength_rule::one_reference>(filter, pl, W8, H8, mb_rows_per_slice, src, f,
                                                  first_row, end_row);
        break;
    default: // 2 and 3; B is simply missing for key-predicted pictures
        deblock_all<strength_rule::two_references>(filter, pl, W8, H8, mb_rows_per_slice, src, f,
                                                   first_row, end_row);
        break;
    }
}

} // namespace
} // namespace zuldec::deblock_detail
