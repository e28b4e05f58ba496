// Finishing a picture row by row while its slices are decoded: each
// macroblock row is saved as soon as it is decoded, deblocked once the row
// below it is decoded (intra prediction reads it unfiltered until then), and
// its final lines get their borders and, when the picture is the one handed
// out, go to the caller's buffer while they are still in the cache. The
// pictures are those of the plain order (all slices, then deblocking, then
// borders and the output copy). Only frames whose slices all arrived where
// their positions say, with an even slice height (no macroblock row split
// between slices), are finished so.
#pragma once

#include <cstdint>

#include "decode/frame_context.h"

namespace zuldec {

// Rows of f's current picture are finished as they are decoded from now on,
// deblocked with quantiser qp; out (or null) receives the picture.
void begin_row_finish(frame_context &f, int qp, uint8_t *out);

// Macroblock row mby is decoded, and every row above it: the rows above it
// deblocked, their final lines bordered and copied out. true when more lines
// became final (f.rows->luma_final, chroma_final).
bool finish_rows_above(frame_context &f, int mby);

// After the last slice: every row deblocked, every line final.
void finish_remaining_rows(frame_context &f);

// The plain handling of a decoded macroblock row (no sink): the slice's block
// rows [first, end) of it go to the save areas, and with rows finished as they
// are decoded, the rows above it are finished.
void slice_rows_decoded(frame_context &f, int mby, int first, int end);

} // namespace zuldec
