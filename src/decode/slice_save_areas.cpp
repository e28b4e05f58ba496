/*
 * Copies block rows between the current picture and the save areas, in either direction through
 * one template. Saving and concealing a whole slice both get their row count from slice_save_rows,
 * so they cover the same rows for the same start and slice height, while save_block_rows takes its
 * range from the caller.
 */
#include "decode/slice_save_areas.h"

#include <cstring>

namespace zuldec {

namespace {

// Block rows [first, last) of the current picture to the save areas or back.
template <bool save> void copy_block_rows(frame_context &f, int first, int last) {
    picture &cur = *f.current;
    const int ls = cur.luma_stride, cs = cur.chroma_stride;
    // chroma rows of the extended area; luma rows of the picture's width only
    const int w = cur.width, cw = extended_width(cur, true);
    for (int b = first; b < last; ++b) {
        for (int r = 8 * b; r < 8 * b + 8; ++r) {
            uint8_t *pic = cur.y + r * ls;
            // The areas must be laid out with the picture's own strides, since one row offset
            // serves both.
            uint8_t *area = f.saves.y + r * ls;
            save ? std::memcpy(area, pic, w) : std::memcpy(pic, area, w);
        }
        for (int r = 4 * b; r < 4 * b + 4; ++r) {
            uint8_t *p_cr = cur.cr + r * cs, *p_cb = cur.cb + r * cs;
            uint8_t *a_cr = f.saves.cr + r * cs, *a_cb = f.saves.cb + r * cs;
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

int slice_save_rows(const frame_context &f, int start_row) {
    if (!f.current || f.refs.count == 0) return 0;
    const int H8 = f.current->H8;
    int rows = f.slice_height;
    // With H8 = 135 and a slice height of 16, start 128 gives 7 rows; start 136 gives -1, which is
    // returned as 0.
    if (start_row + f.slice_height > H8) rows = H8 - start_row;
    return rows > 0 ? rows : 0;
}

// The range is not cut to the picture here, so first and end must already lie inside it, and
// f.current must be set.
void save_block_rows(frame_context &f, int first, int end) {
    if (f.refs.count == 0 || end <= first) return;
    copy_block_rows<true>(f, first, end);
}

void save_slice_rows(frame_context &f, int start_row) {
    const int rows = slice_save_rows(f, start_row);
    if (rows > 0) copy_block_rows<true>(f, start_row, start_row + rows);
}

void conceal_slice_rows(frame_context &f, int start_row) {
    const int rows = slice_save_rows(f, start_row);
    if (rows > 0) copy_block_rows<false>(f, start_row, start_row + rows);
}

} // namespace zuldec
