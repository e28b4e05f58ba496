// Shared by the portable and the accelerated deblocking filters: thresholds and the walk over
// the picture's edges (the boundary strengths are in deblock_strengths.h). Only the edge filters
// (and how the strengths are derived from the side information) differ between them. Each is a
// class made once per picture from the luma and chroma thresholds, Filter(luma, chroma), with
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
#include "deblock/deblock_strengths.h"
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
