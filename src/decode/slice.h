#pragma once

#include "bitstream/bit_reader.h"
#include "decode/decoder.h"

namespace zuldec {

// 0 when the slice was decoded; -5 when it has no reference picture to
// predict from (nothing of it decoded then)
int decode_slice_data(decoder &d, slice_descriptor &s);

int read_p_mb_type(bit_reader &br); // 0, 1, 2, 3, 5 or 7
int read_b_mb_type(bit_reader &br); // 0, 5 or 7

} // namespace zuldec
