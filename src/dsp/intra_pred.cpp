// 8x8 intra predictors and the clipped residual addition.
//
// The vertical, horizontal and plane predictions read the picture; DC and the
// diagonals read the smoothed edge buffer, where top[i] = edge[21 + i],
// left[j] = edge[19 - j] and the corner is edge[20]. Which mode calls which
// predictor is in intra_modes.h.
#include "dsp/intra_pred.h"

#include "common/int_math.h"
#include "dsp/cpu.h"
#include "dsp/intra_modes.h"

namespace zuldec {

namespace {

// Turns neighbouring picture samples into an 8x8 prediction and writes the finished block back
// over the picture. The macroblock routines work block by block: they fill and smooth an edge
// buffer, pass it with the picture pointer through the shared mode switch, then either add the
// residual or store the prediction alone. Blocks must run in order, because a later luma block
// takes its neighbours from samples an earlier one has just written. The last function puts these
// routines in the dispatch table and replaces them with vector versions as the processor's
// features allow.
constexpr int edge_corner = 20;

// Indices 0..15 cover the luma smoothed range: i = 15 is e[36], and j = 15 in edge_left is e[4].
inline int edge_top(const uint8_t *edge, int i) { return edge[edge_corner + 1 + i]; }
inline int edge_left(const uint8_t *edge, int j) { return edge[edge_corner - 1 - j]; }

inline void fill_rows(int16_t *pred, const int16_t row[8]) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pred[8 * y + x] = row[x];
}

// pred[y][x] = P(x, -1)
inline void predict_vertical(const uint8_t *block, int stride, int16_t *pred) {
    const uint8_t *above = block - stride;
    int16_t row[8];
    for (int x = 0; x < 8; ++x) row[x] = above[x];
    fill_rows(pred, row);
}

// pred[y][x] = P(-1, y)
inline void predict_horizontal(const uint8_t *block, int stride, int16_t *pred) {
    for (int y = 0; y < 8; ++y) {
        const int16_t v = block[y * stride - 1];
        for (int x = 0; x < 8; ++x) pred[8 * y + x] = v;
    }
}

// pred[y][x] = P(-1, x): the left column laid out along every row
inline void predict_left_as_row(const uint8_t *block, int stride, int16_t *pred) {
    int16_t row[8];
    for (int x = 0; x < 8; ++x) row[x] = block[x * stride - 1];
    fill_rows(pred, row);
}

// Per-sample average of the smoothed neighbours above the column and left of
// the row; a missing side drops out, neither gives 128.
inline void predict_dc(const uint8_t *edge, int top, int left, int16_t *pred) {
    // The two-sided average rounds down: top 10 and left 13 give 23 >> 1 = 11. Vector versions
    // have to keep that floor to match.
    if (top && left) {
        for (int y = 0; y < 8; ++y) {
            const int l = edge_left(edge, y);
            for (int x = 0; x < 8; ++x)
                pred[8 * y + x] = static_cast<int16_t>((edge_top(edge, x) + l) >> 1);
        }
    } else if (top) {
        int16_t row[8];
        for (int x = 0; x < 8; ++x) row[x] = static_cast<int16_t>(edge_top(edge, x));
        fill_rows(pred, row);
    } else if (left) {
        for (int y = 0; y < 8; ++y) {
            const int16_t l = static_cast<int16_t>(edge_left(edge, y));
            for (int x = 0; x < 8; ++x) pred[8 * y + x] = l;
        }
    } else {
        for (int i = 0; i < 64; ++i) pred[i] = 128;
    }
}

// Anti-diagonals from the above-right and below-left neighbours: samples 1..15.
inline void predict_down_left(const uint8_t *edge, int16_t *pred) {
    // x + y runs from 0 to 14, hence 15 entries. The last one averages e[36] and e[4], the two
    // ends of the smoothed range, so both far extensions must have been filled.
    int16_t diag[15];
    for (int i = 0; i < 15; ++i)
        diag[i] = static_cast<int16_t>((edge_top(edge, i + 1) + edge_left(edge, i + 1)) >> 1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) pred[8 * y + x] = diag[x + y];
}

// pred[y][x] = edge[20 + x - y]: top above the diagonal, corner on it, left below.
inline void predict_down_right(const uint8_t *edge, int16_t *pred) {
    for (int y = 0; y < 8; ++y) {
        // Row y starts y samples before the corner, so each row is the previous one shifted right
        // by one. Reads stay within e[13..27].
        const uint8_t *src = edge + edge_corner - y;
        for (int x = 0; x < 8; ++x) pred[8 * y + x] = src[x];
    }
}

// Plane from the unsmoothed picture neighbours, at 32-bit width, clipped.
inline void predict_plane(const uint8_t *block, int stride, int16_t *pred) {
    const uint8_t *above = block - stride;
    const int c = above[-1];
    const auto t = [above](int i) { return static_cast<int>(above[i]); };
    const auto l = [block, stride](int j) { return static_cast<int>(block[j * stride - 1]); };
    // Weighted differences of sample pairs placed symmetrically around index 3, with the corner
    // serving as index -1. For a ramp rising 1 per sample, h = 32 + 18 + 8 + 2 = 60 and b = (1020
    // + 16) >> 5 = 32, which is one level per sample after the final shift by 5.
    const int h = 4 * (t(7) - c) + 3 * (t(6) - t(0)) + 2 * (t(5) - t(1)) + (t(4) - t(2));
    const int v = 4 * (l(7) - c) + 3 * (l(6) - l(0)) + 2 * (l(5) - l(1)) + (l(4) - l(2));
    const int b = (17 * h + 16) >> 5;
    const int cy = (17 * v + 16) >> 5;
    const int a = 16 * (t(7) + l(7));
    for (int y = 0; y < 8; ++y) {
        // Value at x = 0 of a plane centred on (3, 3), scaled by 32, with 16 added for rounding.
        // With all neighbours at 100, both slopes are 0, a is 3200 and every sample is 3216 >> 5 =
        // 100. Steep slopes can leave 0..255, hence the clip.
        const int base = a + 16 + (y - 3) * cy - 3 * b;
        for (int x = 0; x < 8; ++x)
            pred[8 * y + x] = static_cast<int16_t>(clip255((base + x * b) >> 5));
    }
}

// Adapts the free functions to the static names the mode templates call, so the predictor is
// chosen at compile time and only the mode is switched on at run time.
struct portable_predictors {
    static void vertical(const uint8_t *b, int s, int16_t *p) { predict_vertical(b, s, p); }
    static void horizontal(const uint8_t *b, int s, int16_t *p) { predict_horizontal(b, s, p); }
    static void left_as_row(const uint8_t *b, int s, int16_t *p) { predict_left_as_row(b, s, p); }
    static void dc(const uint8_t *e, int top, int left, int16_t *p) { predict_dc(e, top, left, p); }
    static void down_left(const uint8_t *e, int16_t *p) { predict_down_left(e, p); }
    static void down_right(const uint8_t *e, int16_t *p) { predict_down_right(e, p); }
    static void plane(const uint8_t *b, int s, int16_t *p) { predict_plane(b, s, p); }
};

} // namespace

