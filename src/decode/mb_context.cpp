/*
 * Collects once per slice what its macroblocks share: planes, strides, side arrays and references
 * chosen by slice type. The struct starts zeroed, so the row flags are false until set_mb_row sets
 * them.
 */
#include "decode/mb_context.h"

namespace zuldec {

mb_context make_mb_context(frame_context &f, coding_type slice_type) {
    mb_context c{};
    c.f = &f;
    c.dsp = f.dsp;
    c.cur = f.current;
    c.W8 = c.cur->W8;
    c.slice_height = f.slice_height;
    c.luma_stride = c.cur->luma_stride;
    c.chroma_stride = c.cur->chroma_stride;
    c.info = c.cur->block_info;
    c.refs = c.cur->block_ref;
    c.intra_stride = c.W8 + 2;
    // Steps over the border's first row and column: with W8 = 4 the offset is 7.
    c.intra_modes = f.intra_mode_map + c.intra_stride + 1;
    reference_picture r[2];
    if (slice_type == coding_type::key_predicted) {
        r[0] = f.refs.key;
    } else if (slice_type != coding_type::intra) {
        r[0] = f.refs.newest;
        r[1] = f.refs.previous;
    }
    for (int k = 0; k < 2; ++k) {
        c.ref_picture[k] = r[k].pic;
        c.ref_progress[k] = r[k].progress;
        if (r[k].pic) c.ref[k] = planes_of(*r[k].pic, r[k].progress);
    }
    return c;
}

} // namespace zuldec
