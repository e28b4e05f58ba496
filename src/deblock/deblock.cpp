// In-loop deblocking filter.
//
// Luma is filtered on every 8x8 block edge, chroma on macroblock edges only. Macroblocks are
// visited in raster order and, inside one, the edges in a fixed order (left, inner vertical, top,
// inner horizontal); every edge reads the samples as the edges before it left them, so this order
// is part of the output.
#include "deblock/deblock.h"

#include <cstddef>

#include "deblock/deblock_tables.h"
#include "dsp/clip.h"
#include "picture/picture.h"

namespace zuldec {

namespace {

struct thresholds {
    int alpha;
    int beta;
    int tc;
};

thresholds thresholds_at(int index) {
    return {deblock_alpha[index], deblock_beta[index], deblock_tc[index]};
}

// With alpha or beta 0 no line passes the threshold tests (qp <= 5 for luma and chroma alike).
bool can_filter(const thresholds &t) { return t.alpha > 0 && t.beta > 0; }

inline int iabs(int v) { return v < 0 ? -v : v; }

inline uint8_t u8(int v) { return static_cast<uint8_t>(v); }

// One line across an edge: s points at q0, step goes from p0 to q0.
template <int Strength>
inline void filter_luma_line(uint8_t *s, ptrdiff_t step, const thresholds &t) {
    const int p0 = s[-step];
    const int q0 = s[0];
    const int p1 = s[-2 * step];
    const int q1 = s[step];
    if (iabs(q0 - p0) >= t.alpha || iabs(q0 - q1) >= t.beta || iabs(p0 - p1) >= t.beta) return;
    const int p2 = s[-3 * step];
    const int q2 = s[2 * step];
    const bool ap = iabs(p0 - p2) < t.beta;
    const bool aq = iabs(q0 - q2) < t.beta;
    if constexpr (Strength == 2) {
        const bool small = iabs(q0 - p0) < (t.alpha >> 2) + 2;
        if (aq && small) {
            s[0] = u8((p0 + 2 * q0 + q1 + 2) >> 2);
            s[step] = u8((p0 + q0 + 2 * q1 + 2) >> 2);
        } else {
            s[0] = u8((p0 + q0 + 2 * q1 + 2) >> 2);
        }
        if (ap && small) {
            s[-step] = u8((q0 + 2 * p0 + p1 + 2) >> 2);
            s[-2 * step] = u8((q0 + p0 + 2 * p1 + 2) >> 2);
        } else {
            s[-step] = u8((q0 + p0 + 2 * p1 + 2) >> 2);
        }
    } else {
        const auto limit = [&t](int v) { return clamp_int(v >> 3, -t.tc, t.tc); };
        const int d = limit(3 * (q0 - p0) + p1 - q1 + 4);
        const int np0 = clip255(p0 + d);
        const int nq0 = clip255(q0 - d);
        s[-step] = u8(np0);
        s[0] = u8(nq0);
        // The outer samples follow the already corrected inner ones.
        if (ap) s[-2 * step] = u8(clip255(p1 + limit(3 * (np0 - p1) + p2 - nq0 + 4)));
        if (aq) s[step] = u8(clip255(q1 - limit(3 * (q1 - nq0) + np0 - q2 + 4)));
    }
}

template <int Strength>
void filter_luma_segment(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const thresholds &t) {
    for (int i = 0; i < 8; ++i, s += pitch) filter_luma_line<Strength>(s, step, t);
}

// A 16-sample luma edge of two segments; pitch moves along the edge.
void filter_luma_edge(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const int (&bs)[2],
                      const thresholds &t) {
    for (int half = 0; half < 2; ++half, s += 8 * pitch) {
        if (bs[half] == 2) {
            filter_luma_segment<2>(s, step, pitch, t);
        } else if (bs[half] == 1 && t.tc != 0) {
            // With tc = 0 the strength-1 rule changes nothing.
            filter_luma_segment<1>(s, step, pitch, t);
        }
    }
}

// Chroma changes p0 and q0 only.
template <bool Strong>
inline void filter_chroma_line(uint8_t *s, ptrdiff_t step, const thresholds &t) {
    const int p0 = s[-step];
    const int q0 = s[0];
    const int p1 = s[-2 * step];
    const int q1 = s[step];
    if (iabs(q0 - p0) >= t.alpha || iabs(q0 - q1) >= t.beta || iabs(p0 - p1) >= t.beta) return;
    if constexpr (Strong) {
        const bool small = iabs(q0 - p0) < (t.alpha >> 2) + 2;
        const bool ap = iabs(p0 - s[-3 * step]) < t.beta;
        const bool aq = iabs(q0 - s[2 * step]) < t.beta;
        s[0] = u8(aq && small ? (p0 + 2 * q0 + q1 + 2) >> 2 : (p0 + q0 + 2 * q1 + 2) >> 2);
        s[-step] = u8(ap && small ? (q0 + 2 * p0 + p1 + 2) >> 2 : (q0 + p0 + 2 * p1 + 2) >> 2);
    } else {
        const int d = clamp_int((3 * (q0 - p0) + p1 - q1 + 4) >> 3, -t.tc, t.tc);
        s[-step] = u8(clip255(p0 + d));
        s[0] = u8(clip255(q0 - d));
    }
}

template <bool Strong>
void filter_chroma_edge_as(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const int (&bs)[2],
                           const thresholds &t) {
    for (int half = 0; half < 2; ++half, s += 4 * pitch) {
        if (bs[half] == 0) continue;
        for (int i = 0; i < 4; ++i) filter_chroma_line<Strong>(s + i * pitch, step, t);
    }
}

// An 8-sample chroma edge: each half is filtered when its own strength is not 0, but the first
// half's strength picks the rule for both.
void filter_chroma_edge(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const int (&bs)[2],
                        const thresholds &t) {
    if (bs[0] == 2) {
        filter_chroma_edge_as<true>(s, step, pitch, bs, t);
    } else if (t.tc != 0) {
        filter_chroma_edge_as<false>(s, step, pitch, bs, t);
    }
}

// Read as the block_info of a missing reference picture: every block is this record.
constexpr int32_t missing_record[block_info_fields] = {-1, 0, 0};

// block_info of a reference, or the missing record repeated (record stride 0).
struct ref_view {
    const int32_t *info;
    ptrdiff_t record_stride;

