// The slice save areas: for every slice position, the block rows of the last
// slice decoded there, copied back over a slice that did not arrive. Nothing is
// saved or concealed before the first reference picture exists.
#pragma once

#include "decode/frame_context.h"

namespace zuldec {

// How many block rows from start_row a slice of the picture covers, as far as
// the save areas are concerned (0: none, as before the first reference).
int slice_save_rows(const frame_context &f, int start_row);
// The block rows [first, end) of the current picture into the save areas.
void save_block_rows(frame_context &f, int first, int end);
// A whole slice's rows into the save areas, or back over a slice that did not arrive.
void save_slice_rows(frame_context &f, int start_row);
void conceal_slice_rows(frame_context &f, int start_row);

} // namespace zuldec
