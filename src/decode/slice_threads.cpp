#include "decode/slice_threads.h"

#include <algorithm>

#include "decode/picture_step.h"

namespace zuldec {

namespace {

int mb_rows_of(const picture &p) { return (p.H8 + 1) / 2; }

struct slice_run {
    frame_job *job;
    int next_row; // macroblock row the slice decodes next
    int last_row; // its last macroblock row
};

// Marks row mby decoded and, unless another thread is at it, finishes the
// rows that are ready, in row order.
void row_done(frame_job &j, int mby) {
    std::unique_lock<std::mutex> guard(j.slice_lock);
    j.row_decoded[size_t(mby)] = 1;
    if (j.finishing) return;
    j.finishing = true;
    while (j.rows_finished < int(j.row_decoded.size()) && j.row_decoded[size_t(j.rows_finished)]) {
        const int r = j.rows_finished;
        guard.unlock();
        finish_mb_row(j, r);
        guard.lock();
        j.rows_finished = r + 1;
    }
    j.finishing = false;
}

// The side records of macroblock row mby as the frames before left them;
// the last row takes every record below it too.
void take_row(frame_job &j, int mby) {
    const bool last = mby == mb_rows_of(j.current) - 1;
    take_side_range(j, 2 * mby, last ? -1 : 2 * mby + 2);
}

void slice_row_decoded(row_sink &sink, frame_context &, int mby, int, int) {
    slice_run &s = *static_cast<slice_run *>(sink.context);
    if (mby != s.next_row) return; // not the slice's row order: left to the end
    s.next_row = mby + 1;
    if (mby < s.last_row) take_row(*s.job, mby + 1);
    row_done(*s.job, mby);
}

void decode_slice(frame_job &j, int k) {
    frame_context f = j.frame; // the slice's own: its sink
    const int first = k * f.slice_height / 2;
    const int end_block = std::min((k + 1) * f.slice_height, int(j.current.H8));
    slice_run s{&j, first, (end_block + 1) / 2 - 1};
    // a slice below the picture's last whole block row decodes nothing
    if (s.last_row >= first) {
        take_row(j, first);
        row_sink sink{slice_row_decoded, &s};
        f.sink = &sink;
        decode_planned_slice(f, k);
        // Headers were checked before the frame was found clean; should the
        // slice still stop early, its rows count as decoded so the others go on.
        const int resume = s.next_row; // its side records are taken
        for (int r = resume; r <= s.last_row; ++r) {
            if (r > resume) take_row(j, r);
            row_done(j, r);
        }
    }
    std::lock_guard<std::mutex> guard(j.slice_lock);
    if (++j.slices_finished == j.plan.slices) j.slices_done.notify_all();
}

} // namespace

bool slices_side_by_side(const frame_job &j) {
    return j.offers && j.plan.slices >= 2 && j.current.W8 % 2 == 0 && j.frame.slice_height % 2 == 0;
}

void decode_offered_slice(frame_job &j, int k) { decode_slice(j, k); }

void decode_slices_side_by_side(frame_job &j) {
    j.row_decoded.assign(size_t(mb_rows_of(j.current)), 0);
    j.rows_finished = 0;
    j.finishing = false;
    j.slices_finished = 0;
    j.next_slice.store(0, std::memory_order_relaxed);
    slice_offers &o = *j.offers;
    {
        std::lock_guard<std::mutex> guard(*o.lock);
        o.jobs.push_back(&j);
    }
    for (int i = 1; i < j.plan.slices; ++i) o.ready->notify_one();
    for (;;) {
        const int k = j.next_slice.fetch_add(1, std::memory_order_relaxed);
        if (k >= j.plan.slices) break;
        decode_slice(j, k);
    }
    {
        std::lock_guard<std::mutex> guard(*o.lock);
        auto at = std::find(o.jobs.begin(), o.jobs.end(), &j);
        if (at != o.jobs.end()) o.jobs.erase(at);
    }
    std::unique_lock<std::mutex> guard(j.slice_lock);
    j.slices_done.wait(guard, [&] { return j.slices_finished == j.plan.slices && !j.finishing; });
}

} // namespace zuldec
