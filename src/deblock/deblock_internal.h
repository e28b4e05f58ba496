// Shared by the portable and the accelerated deblocking filters: thresholds, boundary strengths
// and the walk over the picture's edges. Only the edge filters (and how the facts behind the
// strengths are gathered) differ between them. Each is a class made once per picture from the
// luma and chroma thresholds, Filter(luma, chroma), with
//
//     template <strength_rule Rule>
//     static void pair_facts(const strength_source &src, ptrdiff_t k, unsigned &first,
//                            unsigned &second); // as pair_facts below
//     template <bool Vertical> void luma_edge_pair(uint8_t *s, ptrdiff_t stride,
//                                                  const int (&first)[2],
//                                                  const int (&second)[2]) const;
//     template <bool Vertical> void chroma_edges(uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
//                                                const int (&bs)[2]) const;
//
// where s, cr and cb point at the first q0 sample of the edge (its first line) and bs holds the
// strengths of the edge's two segments. A luma edge is 16 lines, a chroma edge 8 lines in each
// of the two chroma planes; luma edges come in pairs, the first at s and the second 8 samples
// further across (an edge whose strengths are both 0 is left alone). The walk calls them only for
// the planes whose thresholds let anything through.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Macroblocks in raster order and, inside one, the edges in a fixed order (left, inner
// vertical, top, inner horizontal): every edge reads the samples as the edges before it left
// them, so this order is part of the output. The two vertical luma edges of a macroblock touch
// disjoint columns (the left one reads columns -3..+2 and the inner one +5..+10), and its two
// horizontal ones disjoint rows, so each pair is filtered in one go; chroma has no inner edges.
// The eight strengths of a macroblock depend on the side information alone and are decided
// first.
template <strength_rule Rule, class Filter>
void deblock_all(const Filter &filter, const picture_planes &pl, int W8, int H8,
                 int mb_rows_per_slice, const strength_source &src, const edge_filters &f,
                 int first_row, int end_row) {
    const int mb_cols = W8 / 2;
    const int mb_rows = H8 / 2 < end_row ? H8 / 2 : end_row;
    const ptrdiff_t w8 = W8;
    for (int mby = first_row < 0 ? 0 : first_row; mby < mb_rows; ++mby) {
        const bool top_edge = mby > 0 && mby % mb_rows_per_slice != 0;
        unsigned left0 = 0, left1 = 0; // facts of the blocks left of the macroblock
        for (int mbx = 0; mbx < mb_cols; ++mbx) {
            // Blocks of the macroblock: b00 b10 over b01 b11.
            const ptrdiff_t b00 = 2 * mby * w8 + 2 * mbx;
            const ptrdiff_t b01 = b00 + w8;
            const ptrdiff_t luma = 16 * mby * pl.luma_stride + 16 * mbx;
            const ptrdiff_t chroma = 8 * mby * pl.chroma_stride + 8 * mbx;

            // Each block of the macroblock is the q side of two edges; the p sides to the left
            // are the previous macroblock's right blocks.
            unsigned f00, f10, f01, f11;
            Filter::template pair_facts<Rule>(src, b00, f00, f10);
            Filter::template pair_facts<Rule>(src, b01, f01, f11);
            const unsigned l0 = left0, l1 = left1;
            left0 = f10;
            left1 = f11;
            unsigned t0 = 0, t1 = 0;
            if (top_edge) {
                // the far bits of a block above the edge play no part
                Filter::template pair_facts<Rule>(src, b00 - w8, t0, t1);
                t0 &= fact_intra | fact_intra_a | fact_intra_b;
                t1 &= fact_intra | fact_intra_a | fact_intra_b;
            }
            // Without intra blocks, far vectors or intra reference blocks around, every
            // strength is 0 (most skipped macroblocks).
            if (Rule != strength_rule::intra_picture &&
                (f00 | f10 | f01 | f11 | l0 | l1 | t0 | t1) == 0)
                continue;
            int left[2] = {0, 0}, top[2] = {0, 0};
            if (mbx > 0) {
                left[0] = strength<Rule>(l0, f00);
                left[1] = strength<Rule>(l1, f01);
            }
            const int inner_v[2] = {strength<Rule>(f00, f10), strength<Rule>(f01, f11)};
            if (top_edge) {
                top[0] = strength<Rule>(t0, f00);
                top[1] = strength<Rule>(t1, f10);
            }
            const int inner_h[2] = {strength<Rule>(f00, f01), strength<Rule>(f10, f11)};

            if (f.luma_on && (any(left) || any(inner_v)))
                filter.template luma_edge_pair<true>(pl.y + luma, pl.luma_stride, left, inner_v);
            if (f.chroma_on && any(left))
                filter.template chroma_edges<true>(pl.cr + chroma, pl.cb + chroma, pl.chroma_stride,
                                                   left);
            if (f.luma_on && (any(top) || any(inner_h)))
                filter.template luma_edge_pair<false>(pl.y + luma, pl.luma_stride, top, inner_h);
            if (f.chroma_on && any(top))
                filter.template chroma_edges<false>(pl.cr + chroma, pl.cb + chroma,
                                                    pl.chroma_stride, top);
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
