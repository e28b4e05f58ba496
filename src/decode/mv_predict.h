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

} // namespace zuldec
