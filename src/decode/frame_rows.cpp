/*
 * Drives a picture through saving, deblocking, border extension and output copying while its
 * slices are still being decoded. begin_frame_rows checks the slice table, resets the state in
 * d.rows and installs row_decoded as the decoder's callback. Each callback saves its own row but
 * deblocks only the rows above it, then publishes the lines that have become final. end_frame_rows
 * must follow the last slice, since the bottom row has no later callback to finish it. Counters in
 * d.rows record how far each stage has got.
 */
#include "decode/frame_rows.h"

#include "bitstream/headers.h"
#include "deblock/deblock.h"
#include "decode/frame.h"
#include "decode/slice.h"
#include "picture/border.h"
#include "picture/picture_progress.h"

namespace zuldec {

namespace {

// Filters macroblock rows from s.deblocked up to but excluding end_row; an end already reached
// does nothing, so no row is filtered twice.
void deblock_up_to(decoder &d, int end_row) {
    frame_rows_state &s = d.rows;
    if (end_row <= s.deblocked) return;
    picture &cur = *d.current_picture;
    deblock_rows(d.dsp.deblock, cur, s.ref_a, s.ref_b, d.slice_height, s.qp, s.deblocked, end_row);
    s.deblocked = end_row;
}

// Borders and output for the lines that no later edge changes.
void publish_up_to(decoder &d, int luma_end, int chroma_end) {
    frame_rows_state &s = d.rows;
    picture &cur = *d.current_picture;
    if (s.reference) {
        const int eh = extended_height(cur, false), ech = extended_height(cur, true);
        const int le = luma_end < eh ? luma_end : eh, ce = chroma_end < ech ? chroma_end : ech;
        // Luma and chroma advance separately, so either one having new lines is enough to go on.
        if (le > s.luma_extended || ce > s.chroma_extended) {
            extend_border_rows(cur, s.luma_extended, le, s.chroma_extended, ce);
            if (le > s.luma_extended) s.luma_extended = le;
            if (ce > s.chroma_extended) s.chroma_extended = ce;
        }
    }
    if (s.out) {
        const int h = cur.height, ch = cur.height / 2;
        const int le = luma_end < h ? luma_end : h, ce = chroma_end < ch ? chroma_end : ch;
        if (le > s.luma_copied || ce > s.chroma_copied) {
            copy_out_lines(cur, s.out, s.luma_copied, le, s.chroma_copied, ce);
            if (le > s.luma_copied) s.luma_copied = le;
            if (ce > s.chroma_copied) s.chroma_copied = ce;
        }
    }
}

void row_decoded(decoder &d, int mby) {
    // the block rows of this macroblock row, before any edge changes them
    if (d.ref_queue.count > 0) {
        // Two block rows per macroblock row, cut off at the picture's end: with H8 = 7, mby = 3
        // saves row 6 alone.
        const int first = 2 * mby, end = 2 * mby + 2 < d.H8 ? 2 * mby + 2 : d.H8;
        if (end > first) save_block_rows(d, first, end);
    }
    // the row above is read unfiltered by this row's intra prediction: now
    // it can be deblocked
    if (mby >= 1) {
        deblock_up_to(d, mby);
        const int64_t luma = final_luma_lines(d.rows.deblocked);
        const int64_t chroma = final_chroma_lines(d.rows.deblocked);
        if (luma > 0 && chroma > 0) publish_up_to(d, int(luma), int(chroma));
    }
}

// Slice heights count block rows: with sh = 4, slices must start at 0, 4, 8. On success qp holds
// the last slice's quantiser, which deblocking uses for every row.
bool frame_is_clean(const decoder &d, const slice_descriptor *table, int n, int &qp) {
    const int sh = d.slice_height;
    if (sh < 2 || sh % 2 != 0 || n <= 0) return false;
    for (int i = 0; i < n; ++i) {
        const slice_descriptor &s = table[i];
        if (s.missing) return false;
        bit_reader br = make_bit_reader(s.start, input_end(d));
        slice_header h;
        if (parse_slice_header(br, h) < 0 || h.start_row != i * sh ||
            !slice_has_references(d, h.coding_type))
            return false;
        qp = h.slice_qp;
    }
    return true;
}

} // namespace

bool begin_frame_rows(decoder &d, const slice_descriptor *table, int n, uint8_t *out) {
    frame_rows_state &s = d.rows;
    // Reset before any refusal, so end_frame_rows finds no state left from an earlier picture.
    s = frame_rows_state{};
    // A callback already installed is left in place.
    if (d.row_decoded || !d.current_picture) return false;
    int qp = 0;
    if (!frame_is_clean(d, table, n, qp)) return false;
    picture &cur = *d.current_picture;
    s.active = true;
    s.qp = qp;
    reference_pictures(d, cur.coding_type, s.ref_a, s.ref_b);
    s.reference = cur.coding_type != coding_type::bidirectional && !d.defer_border_extension;
    s.out = d.output_picture == d.current_picture ? out : nullptr;
    d.row_decoded = row_decoded;
    d.row_context = nullptr;
    return true;
}

void end_frame_rows(decoder &d) {
    frame_rows_state &s = d.rows;
    if (!s.active) return;
    d.row_decoded = nullptr;
    picture &cur = *d.current_picture;
    deblock_up_to(d, cur.H8 / 2);
    // Extended heights may exceed the picture; the output copy clamps them to its own height.
    publish_up_to(d, extended_height(cur, false), extended_height(cur, true));
    if (s.reference) {
        extend_border_top(cur);
        extend_border_bottom(cur);
        cur.borders_extended = true;
    }
}

} // namespace zuldec
