// Residual coefficient blocks: context-adaptive (level, run) events.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"

namespace zuldec {

// Each clears the block, reads the events up to end of block (or the 64th
// event) and places them in zigzag order.
void read_coeffs_intra_luma(bit_reader &br, int16_t *block);
void read_coeffs_inter_luma(bit_reader &br, int16_t *block);
void read_coeffs_chroma(bit_reader &br, int16_t *block);

extern const uint8_t zigzag_scan[64];

} // namespace zuldec
