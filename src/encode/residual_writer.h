// Writes 8x8 coefficient blocks as the residual codes the decoder reads.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"

namespace zuldec {

// The block (raster order, element 8 * row + column) must hold at least one
// nonzero coefficient; the coded flag is the caller's.
void write_coeffs_intra_luma(bit_writer &bw, const int16_t *block);
void write_coeffs_inter_luma(bit_writer &bw, const int16_t *block);
void write_coeffs_chroma(bit_writer &bw, const int16_t *block);

// Bits the same block would take, for rate decisions.
int coeff_bits_intra_luma(const int16_t *block);
int coeff_bits_inter_luma(const int16_t *block);
int coeff_bits_chroma(const int16_t *block);

} // namespace zuldec
