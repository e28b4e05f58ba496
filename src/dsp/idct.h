// Dequantisation and 8x8 inverse transform.
#pragma once

#include <cstdint>

namespace zuldec {

extern const uint16_t dequant_mult[64];
extern const uint8_t dequant_shift[64];

// Full-width arithmetic.
void dequant_idct8x8_ref(int qp, int16_t *block);
// The 16-bit lane arithmetic of the accelerated routines (dequantisation by
// magnitude, 16-bit wrap in stage 1 and before the stage-2 clamp).
void dequant_idct8x8_16bit(int qp, int16_t *block);

#if defined(ZULDEC_HAVE_SSE2)
// The same 16-bit lane arithmetic in SSE2 registers; block 16-byte aligned.
void dequant_idct8x8_sse2(int qp, int16_t *block);
#endif

} // namespace zuldec
