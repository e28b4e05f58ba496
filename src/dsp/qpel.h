// Quarter-sample interpolation, bi-prediction averaging.
#pragma once

#include <cstdint>

#include "dsp/dsp_table.h"
#include "dsp/phase_table.h"

namespace zuldec {

// index 4 * y_phase + x_phase
extern const phase_table<qpel8_add_fn> qpel8_add_ref;
extern const phase_table<qpel8_pred16_fn> qpel8_pred16_ref;

void mc_block_add_ref(const dsp_table &dsp, uint8_t *dst, const uint8_t *ref, const int16_t *res,
                      int mvx, int mvy, int dst_stride, int ref_stride, int res_stride, int width,
                      int height);
void avg_pred16_add8_ref(uint8_t *dst, const int16_t *res, const int16_t *a, const int16_t *b,
                         int dst_stride, int res_stride);
void clear_mmx_state_none();

// whole-block forms; the prediction of each 8x8 tile is that of qpel8_add_ref
extern const phase_table<mc_put_fn> mc_put16_ref;
extern const phase_table<mc_put_fn> mc_put8_ref;
extern const phase_table<mc_put8x2_fn> mc_put8x2_ref;
// the same predictions averaged into the destination, (dst + prediction + 1) >> 1
extern const phase_table<mc_put_fn> mc_avg16_ref;
extern const phase_table<mc_put_fn> mc_avg8_ref;
extern const phase_table<mc_put8x2_fn> mc_avg8x2_ref;
void avg16_ref(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
               int b_stride);
void avg8_ref(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
              int b_stride);
void add_residual8_ref(uint8_t *dst, const int16_t *res, int dst_stride);

#if defined(ZULDEC_HAVE_SSE2)
// The same results in SSE2 registers. Residual rows and rows of the 16-bit
// prediction buffers start on 16-byte boundaries; the source is read unaligned
// within rows -2..+10 and columns -2..+15 of the block. Exact for any 16-bit
// residual; avg_pred16_add8_sse2 for predictions 0..32767.
extern const phase_table<qpel8_add_fn> qpel8_add_sse2;
extern const phase_table<qpel8_pred16_fn> qpel8_pred16_sse2;
void avg_pred16_add8_sse2(uint8_t *dst, const int16_t *res, const int16_t *a, const int16_t *b,
                          int dst_stride, int res_stride);
extern const phase_table<mc_put_fn> mc_put16_sse2;
extern const phase_table<mc_put_fn> mc_put8_sse2;
extern const phase_table<mc_put8x2_fn> mc_put8x2_sse2;
extern const phase_table<mc_put_fn> mc_avg16_sse2;
extern const phase_table<mc_put_fn> mc_avg8_sse2;
extern const phase_table<mc_put8x2_fn> mc_avg8x2_sse2;
void avg16_sse2(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
                int b_stride);
void avg8_sse2(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
               int b_stride);
void add_residual8_sse2(uint8_t *dst, const int16_t *res, int dst_stride);
#endif

#if defined(ZULDEC_HAVE_AVX2)
// Whole-block predictions in AVX2 registers (built with AVX2 code generation,
// called only where the processor and the system support it). The source is
// read unaligned within rows -2..+18 and columns -2..+21 of a 16x16 block, rows
// -2..+10 and columns -2..+15 of an 8x8 block.
extern const phase_table<mc_put_fn> mc_put16_avx2;
extern const phase_table<mc_put_fn> mc_put8_avx2;
extern const phase_table<mc_put8x2_fn> mc_put8x2_avx2;
extern const phase_table<mc_put_fn> mc_avg16_avx2;
extern const phase_table<mc_put_fn> mc_avg8_avx2;
extern const phase_table<mc_put8x2_fn> mc_avg8x2_avx2;
#endif

} // namespace zuldec
