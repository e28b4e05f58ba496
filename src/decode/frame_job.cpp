#include "decode/frame_job.h"

#include "bitstream/bit_reader.h"
#include "common/aligned_alloc.h"
#include "deblock/deblock.h"
#include "decode/frame.h"
#include "decode/slice.h"
#include "picture/border.h"

namespace zuldec {

namespace {

int mb_rows_of(const decoder &d) { return (d.H8 + 1) / 2; }

// Save the block rows of macroblock row mby as they are before deblocking,
// unless a later frame saved them already.
void save_mb_row(frame_job &j, int mby) {
    decoder &d = j.view;
    if (d.ref_queue.count == 0) return;
    std::lock_guard<std::mutex> guard(j.saves->lock);
    for (int b = 2 * mby; b < 2 * mby + 2 && b < d.H8; ++b) {
        int64_t &by = j.saves->saved_by[size_t(b)];
        if (by > j.frame_index) continue;
        save_block_rows(d, b, 1);
        by = j.frame_index;
    }
}

void deblock_mb_row(frame_job &j, int mby) {
    decoder &d = j.view;
    if (mby < d.H8 / 2) {
        for (const frame_job *w : j.reference_writers)
            await_lines(w->progress, 0, side_info_lines(mby));
        const picture *ra, *rb;
        reference_pictures(d, j.current.coding_type, ra, rb);
        deblock_rows(d.dsp.deblock, j.current, ra, rb, d.slice_height, j.deblock_qp, mby, mby + 1);
    }
    j.rows_deblocked = mby + 1;
}

// Extends the borders of the lines that became final and tells the frames
// waiting for them.
void publish_rows(frame_job &j) {
    picture &cur = j.current;
    const int eh = extended_height(cur, false), ech = extended_height(cur, true);
    int64_t luma = final_luma_lines(j.rows_deblocked),
            chroma = final_chroma_lines(j.rows_deblocked);
    if (luma > eh - 1) luma = eh - 1;
    if (chroma > ech - 1) chroma = ech - 1;
    if (luma <= j.luma_extended || chroma < 1) return;
    if (j.reference) {
        extend_border_rows(cur, j.luma_extended, int(luma), j.chroma_extended, int(chroma));
        if (j.luma_extended == 0) extend_border_top(cur);
    }
    j.luma_extended = int(luma);
    j.chroma_extended = int(chroma);
    publish_lines(j.progress, int32_t(luma), int32_t(chroma));
}

// Earlier users of the side arrays are done with macroblock rows up to mby + 1.
void wait_for_side_arrays(frame_job &j, int mby) {
    for (const frame_job *u : j.before) await_lines(u->progress, 0, final_luma_lines(mby + 2));
}

void row_decoded(decoder &d, int mby) {
    frame_job &j = *static_cast<frame_job *>(d.row_context);
    save_mb_row(j, mby);
    // the row above is final once this row's intra prediction has read it
    if (mby >= 1) {
        while (j.rows_deblocked < mby) deblock_mb_row(j, j.rows_deblocked);
        publish_rows(j);
    }
    wait_for_side_arrays(j, mby + 1);
}

void run_row_by_row(frame_job &j) {
    decoder &d = j.view;
    d.row_decoded = row_decoded;
    d.row_context = &j;
    wait_for_side_arrays(j, 0);
    for (int i = 0; i < j.slices; ++i) decode_slice_data(d, j.table[i]);
    d.row_decoded = nullptr;
    while (j.rows_deblocked < mb_rows_of(d)) deblock_mb_row(j, j.rows_deblocked);
    if (j.reference) {
        picture &cur = j.current;
        // rows published before are being read: only the others
        const bool top_due = j.luma_extended == 0;
        extend_border_rows(cur, j.luma_extended, extended_height(cur, false), j.chroma_extended,
                           extended_height(cur, true));
        if (top_due) extend_border_top(cur);
        extend_border_bottom(cur);
    }
}

// As decode() does it: slices, concealment and saves in table order, then
// the whole picture deblocked.
void run_alone(frame_job &j) {
    decoder &d = j.view;
    d.row_decoded = nullptr;
    if (j.has_slices) {
        bool decoded = true;
        for (int i = 0; i < j.slices; ++i) {
            slice_descriptor &s = j.table[i];
            if (s.missing) {
                d.last_slice_qp = 0;
                conceal_slice_rows(d, s.start_row);
            } else if (decode_slice_data(d, s) < 0) {
                decoded = false;
                break;
            } else {
                save_slice_rows(d, s.start_row);
            }
        }
        // the key retirement in there touches only this frame's view of the queue
        if (decoded) finish_picture(d);
    }
    {
        // nothing runs beside this frame: its saves are the latest
        std::lock_guard<std::mutex> guard(j.saves->lock);
        for (int64_t &by : j.saves->saved_by) by = j.frame_index;
    }
    if (j.reference) extend_borders(j.current);
}

} // namespace

bool reserve_job(frame_job &j, int size, int n, size_t map_entries) {
    const size_t need = size_t(size) + bit_reader_padding;
    if (need > j.input_capacity) {
        const size_t cap = need < 4096 ? 4096 : need + need / 2;
        auto *p = static_cast<uint8_t *>(alloc_aligned64(cap));
        if (!p) return false;
        free_aligned64(j.input);
        j.input = p;
        j.input_capacity = cap;
    }
    if (n > j.table_capacity) {
        auto *p =
            static_cast<slice_descriptor *>(alloc_aligned64(sizeof(slice_descriptor) * size_t(n)));
        if (!p) return false;
        free_aligned64(j.table);
        j.table = p;
        j.table_capacity = n;
    }
    if (map_entries > j.map_capacity) {
        auto *p = static_cast<int32_t *>(alloc_aligned64(map_entries * sizeof(int32_t)));
        if (!p) return false;
        free_aligned64(j.intra_mode_map);
        j.intra_mode_map = p;
        j.map_capacity = map_entries;
    }
    return true;
}

void free_job_buffers(frame_job &j) {
    free_aligned64(j.input);
    free_aligned64(j.table);
    free_aligned64(j.intra_mode_map);
    j.input = nullptr;
    j.table = nullptr;
    j.intra_mode_map = nullptr;
    j.input_capacity = j.map_capacity = 0;
    j.table_capacity = 0;
}

void run_job(frame_job &j) {
    decoder &d = j.view;
    const size_t entries = size_t(d.H8 + 2) * size_t(d.W8 + 2);
    for (size_t i = 0; i < entries; ++i) j.intra_mode_map[i] = -1;
    j.rows_deblocked = 0;
    j.luma_extended = j.chroma_extended = 0;
    if (j.row_by_row)
        run_row_by_row(j);
    else
        run_alone(j);
    publish_lines(j.progress, picture_progress::complete, picture_progress::complete);
}

} // namespace zuldec
