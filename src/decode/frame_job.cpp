#include "decode/frame_job.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "common/aligned_alloc.h"
#include "common/thread_trace.h"
#include "decode/motion.h"
#include "decode/row_finish.h"
#include "decode/slice.h"
#include "decode/slice_save_areas.h"

namespace zuldec {

namespace {

int mb_rows_of(const picture &p) { return (p.H8 + 1) / 2; }

// Reference lines below a row that a row decoded as it is read wants to see
// final before it starts.
constexpr int fused_reach = 64;

bool side_info_reached(const frame_job *w, int32_t rows) {
    return !w || w->progress.lines[side_info].load(std::memory_order_acquire) >= rows;
}

bool lines_reached(const picture_progress *p, int plane, int32_t need) {
    if (!p) return true;
    return p->lines[plane].load(std::memory_order_acquire) >= (need < 1 ? 1 : need);
}

// Save the block rows [first, end) as they are before deblocking, unless a
// later frame saved them already.
void save_rows_once(frame_job &j, int first, int end) {
    frame_context &f = j.frame;
    if (f.refs.count == 0) return;
    save_rows &s = *j.saves;
    for (int b = first; b < end && size_t(b) < s.rows; ++b) {
        std::unique_lock<std::mutex> guard(s.locks[size_t(b)], std::try_to_lock);
        if (!guard.owns_lock()) {
            const trace_span span(trace_what::wait_lock, j.frame_index);
            guard.lock();
        }
        int64_t &by = s.saved_by[size_t(b)];
        if (by > j.frame_index) continue;
        save_block_rows(f, b, b + 1);
        by = j.frame_index;
    }
}

// The deblocking of the rows before end_row compares with the references'
// side information: the frames that write it must have come that far.
bool reference_side_info_ready(const frame_job &j, int end_row) {
    const int32_t need = end_row >= j.mb_rows ? picture_progress::complete : int32_t(end_row);
    for (const frame_job *w : j.reference_writers)
        if (!side_info_reached(w, need)) return false;
    return true;
}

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
    if (j.side_rows == INT32_MAX || (end >= 0 && end <= j.side_rows)) return; // all handed over
    take_side_range(j, j.side_rows, end);
    j.side_rows = end < 0 ? INT32_MAX : end;
}

// Before row r is read: the side arrays' rows it and the row below it touch
// (with an odd block count a row writes the first record of the next), and
// for direct macroblocks the newest reference's side information of the rows.
bool row_readable(const frame_job &j, int r) {
    const int32_t need = r + 2;
    if (!side_info_reached(j.info_from, need) || !side_info_reached(j.ref_from, need)) return false;
    if (j.plan.slice_types & (1u << int(coding_type::bidirectional)))
        return lines_reached(j.frame.refs.newest.progress, side_info, need);
    return true;
}

// Whether the reader decodes row r itself as decode() does, reading and
// reconstructing each macroblock at once (no records): when no other worker
// is in the frame (nobody would take the row sooner), every row above is
// taken, and the references have come far enough for the vectors of most
// streams (the predictions wait for lines beyond that). Claims the row when it
// says yes.
bool decode_while_reading(frame_job &j, int r) {
    if (!j.decode_alone || j.holders.load(std::memory_order_relaxed) > 1) return false;
    if (j.next_row.load(std::memory_order_relaxed) != r) return false;
    const picture_progress *p[mb_references] = {
        j.frame.refs.newest.progress, j.frame.refs.previous.progress, j.frame.refs.key.progress};
    for (const picture_progress *k : p)
        if (!lines_reached(k, 0, 16 * r + 16 + fused_reach) ||
            !lines_reached(k, 1, 8 * r + 8 + fused_reach / 2))
            return false;
    int expected = r;
    return j.next_row.compare_exchange_strong(expected, r + 1, std::memory_order_acq_rel);
}

// Row r decoded by the reader: it waits for the row above if another worker
// reconstructs it still, and counts its own as done for the row below.
void decode_row(frame_job &j, int r) {
    if (r > 0) await_count(j.row_progress[size_t(r - 1)], j.mb_cols);
    slice_reader s = j.reader; // on this thread's stack while the row is decoded
    decode_slice_row(s.c, s.br, s.h, r, s.skip, s.run_next);
    j.reader = s;
    count_done(j.row_progress[size_t(r)], j.mb_cols, true);
}

} // namespace

