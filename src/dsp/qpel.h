// Quarter-sample interpolation, bi-prediction averaging.
#pragma once

#include <cstdint>

#include "dsp/dsp_table.h"

namespace zuldec {

// index 4 * y_phase + x_phase
extern const qpel8_add_fn qpel8_add_ref[16];
extern const qpel8_pred16_fn qpel8_pred16_ref[16];

void mc_block_add_ref(const dsp_table &dsp, uint8_t *dst, const uint8_t *ref, const int16_t *res,
                      int mvx, int mvy, int dst_stride, int ref_stride, int res_stride, int width,
                      int height);
void avg_pred16_add8_ref(uint8_t *dst, const int16_t *res, const int16_t *a, const int16_t *b,
                         int dst_stride, int res_stride);
void clear_mmx_state_none();

} // namespace zuldec