    const int32_t *at(ptrdiff_t block) const { return info + block * record_stride; }
};

ref_view view_of(const int32_t *info) {
    if (info == nullptr) return {missing_record, 0};
    return {info, block_info_fields};
}

// |a - b| >= 4 with 32-bit wrapping arithmetic: any vectors are safe, and a difference that
// wraps to INT_MIN keeps that value as its magnitude and counts as small.
inline bool vectors_far(int32_t a, int32_t b) {
    const uint32_t diff = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
    const auto d = static_cast<int32_t>(diff);
    const auto magnitude = d < 0 ? static_cast<int32_t>(0u - diff) : d;
    return magnitude >= 4;
}

inline bool is_intra(const int32_t *record) { return record[0] == kind_intra; }

// The vectors of Q against those stored at Q's position in a reference, and whether P and Q
// differ in being intra there.
inline bool differs_in(const ref_view &ref, ptrdiff_t p, ptrdiff_t q, const int32_t *cur_q) {
    const int32_t *ref_q = ref.at(q);
    return is_intra(ref.at(p)) != is_intra(ref_q) || vectors_far(cur_q[1], ref_q[1]) ||
           vectors_far(cur_q[2], ref_q[2]);
}

// How the strength of an edge is decided for the whole picture.
enum class strength_rule { intra_picture, one_reference, two_references };

struct strength_source {
    const int32_t *cur;
    ref_view a;
    ref_view b;
};

template <strength_rule Rule>
inline int boundary_strength(const strength_source &src, ptrdiff_t p, ptrdiff_t q) {
    if constexpr (Rule == strength_rule::intra_picture) {
        return 2;
    } else {
        const int32_t *cur_q = src.cur + q * block_info_fields;
        if (is_intra(src.cur + p * block_info_fields) || is_intra(cur_q)) return 2;
        if (differs_in(src.a, p, q, cur_q)) return 1;
        if constexpr (Rule == strength_rule::two_references) {
            if (differs_in(src.b, p, q, cur_q)) return 1;
        }
        return 0;
    }
}

struct picture_planes {
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
    ptrdiff_t luma_stride;
    ptrdiff_t chroma_stride;
};

struct edge_filters {
    thresholds luma;
    thresholds chroma;
    bool luma_on;
    bool chroma_on;
};

// One macroblock edge: luma, then the first and the second chroma plane. step crosses the edge,
// pitch runs along it.
inline void filter_mb_edge(const picture_planes &pl, ptrdiff_t luma_offset, ptrdiff_t chroma_offset,
                           bool vertical, const int (&bs)[2], const edge_filters &f) {
    if (f.luma_on) {
        const ptrdiff_t step = vertical ? 1 : pl.luma_stride;
        const ptrdiff_t pitch = vertical ? pl.luma_stride : 1;
        filter_luma_edge(pl.y + luma_offset, step, pitch, bs, f.luma);
    }
    if (f.chroma_on) {
        const ptrdiff_t step = vertical ? 1 : pl.chroma_stride;
        const ptrdiff_t pitch = vertical ? pl.chroma_stride : 1;
        filter_chroma_edge(pl.u + chroma_offset, step, pitch, bs, f.chroma);
        filter_chroma_edge(pl.v + chroma_offset, step, pitch, bs, f.chroma);
    }
}

inline void filter_inner_luma_edge(const picture_planes &pl, ptrdiff_t luma_offset, bool vertical,
                                   const int (&bs)[2], const edge_filters &f) {
    if (!f.luma_on) return;
    const ptrdiff_t step = vertical ? 1 : pl.luma_stride;
    const ptrdiff_t pitch = vertical ? pl.luma_stride : 1;
    filter_luma_edge(pl.y + luma_offset, step, pitch, bs, f.luma);
}

inline bool any(const int (&bs)[2]) { return (bs[0] | bs[1]) != 0; }

template <strength_rule Rule>
void deblock_all(const picture_planes &pl, int W8, int H8, int mb_rows_per_slice,
                 const strength_source &src, const edge_filters &f) {
    const int mb_cols = W8 / 2;
    const int mb_rows = H8 / 2;
    const ptrdiff_t w8 = W8;
    for (int mby = 0; mby < mb_rows; ++mby) {
        const bool top_edge = mby > 0 && mby % mb_rows_per_slice != 0;
        for (int mbx = 0; mbx < mb_cols; ++mbx) {
            // Blocks of the macroblock: b00 b10 over b01 b11.
            const ptrdiff_t b00 = 2 * mby * w8 + 2 * mbx;
            const ptrdiff_t b10 = b00 + 1;
            const ptrdiff_t b01 = b00 + w8;
            const ptrdiff_t b11 = b01 + 1;
            const ptrdiff_t luma = 16 * mby * pl.luma_stride + 16 * mbx;
            const ptrdiff_t chroma = 8 * mby * pl.chroma_stride + 8 * mbx;

            if (mbx > 0) {
                const int bs[2] = {boundary_strength<Rule>(src, b00 - 1, b00),
                                   boundary_strength<Rule>(src, b01 - 1, b01)};
                if (any(bs)) filter_mb_edge(pl, luma, chroma, true, bs, f);
            }
            {
                const int bs[2] = {boundary_strength<Rule>(src, b00, b10),
                                   boundary_strength<Rule>(src, b01, b11)};
                if (any(bs)) filter_inner_luma_edge(pl, luma + 8, true, bs, f);
            }
            if (top_edge) {
                const int bs[2] = {boundary_strength<Rule>(src, b00 - w8, b00),
                                   boundary_strength<Rule>(src, b10 - w8, b10)};
                if (any(bs)) filter_mb_edge(pl, luma, chroma, false, bs, f);
            }
            {
                const int bs[2] = {boundary_strength<Rule>(src, b00, b01),
                                   boundary_strength<Rule>(src, b10, b11)};
                if (any(bs)) filter_inner_luma_edge(pl, luma + 8 * pl.luma_stride, false, bs, f);
            }
        }
    }
}

} // namespace

void deblock_picture(int H8, uint8_t *y, uint8_t *u, uint8_t *v, int luma_stride, int chroma_stride,
                     int W8, int slice_height, int coding_type, const int32_t *block_info,
                     const int32_t *ref_a, const int32_t *ref_b, int qp) {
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

    const picture_planes pl{y, u, v, luma_stride, chroma_stride};
    const strength_source src{block_info, view_of(ref_a), view_of(ref_b)};
    switch (coding_type) {
    case 0:
        deblock_all<strength_rule::intra_picture>(pl, W8, H8, mb_rows_per_slice, src, f);
        break;
    case 1:
        deblock_all<strength_rule::one_reference>(pl, W8, H8, mb_rows_per_slice, src, f);
        break;
    default: // 2 and 3; B is simply missing for key-predicted pictures
        deblock_all<strength_rule::two_references>(pl, W8, H8, mb_rows_per_slice, src, f);
        break;
    }
}

} // namespace zuldec
