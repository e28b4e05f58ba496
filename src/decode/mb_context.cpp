/*
 * Gathers what a slice's macroblocks share from the decoder, with references chosen by slice type;
 * set_mb_row must still fill the row flags.
 */
#include "decode/mb_context.h"

namespace zuldec {

mb_context make_mb_context(decoder &d, coding_type slice_type) {
    mb_context c{};
    c.d = &d;
    c.dsp = &d.dsp;
    c.cur = d.current_picture;
    c.W8 = d.W8;
    c.slice_height = d.slice_height;
    c.luma_stride = c.cur->luma_stride;
    c.chroma_stride = c.cur->chroma_stride;
    c.info = c.cur->block_info;
    c.refs = c.cur->block_ref;
    c.intra_stride = d.W8 + 2;
    // Skips the border row and column: with W8 = 4 the stride is 6 and block (0, 0) is entry 7.
    c.intra_modes = d.intra_mode_map + c.intra_stride + 1;
    if (slice_type == coding_type::key_predicted) {
        c.ref_picture[0] = newest_key_picture(d.ref_queue);
    } else if (slice_type != coding_type::intra) {
        c.ref_picture[0] = queue_picture_back(d.ref_queue, 0);
        c.ref_picture[1] = queue_picture_back(d.ref_queue, 1);
    }
    // An absent reference keeps the zeroed planes, null origin included.
    for (int k = 0; k < 2; ++k)
        if (c.ref_picture[k]) c.ref[k] = planes_of(*c.ref_picture[k]);
    return c;
}

} // namespace zuldec