bool reset_save_rows(save_rows &s, int H8) {
    const size_t rows = size_t(H8 > 0 ? H8 : 0);
    if (rows > s.rows || !s.locks) {
        auto *locks = new (std::nothrow) std::mutex[rows ? rows : 1];
        if (!locks) return false;
        s.locks.reset(locks);
    }
    try {
        s.saved_by.assign(rows, -1);
    } catch (...) {
        return false;
    }
    s.rows = rows;
    return true;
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
    free_aligned64(j.records);
    free_aligned64(j.needs);
    j.records = nullptr;
    j.needs = nullptr;
    j.record_capacity = j.needs_capacity = 0;
    j.row_progress.reset();
    j.row_finished.reset();
    j.progress_capacity = 0;
    free_residuals(j.residuals);
}

void run_job(frame_job &j) {
    frame_context &f = j.frame;
    j.side_rows = 0;
    // every frame before it is done: the side arrays as they left them
    take_side_rows(j, -1);
    f.sink = nullptr;
    decode_picture_slices(f, j.plan, nullptr);
    publish_complete(j.progress);
}

bool prepare_tasks(frame_job &j) {
    const picture &cur = j.current;
    const int rows = mb_rows_of(cur), cols = (cur.W8 + 1) / 2;
    const size_t mbs = size_t(rows) * size_t(cols);
    if (!reserve_aligned64(j.records, j.record_capacity, mbs) ||
        !reserve_aligned64(j.needs, j.needs_capacity, size_t(rows)) ||
        !reserve_residuals(j.residuals, mbs))
        return false;
    if (size_t(rows) > j.progress_capacity) {
        std::unique_ptr<row_count[]> p(new (std::nothrow) row_count[rows]);
        std::unique_ptr<std::atomic<uint8_t>[]> f(new (std::nothrow) std::atomic<uint8_t>[rows]);
        if (!p || !f) return false;
        j.row_progress = std::move(p);
        j.row_finished = std::move(f);
        j.progress_capacity = size_t(rows);
    }
    for (int r = 0; r < rows; ++r) {
        j.row_progress[size_t(r)].done.store(0, std::memory_order_relaxed);
        j.row_finished[size_t(r)].store(0, std::memory_order_relaxed);
    }
    j.mb_rows = rows;
    j.mb_cols = cols;
    j.residuals.used = 0;
    j.reader = slice_reader{};
    j.rows_read.store(0, std::memory_order_relaxed);
    j.rows_reconstructed.store(0, std::memory_order_relaxed);
    j.rows_deblocked.store(0, std::memory_order_relaxed);
    j.reading.store(false, std::memory_order_relaxed);
    j.deblocking.store(false, std::memory_order_relaxed);
    j.read_done.store(false, std::memory_order_relaxed);
    j.holders.store(0, std::memory_order_relaxed);
    j.finished.store(false, std::memory_order_relaxed);
    j.retired = false;
    j.next_row.store(0, std::memory_order_relaxed);
    j.side_rows = 0;
    frame_context &f = j.frame;
    j.recon.dsp = f.dsp;
    j.recon.cur = &j.current;
    j.recon.vectors = j.residuals.vectors;
    const reference_picture refs[mb_references] = {f.refs.newest, f.refs.previous, f.refs.key};
    for (int k = 0; k < mb_references; ++k)
        j.recon.refs[k] =
            refs[k].pic ? planes_of(*refs[k].pic, refs[k].progress) : reference_planes{};
    start_picture_slices(f, j.plan, nullptr);
    return true;
}

bool read_ready(const frame_job &j) {
    if (j.read_done.load(std::memory_order_relaxed)) return false;
    const int r = j.rows_read.load(std::memory_order_relaxed);
    if (r < j.mb_rows) return row_readable(j, r);
    return side_info_reached(j.info_from, picture_progress::complete) &&
           side_info_reached(j.ref_from, picture_progress::complete);
}

