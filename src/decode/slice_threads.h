// The slices of one clean picture decoded on several threads at once.
//
// Inside a clean picture whose slices start at macroblock rows and are all
// intra or bidirectional, macroblock decoding never looks across a slice's
// top (intra prediction, mode and vector prediction stop there), so slices
// decode side by side. (Predicted slices do look: the lower half of a 16x8
// macroblock in a slice's first row predicts its vector from a block of the
// slice above.) Whatever the
// picture's rows do in order stays in order: each row is finished (side
// information published, saved, the row above deblocked, published to the
// frames that read it, borders extended) by whichever thread finds it next
// in row order decoded.
#pragma once

#include "decode/frame_job.h"

namespace zuldec {

// true when the frame's slices may decode side by side: workers to lend
// them (set only for pictures of intra and bidirectional slices), more than
// one slice, and an even block count across (with an odd one
// a slice's last row writes the first record of the next slice's first row).
bool slices_side_by_side(const frame_job &j);

// Decodes the frame's slices, offering them to idle frame workers and taking
// the rest itself; returns when every slice is decoded and every row
// finished.
void decode_slices_side_by_side(frame_job &j);

// A worker decodes slice k of j, claimed while it held the offers' lock.
void decode_offered_slice(frame_job &j, int k);

} // namespace zuldec
