#include "decode/frame_job.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "bitstream/bit_reader.h"
#include "common/aligned_alloc.h"
#include "deblock/deblock.h"
#include "decode/frame.h"
#include "decode/slice.h"
#include "decode/slice_threads.h"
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
        save_block_rows(d, b, b + 1);
        by = j.frame_index;
    }
}

void deblock_mb_row(frame_job &j, int mby) {
    decoder &d = j.view;
    if (mby < d.H8 / 2) {
        for (const frame_job *w : j.reference_writers) await_side_info(w->progress, mby);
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

// Block rows up to end (exclusive, all with end < 0) of the side arrays as
// the frames that wrote them before left them.
template <class T>
void hand_over(const frame_job *from, T *to, const T *from_array, size_t records, int W8, int first,
               int end) {
    const size_t a = size_t(first) * size_t(W8);
    const size_t b = end < 0 ? records : std::min(records, size_t(end) * size_t(W8));
    if (b <= a) return;
    if (from)
        std::memcpy(to + a, from_array + a, (b - a) * sizeof(T));
    else
        std::memset(static_cast<void *>(to + a), 0, (b - a) * sizeof(T));
}

// The side arrays' block rows that macroblock rows up to mby_end (exclusive;
// all with a negative one) touch, with what decode() would find there.
void take_side_rows(frame_job &j, int mby_end) {
    decoder &d = j.view;
    const size_t records = size_t(side_array_records(d.W8, d.H8));
    const int end = mby_end < 0 ? -1 : 2 * mby_end;
    if (end >= 0 && end <= j.side_rows) return;
    for (const frame_job *from : {j.info_from, j.ref_from}) {
        if (!from) continue;
        if (mby_end < 0)
            await_lines(from->progress, side_info, picture_progress::complete);
        else
            await_side_info(from->progress, mby_end - 1);
    }
    hand_over(j.info_from, j.block_info, j.info_from ? j.info_from->block_info : nullptr, records,
              d.W8, j.side_rows, end);
    hand_over(j.ref_from, j.block_ref, j.ref_from ? j.ref_from->block_ref : nullptr, records, d.W8,
              j.side_rows, end);
    j.side_rows = end < 0 ? INT32_MAX : end;
}

void row_decoded(decoder &d, int mby) {
    frame_job &j = *static_cast<frame_job *>(d.row_context);
    finish_mb_row(j, mby);
    // row mby + 1 writes the first record of the row below it too
    take_side_rows(j, mby + 3);
}

void run_row_by_row(frame_job &j) {
    decoder &d = j.view;
    if (slices_side_by_side(j)) {
        decode_slices_side_by_side(j);
    } else {
        d.row_decoded = row_decoded;
        d.row_context = &j;
        take_side_rows(j, 2);
        for (int i = 0; i < j.slices; ++i) decode_slice_data(d, j.table[i]);
        d.row_decoded = nullptr;
        // rows no macroblock reached: as they were
        take_side_rows(j, -1);
    }
    publish_side_info(j.progress, picture_progress::complete);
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
    take_side_rows(j, -1);
    if (j.has_slices) {
        bool decoded = true;
        for (int i = 0; i < j.slices; ++i) {
            slice_descriptor &s = j.table[i];
            if (s.missing) {
                d.last_slice_qp = 0;
                conceal_slice_rows(d, s.start_row);
            } else if (decode_slice_data(d, s) != decode_status::ok) {
                // decode_slice_data saves the slice's rows as it goes
                decoded = false;
                break;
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

void finish_mb_row(frame_job &j, int mby) {
    publish_side_info(j.progress, mby + 1);
    save_mb_row(j, mby);
    // the row above is final once this row's intra prediction has read it
    if (mby >= 1) {
        while (j.rows_deblocked < mby) deblock_mb_row(j, j.rows_deblocked);
        publish_rows(j);
    }
}

void take_side_range(frame_job &j, int first, int end) {
    decoder &d = j.view;
    const size_t records = size_t(side_array_records(d.W8, d.H8));
    for (const frame_job *from : {j.info_from, j.ref_from}) {
        if (!from) continue;
        if (end < 0)
            await_lines(from->progress, side_info, picture_progress::complete);
        else if (end > first)
            await_side_info(from->progress, (end - 1) / 2);
    }
    hand_over(j.info_from, j.block_info, j.info_from ? j.info_from->block_info : nullptr, records,
              d.W8, first, end);
    hand_over(j.ref_from, j.block_ref, j.ref_from ? j.ref_from->block_ref : nullptr, records, d.W8,
              first, end);
}

bool reserve_job(frame_job &j, int size, int n, size_t map_entries, size_t side_records) {
    if (side_records > j.side_capacity) {
        auto *info =
            static_cast<block_record *>(alloc_aligned64(side_records * sizeof(block_record)));
        auto *ref = static_cast<int32_t *>(alloc_aligned64(side_records * sizeof(int32_t)));
        if (!info || !ref) {
            free_aligned64(info);
            free_aligned64(ref);
            return false;
        }
        free_aligned64(j.block_info);
        free_aligned64(j.block_ref);
        j.block_info = info;
        j.block_ref = ref;
        j.side_capacity = side_records;
    }
    const size_t need = size_t(size) + bit_reader_padding;
    if (need > j.input_capacity) {
        const size_t cap = need < 4096 ? 4096 : need + need / 2;
        auto *p = static_cast<uint8_t *>(alloc_aligned64(cap));
        if (!p) return false;
        free_aligned64(j.input);
        j.input = p;
        j.input_capacity = cap;
    }
    return reserve_aligned64(j.table, j.table_capacity, n) &&
           reserve_aligned64(j.intra_mode_map, j.map_capacity, map_entries);
}

void free_job_buffers(frame_job &j) {
    free_aligned64(j.block_info);
    free_aligned64(j.block_ref);
    j.block_info = nullptr;
    j.block_ref = nullptr;
    j.side_capacity = 0;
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
    j.side_rows = 0;
    if (j.row_by_row)
        run_row_by_row(j);
    else
        run_alone(j);
    publish_complete(j.progress);
}

} // namespace zuldec
