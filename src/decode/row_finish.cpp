/*
 * Deblocks a picture's macroblock rows while later ones are still being decoded, then extends
 * borders and copies output for the lines that deblocking can no longer change. The progress is
 * kept in row_finish, whose row and line counts mark where the next call resumes. begin_row_finish
 * must come before the first decoded row and finish_remaining_rows after the last.
 */
#include "decode/row_finish.h"

#include "deblock/deblock.h"
#include "decode/slice_save_areas.h"
#include "picture/border.h"
#include "picture/output_copy.h"
#include "picture/picture_progress.h"

namespace zuldec {

namespace {

// Filters rows [deblocked, end_row) and moves the mark, so no row is filtered twice; an end_row
// already reached does nothing.
void deblock_up_to(frame_context &f, int end_row) {
    row_finish &r = *f.rows;
    if (end_row <= r.deblocked) return;
    deblock_rows(f.dsp->deblock, *f.current, r.ref_a, r.ref_b, f.slice_height, r.qp, r.deblocked,
                 end_row);
    r.deblocked = end_row;
}

// Borders and output for the lines [luma_final, luma) and [chroma_final, chroma).
void lines_final(frame_context &f, int luma, int chroma) {
    row_finish &r = *f.rows;
    picture &cur = *f.current;
    if (r.borders) {
        extend_border_rows(cur, r.luma_final, luma, r.chroma_final, chroma);
        // the rows above come with the first final rows: readers elsewhere may need them
        if (r.luma_final == 0) extend_border_top(cur);
    }
    if (r.out) {
        const int h = cur.height, ch = cur.height / 2;
        auto clip = [](int v, int top) { return v < top ? v : top; };
        copy_out_lines(cur, r.out, clip(r.luma_final, h), clip(luma, h), clip(r.chroma_final, ch),
                       clip(chroma, ch));
    }
    r.luma_final = luma;
    r.chroma_final = chroma;
}

} // namespace

void begin_row_finish(frame_context &f, int qp, uint8_t *out) {
    row_finish &r = *f.rows;
    r = row_finish{};
    r.active = true;
    r.qp = qp;
    r.borders = f.current->coding_type != coding_type::bidirectional;
    r.out = out;
    deblock_references(f.refs, f.current->coding_type, r.ref_a, r.ref_b);
}

bool finish_rows_above(frame_context &f, int mby) {
    if (mby < 1) return false;
    deblock_up_to(f, mby);
    const picture &cur = *f.current;
    // The last line of each plane stays open until the end: the rows below
    // the picture copy it.
    const int eh = extended_height(cur, false), ech = extended_height(cur, true);
    const row_finish &r = *f.rows;
    int64_t luma = final_luma_lines(r.deblocked), chroma = final_chroma_lines(r.deblocked);
    if (luma > eh - 1) luma = eh - 1;
    if (chroma > ech - 1) chroma = ech - 1;
    // Returning here leaves the final counts unmoved, so lines held back now are included in the
    // next call's range.
    if (luma <= r.luma_final || chroma < 1) return false;
    lines_final(f, int(luma), int(chroma));
    return true;
}

void finish_remaining_rows(frame_context &f) {
    picture &cur = *f.current;
    // H8 / 2 is the number of macroblock rows, so H8 60 deblocks up to row 30.
    deblock_up_to(f, cur.H8 / 2);
    lines_final(f, extended_height(cur, false), extended_height(cur, true));
    if (f.rows->borders) extend_border_bottom(cur);
}

void slice_rows_decoded(frame_context &f, int mby, int first, int end) {
    // Saving comes before the deblocking that this call may set off, and is done even when row
    // finishing is inactive.
    save_block_rows(f, first, end);
    if (f.rows->active) finish_rows_above(f, mby);
}

} // namespace zuldec
