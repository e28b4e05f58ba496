// Quarter-sample interpolation of 8x8 blocks: one routine per phase pair.
//
// Phase p of a direction uses the kernel k[p]; the prediction of a pair is the
// separable product of its two kernels with one rounding at the end, except
// for the four pairs with two quarter phases, which mix the nearest integer
// sample with the 4x4 half-phase product. The prediction is clipped to 0..255
// before the residual is added, and the sum is clipped again.
//
// Every routine is a template instance on its two phases, so that the tap
// loops have constant bounds and weights and unroll completely; all sums are
// 32-bit. A routine only reads the source samples its kernels use: rows and
// columns -2..+10 relative to the source pointer at most.
#include "dsp/qpel.h"

#include <cstddef>

#include "dsp/clip.h"

namespace zuldec {
namespace {

struct kernel {
    int first;   // offset of the first tap from the integer sample
    int count;   // number of taps
    int taps[5]; // weights, first tap first
    int shift;   // log2 of the sum of the weights
};

constexpr kernel kernels[4] = {
    {0, 1, {1, 0, 0, 0, 0}, 0},
    {-2, 5, {-1, -2, 96, 42, -7}, 7},
    {-1, 4, {-1, 5, 5, -1, 0}, 3},
    {-1, 5, {-7, 42, 96, -2, -1}, 7},
};

// the half-phase kernel, also the base of the two-quarter-phase pairs
constexpr const kernel &half = kernels[2];

constexpr bool is_quarter_pair(int x, int y) { return (x & 1) != 0 && (y & 1) != 0; }

// Unrounded separable sum of the vertical kernel ky over the source rows
// s - ... for the columns first_col .. first_col + Cols - 1.
template <int Ky, int FirstCol, int Cols>
inline void vertical_sums(const uint8_t *s, ptrdiff_t stride, int (&out)[Cols]) {
    constexpr kernel k = kernels[Ky];
    for (int j = 0; j < Cols; ++j) out[j] = 0;
    for (int t = 0; t < k.count; ++t) {
        const uint8_t *row = s + (k.first + t) * stride + FirstCol;
        const int w = k.taps[t];
        for (int j = 0; j < Cols; ++j) out[j] += w * row[j];
    }
}

// Horizontal kernel kx applied to a row of column values that starts at the
// kernel's first tap of output column 0.
template <int Kx, int Cols> inline void horizontal_sums(const int (&in)[Cols], int (&out)[8]) {
    constexpr kernel k = kernels[Kx];
    static_assert(Cols == 8 + kernels[Kx].count - 1);
    for (int j = 0; j < 8; ++j) out[j] = 0;
    for (int t = 0; t < k.count; ++t) {
        const int w = k.taps[t];
        for (int j = 0; j < 8; ++j) out[j] += w * in[j + t];
    }
}

// Prediction of one output row, clipped to 0..255; s points at the row's
// integer-position sample of column 0.
template <int X, int Y> inline void predict_row(const uint8_t *s, ptrdiff_t stride, int (&p)[8]) {
    if constexpr (X == 0 && Y == 0) {
        for (int j = 0; j < 8; ++j) p[j] = s[j];
    } else if constexpr (is_quarter_pair(X, Y)) {
        // T: 4x4 half-phase product over rows and columns -1..+2; A: the
        // integer sample nearest to the output position
        constexpr int ay = Y == 3 ? 1 : 0;
        constexpr int ax = X == 3 ? 1 : 0;
        constexpr int cols = 8 + half.count - 1;
        int col[cols];
        vertical_sums<2, -1, cols>(s, stride, col);
        int t[8];
        horizontal_sums<2, cols>(col, t);
        const uint8_t *a = s + ay * stride + ax;
        for (int j = 0; j < 8; ++j) p[j] = clip255((64 * a[j] + t[j] + 64) >> 7);
    } else {
        constexpr kernel kx = kernels[X];
        constexpr kernel ky = kernels[Y];
        constexpr int shift = kx.shift + ky.shift;
        constexpr int round = (1 << shift) >> 1;
        int v[8];
        if constexpr (X == 0) {
            int col[8];
            vertical_sums<Y, 0, 8>(s, stride, col);
            for (int j = 0; j < 8; ++j) v[j] = col[j];
        } else {
            constexpr int cols = 8 + kx.count - 1;
            int col[cols];
            vertical_sums<Y, kx.first, cols>(s, stride, col);
            horizontal_sums<X, cols>(col, v);
        }
        for (int j = 0; j < 8; ++j) p[j] = clip255((v[j] + round) >> shift);
    }
}

template <int X, int Y>
void qpel8_add(uint8_t *dst, const uint8_t *src, const int16_t *res, int dst_stride, int src_stride,
               int res_stride) {
    for (int i = 0; i < 8; ++i) {
        int p[8];
        predict_row<X, Y>(src + static_cast<ptrdiff_t>(i) * src_stride, src_stride, p);
        uint8_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        const int16_t *r = res + static_cast<ptrdiff_t>(i) * res_stride;
        for (int j = 0; j < 8; ++j) d[j] = static_cast<uint8_t>(clip255(p[j] + r[j]));
    }
}

template <int X, int Y>
void qpel8_pred16(int16_t *dst, const uint8_t *src, int dst_stride, int src_stride) {
    for (int i = 0; i < 8; ++i) {
        int p[8];
        predict_row<X, Y>(src + static_cast<ptrdiff_t>(i) * src_stride, src_stride, p);
        int16_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        for (int j = 0; j < 8; ++j) d[j] = static_cast<int16_t>(p[j]);
    }
}

} // namespace

// index 4 * y_phase + x_phase
const qpel8_add_fn qpel8_add_ref[16] = {
    qpel8_add<0, 0>, qpel8_add<1, 0>, qpel8_add<2, 0>, qpel8_add<3, 0>,
    qpel8_add<0, 1>, qpel8_add<1, 1>, qpel8_add<2, 1>, qpel8_add<3, 1>,
    qpel8_add<0, 2>, qpel8_add<1, 2>, qpel8_add<2, 2>, qpel8_add<3, 2>,
    qpel8_add<0, 3>, qpel8_add<1, 3>, qpel8_add<2, 3>, qpel8_add<3, 3>,
};

const qpel8_pred16_fn qpel8_pred16_ref[16] = {
    qpel8_pred16<0, 0>, qpel8_pred16<1, 0>, qpel8_pred16<2, 0>, qpel8_pred16<3, 0>,
    qpel8_pred16<0, 1>, qpel8_pred16<1, 1>, qpel8_pred16<2, 1>, qpel8_pred16<3, 1>,
    qpel8_pred16<0, 2>, qpel8_pred16<1, 2>, qpel8_pred16<2, 2>, qpel8_pred16<3, 2>,
    qpel8_pred16<0, 3>, qpel8_pred16<1, 3>, qpel8_pred16<2, 3>, qpel8_pred16<3, 3>,
};

void mc_block_add_ref(const dsp_table &dsp, uint8_t *dst, const uint8_t *ref, const int16_t *res,
                      int mvx, int mvy, int dst_stride, int ref_stride, int res_stride, int width,
                      int height) {
    // integer part by arithmetic shift (towards minus infinity), phase from
    // the low two bits: -1 is one sample back at phase 3
    const uint8_t *src = ref + (mvx >> 2) + static_cast<ptrdiff_t>(mvy >> 2) * ref_stride;
    const qpel8_add_fn add = dsp.qpel8_add[4 * (mvy & 3) + (mvx & 3)];
    if (height > 0) {
        const int tile_rows = ((height - 1) >> 3) + 1;
        for (int t = 0; t < tile_rows; ++t) {
            const ptrdiff_t row = 8 * static_cast<ptrdiff_t>(t);
            uint8_t *d = dst + row * dst_stride;
            const uint8_t *s = src + row * ref_stride;
            const int16_t *r = res + row * res_stride;
            for (int c = 0; c < width; c += 8) {
                add(d + c, s + c, r + c, dst_stride, ref_stride, res_stride);
            }
        }
    }
    dsp.clear_mmx_state();
}

} // namespace zuldec
