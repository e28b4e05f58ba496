// Slice save areas: the rows of the last slice decoded at each position,
// copied back over a slice that did not arrive.
#include <cstring>

#include "decode/frame.h"

namespace zuldec {

namespace {

// Block rows [first, last) of the current picture to the save areas or back.
template <bool save> void copy_block_rows(decoder &d, int first, int last) {
    picture &cur = *d.current_picture;
    const int ls = d.luma_stride, cs = d.chroma_stride;
    // chroma rows of the extended area; luma rows of the picture's width only
    const int cw = extended_width(cur, true);
    for (int b = first; b < last; ++b) {
        for (int r = 8 * b; r < 8 * b + 8; ++r) {
            uint8_t *pic = cur.y + r * ls;
            uint8_t *area = d.save_y + r * ls;
            save ? std::memcpy(area, pic, d.width) : std::memcpy(pic, area, d.width);
        }
        for (int r = 4 * b; r < 4 * b + 4; ++r) {
            uint8_t *p_cr = cur.cr + r * cs, *p_cb = cur.cb + r * cs;
            uint8_t *a_cr = d.save_cr + r * cs, *a_cb = d.save_cb + r * cs;
            if (save) {
                std::memcpy(a_cr, p_cr, cw);
                std::memcpy(a_cb, p_cb, cw);
            } else {
                std::memcpy(p_cr, a_cr, cw);
                std::memcpy(p_cb, a_cb, cw);
            }
        }
    }
}

} // namespace

int slice_save_rows(const decoder &d, int start_row) {
    int rows = d.slice_height;
    if (start_row + d.slice_height > d.height / 8) rows = d.height / 8 - start_row;
    if (rows <= 0 || d.ref_queue.count == 0 || !d.current_picture) return 0;
    return rows;
}

void save_block_rows(decoder &d, int first, int last) { copy_block_rows<true>(d, first, last); }

void save_slice_rows(decoder &d, int start_row) {
    const int rows = slice_save_rows(d, start_row);
    if (rows > 0) copy_block_rows<true>(d, start_row, start_row + rows);
}

void conceal_slice_rows(decoder &d, int start_row) {
    const int rows = slice_save_rows(d, start_row);
    if (rows > 0) copy_block_rows<false>(d, start_row, start_row + rows);
}

} // namespace zuldec
