// Motion vector prediction from the vectors stored for neighbouring blocks.
#pragma once

#include "decode/macroblock.h"
#include "picture/picture.h"

namespace zuldec {

struct mv_prediction {
    motion_vector predicted;
    motion_vector skip; // vector of a skipped macroblock in predicted slices
};

motion_vector select_mv(bool a_available, bool b_available, bool c_available, motion_vector a,
                        motion_vector b, motion_vector c);
// whole macroblock or first half, at (2 * mbx, 2 * mby)
mv_prediction mv_predict_16x16(const picture &p, int W8, int bx, int by, int slice_height);
// second half of a 16x8 or 8x16 macroblock
motion_vector mv_predict_part2(const picture &p, int W8, int bx, int by, int slice_height);

// The same from the side arrays, with the slice-top test of row by
// (by % slice_height == 0) made by the caller once per row.
mv_prediction mv_predict_16x16(const block_record *info, const int32_t *refs, int W8, int bx,
                               int by, bool slice_top);
motion_vector mv_predict_part2(const block_record *info, const int32_t *refs, int W8, int bx,
                               int by, bool slice_top);
// the skip vector of mv_predict_16x16 alone
motion_vector mv_predict_skip(const block_record *info, const int32_t *refs, int W8, int bx, int by,
                              bool slice_top);

} // namespace zuldec
