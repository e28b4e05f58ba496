// Macroblock decoders of the slice layer and the per-block side information.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "decode/decoder.h"

namespace zuldec {

// Wrapping 32-bit vector arithmetic: vectors are not limited, so sums may
// overflow and must do so as two's complement.
constexpr int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

struct motion_vector {
    int32_t x, y;
};

inline int32_t *block_record(picture &p, int W8, int bx, int by) {
    return p.block_info + (by * W8 + bx) * block_info_fields;
}
inline int32_t &intra_mode_at(decoder &d, int bx, int by) {
    return d.intra_mode_map[(by + 1) * (d.W8 + 2) + (bx + 1)];
}

void decode_intra_mb(decoder &d, bit_reader &br, int mbx, int mby, int qp, int slice_height);
void decode_inter_mb(decoder &d, bit_reader &br, int mbx, int mby, int qp, int type, int selector);
void decode_p_skip_mb(decoder &d, int mbx, int mby, int selector);
void decode_b_direct_mb(decoder &d, bit_reader &br, int mbx, int mby, int qp);
void decode_b_skip_mb(decoder &d, int mbx, int mby);

} // namespace zuldec
