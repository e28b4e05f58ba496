// A decoded picture into the caller's buffer: w x h luma, then (w / 2) x
// (h / 2) of Cb, then of Cr, rows packed.
#pragma once

#include <cstdint>

#include "picture/picture.h"

namespace zuldec {

// Luma lines [first, end) and lines [cfirst, cend) of each chroma plane of p
// into the output layout.
void copy_out_lines(const picture &p, uint8_t *out, int first, int end, int cfirst, int cend);

} // namespace zuldec