bool reconstruct_ready(const frame_job &j, int r) {
    if (r >= j.mb_rows || j.rows_read.load(std::memory_order_acquire) <= r) return false;
    const row_needs &n = j.needs[r];
    const picture_progress *p[mb_references] = {
        j.frame.refs.newest.progress, j.frame.refs.previous.progress, j.frame.refs.key.progress};
    for (int k = 0; k < mb_references; ++k) {
        if (n.luma[k] > 0 && !lines_reached(p[k], 0, n.luma[k])) return false;
        if (n.chroma[k] > 0 && !lines_reached(p[k], 1, n.chroma[k])) return false;
    }
    return true;
}

bool deblock_ready(const frame_job &j) {
    const int n = j.rows_reconstructed.load(std::memory_order_acquire);
    // the last rows once the side arrays are complete: the frame then finishes
    if (n >= j.mb_rows)
        return j.read_done.load(std::memory_order_acquire) &&
               reference_side_info_ready(j, j.mb_rows);
    const int m = n - 1; // the rows above the last reconstructed one
    return m > j.rows_deblocked.load(std::memory_order_acquire) && reference_side_info_ready(j, m);
}

void run_read(frame_job &j, int limit, void (*more_read)(void *), void *context) {
    const trace_span span(trace_what::parse, j.frame_index);
    for (;;) {
        const int r = j.rows_read.load(std::memory_order_relaxed);
        if (r < j.mb_rows && r >= limit) return;
        if (r >= j.mb_rows) {
            if (!read_ready(j)) return;
            take_side_rows(j, -1); // rows no macroblock reached: as they were
            publish_side_info(j.progress, picture_progress::complete);
            j.read_done.store(true, std::memory_order_release);
            return;
        }
        if (!row_readable(j, r)) return;
        take_side_rows(j, r + 2);
        const bool decoded = decode_while_reading(j, r);
        if (decoded) {
            enter_mb_row(j.frame, j.reader, r);
            decode_row(j, r);
        } else {
            parse_mb_row(j.frame, j.reader, r, j.records + size_t(r) * size_t(j.mb_cols),
                         j.residuals, j.needs[r]);
        }
        publish_side_info(j.progress, r + 1);
        j.rows_read.store(r + 1, std::memory_order_release);
        if (decoded) row_reconstructed(j, r);
        more_read(context);
    }
}

void run_reconstruct(frame_job &j, int row) {
    const trace_span span(trace_what::reconstruct, j.frame_index);
    reconstruct_mb_row(j.recon, j.records + size_t(row) * size_t(j.mb_cols), row,
                       j.row_progress.get());
}

void row_reconstructed(frame_job &j, int row) {
    // the block rows as they are before deblocking
    save_rows_once(j, 2 * row, std::min(2 * row + 2, int(j.current.H8)));
    // Whoever finds the next rows finished moves the count past them. All of it
    // sequentially consistent: of two threads finishing neighbouring rows at
    // once, one sees the other's row finished (with weaker orders each could
    // miss the other's and the count would stop).
    j.row_finished[size_t(row)].store(1, std::memory_order_seq_cst);
    int n = j.rows_reconstructed.load(std::memory_order_seq_cst);
    while (n < j.mb_rows && j.row_finished[size_t(n)].load(std::memory_order_seq_cst))
        if (j.rows_reconstructed.compare_exchange_weak(n, n + 1, std::memory_order_seq_cst)) ++n;
}

bool run_deblock(frame_job &j) {
    const trace_span span(trace_what::deblock, j.frame_index);
    const int n = j.rows_reconstructed.load(std::memory_order_acquire);
    // The frame finishes only once its reading has completed the side arrays:
    // the last row may have been reconstructed since this task was claimed
    // for the rows above it, while the reader still hands the rest over.
    if (n >= j.mb_rows && j.read_done.load(std::memory_order_acquire)) {
        await_reference_side_info(j, j.mb_rows);
        finish_picture_slices(j.frame, j.plan);
        publish_complete(j.progress);
        return true;
    }
    await_reference_side_info(j, n - 1);
    if (finish_rows_above(j.frame, n - 1))
        publish_lines(j.progress, j.rows.luma_final, j.rows.chroma_final);
    j.rows_deblocked.store(j.rows.deblocked, std::memory_order_release);
    return false;
}

} // namespace zuldec
