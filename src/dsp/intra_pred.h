// 8x8 intra predictors and the clipped residual addition.
#pragma once

#include <cstdint>

#include "dsp/dsp_table.h"

namespace zuldec {

void intra_pred8_luma_ref(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                          int mode, const uint8_t *edge);
void intra_pred8_chroma_ref(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                            int mode, const uint8_t *edge);
void add_pred16_clip_ref(const int16_t *res, int res_stride, const int16_t *pred, int pred_stride,
                         uint8_t *dst, int dst_stride, int width, int height);

// Fills and smooths the 64-byte edge buffer of a luma block from the picture;
// sides that are missing keep what the buffer held.
void prepare_luma_edges_ref(uint8_t *e, const uint8_t *blk, int stride, bool top, bool top_right,
                            bool left, bool bottom_left);
// The entry intra_luma_mb: prepare_luma_edges_ref, intra_pred8_luma_ref and
// add_pred16_clip_ref block after block.
void intra_luma_mb_ref(uint8_t *mb, int stride, const int16_t *res, uint32_t modes, uint32_t flags);
// The same for a chroma block (e[12..28] smoothed); the buffer is cleared first.
void prepare_chroma_edges_ref(uint8_t *e, const uint8_t *blk, int stride, bool top, bool left,
                              bool top_left);
// The entry intra_chroma_mb: prepare_chroma_edges_ref, intra_pred8_chroma_ref
// on a cleared prediction and add_pred16_clip_ref for each plane.
void intra_chroma_mb_ref(uint8_t *cr, uint8_t *cb, int stride, const int16_t *res, int mode,
                         uint32_t flags);

#if defined(ZULDEC_HAVE_SSE2)
// The same results in SSE2 registers; pred 16-byte aligned. add_pred16_clip_sse2
// vectorises 8x8 and hands any other size to the portable routine.
void intra_pred8_luma_sse2(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                           int mode, const uint8_t *edge);
void intra_pred8_chroma_sse2(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                             int mode, const uint8_t *edge);
void add_pred16_clip_sse2(const int16_t *res, int res_stride, const int16_t *pred, int pred_stride,
                          uint8_t *dst, int dst_stride, int width, int height);
// intra_luma_mb with every buffer in registers; the AVX2 build of the same code
// has the byte shuffles.
void intra_luma_mb_sse2(uint8_t *mb, int stride, const int16_t *res, uint32_t modes,
                        uint32_t flags);
void intra_chroma_mb_sse2(uint8_t *cr, uint8_t *cb, int stride, const int16_t *res, int mode,
                          uint32_t flags);
#endif
#if defined(ZULDEC_HAVE_AVX2)
void intra_luma_mb_avx2(uint8_t *mb, int stride, const int16_t *res, uint32_t modes,
                        uint32_t flags);
void intra_chroma_mb_avx2(uint8_t *cr, uint8_t *cb, int stride, const int16_t *res, int mode,
                          uint32_t flags);
#endif

} // namespace zuldec