void intra_pred8_luma_ref(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                          int mode, const uint8_t *edge) {
    intra_modes::luma<portable_predictors>(block, pred, top, left, stride, mode, edge);
}

void intra_pred8_chroma_ref(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                            int mode, const uint8_t *edge) {
    intra_modes::chroma<portable_predictors>(block, pred, top, left, stride, mode, edge);
}

void prepare_luma_edges_ref(uint8_t *e, const uint8_t *blk, int stride, bool top, bool top_right,
                            bool left, bool bottom_left) {
    if (top) {
        const uint8_t *above = blk - stride;
        for (int i = 0; i < 8; ++i) e[21 + i] = above[i];
        // Without top-right samples, top[7], already stored in e[28], is repeated.
        for (int i = 0; i < 8; ++i) e[29 + i] = top_right ? above[8 + i] : e[28];
        // Smoothing e[36] reads e[37], so the row is extended by its last sample.
        e[37] = e[38] = e[36];
        e[20] = e[21];
    }
    if (left) {
        for (int j = 0; j < 8; ++j) e[19 - j] = blk[j * stride - 1];
        for (int j = 0; j < 8; ++j) e[11 - j] = bottom_left ? blk[(8 + j) * stride - 1] : e[12];
        e[3] = e[2] = e[4];
        e[20] = e[19];
    }
    if (top && left) e[20] = blk[-stride - 1];
    // [1 2 1] over e[4..36] from the unsmoothed values, the first entry its own
    // left neighbour
    int prev = e[4];
    for (int i = 4; i <= 36; ++i) {
        // e[i - 1] has already been overwritten, so prev carries its unsmoothed value. For 10, 20,
        // 40 the middle entry becomes (10 + 40 + 40 + 2) >> 2 = 23.
        const int cur = e[i];
        e[i] = static_cast<uint8_t>((prev + 2 * cur + e[i + 1] + 2) >> 2);
        prev = cur;
    }
}

void intra_luma_mb_ref(uint8_t *mb, int stride, const int16_t *res, uint32_t modes,
                       uint32_t flags) {
    // Both buffers live across the four blocks. A mode whose neighbours are missing therefore
    // reuses the previous block's prediction, or zeros in block 0, and a missing side is smoothed
    // again from what the buffer already held. Clearing them per block would change the output.
    uint8_t edge[64] = {};
    int16_t pred[64] = {};
    for (int k = 0; k < 4; ++k) {
        // Each block owns one byte of flags and one of modes, block 0 the lowest.
        const uint32_t f = flags >> (8 * k);
        const int mode = static_cast<int>((modes >> (8 * k)) & 0xff);
        const bool top = f & intra_luma_top, left = f & intra_luma_left;
        uint8_t *blk = mb + (k >> 1) * 8 * stride + (k & 1) * 8;
        prepare_luma_edges_ref(edge, blk, stride, top, f & intra_luma_top_right, left,
                               f & intra_luma_bottom_left);
        intra_pred8_luma_ref(blk, pred, top, left, stride, mode, edge);
        // Residuals sit at a fixed 64 values per block, so an uncoded block still takes up its
        // slot: block 2 reads from res + 128 whatever came before.
        if (f & intra_luma_coded) {
            add_pred16_clip_ref(res + 64 * k, 8, pred, 8, blk, stride, 8, 8);
        } else {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    blk[y * stride + x] = static_cast<uint8_t>(pred[8 * y + x]);
        }
    }
}

