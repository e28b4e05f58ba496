#pragma once

#include "picture/picture.h"

namespace zuldec {

// Replicates the outermost samples of the extended area into the 64-sample
// borders of all three planes.
void extend_borders(picture &p);

// The same in pieces, for a picture whose rows become final one after the
// other: the side borders of some rows of the extended area (clipped to it),
// the rows above (once row 0 and its sides are done) and the rows below (once
// the last row and its sides are done).
void extend_border_rows(picture &p, int luma_first, int luma_end, int chroma_first, int chroma_end);
void extend_border_top(picture &p);
void extend_border_bottom(picture &p);

} // namespace zuldec
