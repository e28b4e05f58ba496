#include "decode/frame_job.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "common/aligned_alloc.h"
#include "decode/row_finish.h"
#include "decode/slice_save_areas.h"
#include "decode/slice_threads.h"

namespace zuldec {

namespace {

int mb_rows_of(const picture &p) { return (p.H8 + 1) / 2; }

// Save the block rows [first, end) as they are before deblocking, unless a
// later frame saved them already.
void save_rows_once(frame_job &j, int first, int end) {
    frame_context &f = j.frame;
    if (f.refs.count == 0) return;
    std::lock_guard<std::mutex> guard(j.saves->lock);
    for (int b = first; b < end; ++b) {
        int64_t &by = j.saves->saved_by[size_t(b)];
        if (by > j.frame_index) continue;
        save_block_rows(f, b, b + 1);
        by = j.frame_index;
    }
}

// The deblocking of the rows before end_row compares with the references'
// side information: the frames that write it must have come that far.
void await_reference_side_info(const frame_job &j, int end_row) {
    for (const frame_job *w : j.reference_writers)
        if (end_row >= mb_rows_of(j.current))
            await_lines(w->progress, side_info, picture_progress::complete);
        else if (end_row > 0)
            await_side_info(w->progress, end_row - 1);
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
    const int end = mby_end < 0 ? -1 : 2 * mby_end;
    if (end >= 0 && end <= j.side_rows) return;
    take_side_range(j, j.side_rows, end);
    j.side_rows = end < 0 ? INT32_MAX : end;
}

void job_row_decoded(row_sink &sink, frame_context &, int mby, int, int) {
    frame_job &j = *static_cast<frame_job *>(sink.context);
    finish_mb_row(j, mby);
    // row mby + 1 writes the first record of the row below it too
    take_side_rows(j, mby + 3);
}

void finish_rows(frame_job &j) {
    await_reference_side_info(j, mb_rows_of(j.current));
    finish_picture_slices(j.frame, j.plan);
}

} // namespace

void finish_mb_row(frame_job &j, int mby) {
    publish_side_info(j.progress, mby + 1);
    const int first = 2 * mby, end = std::min(2 * mby + 2, int(j.current.H8));
    save_rows_once(j, first, end);
    // the row above is final once this row's intra prediction has read it
    if (mby >= 1) {
        await_reference_side_info(j, mby);
        if (finish_rows_above(j.frame, mby))
            publish_lines(j.progress, j.rows.luma_final, j.rows.chroma_final);
    }
}

void take_side_range(frame_job &j, int first, int end) {
    const picture &cur = j.current;
    const size_t records = size_t(side_array_records(cur.W8, cur.H8));
    for (const frame_job *from : {j.info_from, j.ref_from}) {
        if (!from) continue;
        if (end < 0)
            await_lines(from->progress, side_info, picture_progress::complete);
        else if (end > first)
            await_side_info(from->progress, (end - 1) / 2);
    }
    hand_over(j.info_from, j.block_info, j.info_from ? j.info_from->block_info : nullptr, records,
              cur.W8, first, end);
    hand_over(j.ref_from, j.block_ref, j.ref_from ? j.ref_from->block_ref : nullptr, records,
              cur.W8, first, end);
}

bool reserve_side_arrays(frame_job &j, size_t side_records) {
    if (side_records <= j.side_capacity) return true;
    auto *info = static_cast<block_record *>(alloc_aligned64(side_records * sizeof(block_record)));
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
    return true;
}

void free_job_buffers(frame_job &j) {
    free_aligned64(j.block_info);
    free_aligned64(j.block_ref);
    j.block_info = nullptr;
    j.block_ref = nullptr;
    j.side_capacity = 0;
    free_frame_buffers(j.buffers);
}

void run_job(frame_job &j) {
    frame_context &f = j.frame;
    j.side_rows = 0;
    if (!j.plan.in_order) {
        // Alone, as decode() does it: every frame before it is done.
        take_side_rows(j, -1);
        f.sink = nullptr;
        decode_picture_slices(f, j.plan, nullptr);
    } else {
        j.sink = {job_row_decoded, &j};
        start_picture_slices(f, j.plan, nullptr);
        if (slices_side_by_side(j)) {
            decode_slices_side_by_side(j);
        } else {
            f.sink = &j.sink;
            take_side_rows(j, 2);
            for (int i = 0; i < j.plan.handled; ++i) decode_planned_slice(f, i);
            f.sink = nullptr;
            // rows no macroblock reached: as they were
            take_side_rows(j, -1);
        }
        publish_side_info(j.progress, picture_progress::complete);
        finish_rows(j);
    }
    publish_complete(j.progress);
}

} // namespace zuldec
