// 8x8 intra predictors and the clipped residual addition.
#pragma once

#include <cstdint>

namespace zuldec {

void intra_pred8_luma_ref(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                          int mode, const uint8_t *edge);
void intra_pred8_chroma_ref(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                            int mode, const uint8_t *edge);
void add_pred16_clip_ref(const int16_t *res, int res_stride, const int16_t *pred, int pred_stride,
                         uint8_t *dst, int dst_stride, int width, int height);

#if defined(ZULDEC_HAVE_SSE2)
// The same results in SSE2 registers; pred 16-byte aligned. add_pred16_clip_sse2
// vectorises 8x8 and hands any other size to the portable routine.
void intra_pred8_luma_sse2(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                           int mode, const uint8_t *edge);
void intra_pred8_chroma_sse2(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                             int mode, const uint8_t *edge);
void add_pred16_clip_sse2(const int16_t *res, int res_stride, const int16_t *pred, int pred_stride,
                          uint8_t *dst, int dst_stride, int width, int height);
#endif

} // namespace zuldec
