// What the macroblocks of one slice share, looked up once per slice instead of
// once per macroblock: the current picture's planes and side arrays, the
// reference planes, and the slice-top tests of the macroblock row.
#pragma once

#include <cstdint>

#include "bitstream/coding_type.h"
#include "decode/frame_context.h"
#include "decode/motion.h"

namespace zuldec {

struct mb_context {
    frame_context *f;
    const dsp_table *dsp;
    picture *cur;
    int W8;
    int slice_height;
    int luma_stride, chroma_stride;
    block_record *info; // the current picture's side arrays
    int32_t *refs;
    int32_t *intra_modes; // block (0, 0) of the frame's bordered map
    int intra_stride;
    // By selector: predicted slices predict from 0, the newest reference, and
    // key-predicted ones from 0, the newest key picture; bidirectional slices
    // from 0, the newest reference (the backward one of direct mode), and 1,
    // the one before it (the forward one). Null where the queue has none.
    const picture *ref_picture[2];
    const picture_progress *ref_progress[2]; // references still decoding elsewhere
    reference_planes ref[2];
    // the current macroblock row: its upper and lower block rows open a slice
    bool top, lower_top;
};

mb_context make_mb_context(frame_context &f, coding_type slice_type);

inline void set_mb_row(mb_context &c, int mby) {
    c.top = (2 * mby) % c.slice_height == 0;
    c.lower_top = (2 * mby + 1) % c.slice_height == 0;
}

} // namespace zuldec