void prepare_chroma_edges_ref(uint8_t *e, const uint8_t *blk, int stride, bool top, bool left,
                              bool top_left) {
    // Unlike luma, nothing carries over from an earlier block; a missing side is zero before
    // smoothing.
    for (int i = 0; i < 64; ++i) e[i] = 0;
    if (top) {
        for (int i = 0; i < 8; ++i) e[21 + i] = blk[i - stride];
        // Smoothing reads one entry past top[7], so e[29] has to repeat it.
        for (int i = 0; i < 8; ++i) e[29 + i] = e[28];
        e[20] = e[21];
    }
    if (left) {
        for (int j = 0; j < 8; ++j) e[19 - j] = blk[j * stride - 1];
        for (int j = 0; j < 8; ++j) e[4 + j] = e[12];
        e[20] = e[19];
    }
    // The corner has its own flag here. Without it, the corner is left[0] if the left side is
    // present, otherwise top[0].
    if (top_left) e[20] = blk[-stride - 1];
    int prev = e[12];
    // Covers left[7] up to top[7], which is all that the chroma DC reads.
    for (int i = 12; i <= 28; ++i) {
        const int cur = e[i];
        e[i] = static_cast<uint8_t>((prev + 2 * cur + e[i + 1] + 2) >> 2);
        prev = cur;
    }
}

void intra_chroma_mb_ref(uint8_t *cr, uint8_t *cb, int stride, const int16_t *res, int mode,
                         uint32_t flags) {
    const bool top = flags & intra_chroma_top, left = flags & intra_chroma_left;
    for (int p = 0; p < 2; ++p) {
        uint8_t *blk = p == 0 ? cr : cb;
        uint8_t edge[64];
        // Cleared for each plane, so a mode that cannot run yields zeros plus any residual, never
        // the other plane's prediction.
        int16_t pred[64] = {};
        prepare_chroma_edges_ref(edge, blk, stride, top, left, flags & intra_chroma_top_left);
        intra_pred8_chroma_ref(blk, pred, top, left, stride, mode, edge);
        if (flags & (p == 0 ? intra_chroma_coded_cr : intra_chroma_coded_cb)) {
            add_pred16_clip_ref(res + 64 * p, 8, pred, 8, blk, stride, 8, 8);
        } else {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    blk[y * stride + x] = static_cast<uint8_t>(pred[8 * y + x]);
        }
    }
}

// Strides count elements, not bytes. The sum is formed as int, so it cannot wrap before the clip:
// 250 + 20 gives 255, and 5 - 9 gives 0.
void add_pred16_clip_ref(const int16_t *res, int res_stride, const int16_t *pred, int pred_stride,
                         uint8_t *dst, int dst_stride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const int16_t *r = res + y * res_stride;
        const int16_t *p = pred + y * pred_stride;
        uint8_t *d = dst + y * dst_stride;
        for (int x = 0; x < width; ++x) d[x] = static_cast<uint8_t>(clip255(r[x] + p[x]));
    }
}

// Intra prediction and residual addition. (The MMX-register routines of the
// format's selection have no code of their own: those processors keep the
// portable routines.)
void fill_intra_entries(dsp_table &t, unsigned features) {
    // Every entry gets a portable routine first, so an early return or a build without the vector
    // files still leaves the table complete.
    t.intra_pred8_luma = intra_pred8_luma_ref;
    t.intra_pred8_chroma = intra_pred8_chroma_ref;
    t.add_pred16_clip = add_pred16_clip_ref;
    t.intra_luma_mb = intra_luma_mb_ref;
    t.intra_chroma_mb = intra_chroma_mb_ref;

    if (!(features & cpu_sse2)) return;
#if defined(ZULDEC_HAVE_SSE2)
    t.intra_pred8_luma = intra_pred8_luma_sse2;
    t.intra_pred8_chroma = intra_pred8_chroma_sse2;
    t.add_pred16_clip = add_pred16_clip_sse2;
    t.intra_luma_mb = intra_luma_mb_sse2;
    t.intra_chroma_mb = intra_chroma_mb_sse2;
#endif

    // Reached only when SSE2 is reported too. Just the two macroblock entries change; the
    // single-block predictors and the residual addition stay as set above.
    if (!(features & cpu_avx2)) return;
#if defined(ZULDEC_HAVE_AVX2)
    t.intra_luma_mb = intra_luma_mb_avx2;
    t.intra_chroma_mb = intra_chroma_mb_avx2;
#endif
}

} // namespace zuldec
