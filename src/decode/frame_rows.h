// Finishing a picture row by row while its slices are decoded: each
// macroblock row is saved as soon as it is decoded, deblocked once the row
// below it is decoded (intra prediction reads it unfiltered until then), and
// its final lines get their borders and, when the picture is the one handed
// out, go to the caller's buffer while they are still in the cache. The
// pictures are those of the plain order (all slices, then deblocking, borders
// at the commit, the output copy at the end of the call).
#pragma once

#include <cstdint>

#include "bitstream/cut_slices.h"
#include "decode/decoder.h"

namespace zuldec {

// Takes the frame row by row when that gives the same picture: every slice
// of the table present where its position says, every header readable with
// its references there, an even slice height (no macroblock row is split
// between slices). Then decode_slice_data calls back after each macroblock
// row. out receives the picture when the current picture is the output
// picture (null: no copy). false: the frame goes the plain way.
bool begin_frame_rows(decoder &d, const slice_descriptor *table, int n, uint8_t *out);

// After the last slice: the remaining rows finished, the callback removed.
void end_frame_rows(decoder &d);

} // namespace zuldec
