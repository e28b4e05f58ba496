#include "picture/picture_progress.h"

#include "common/thread_trace.h"

namespace zuldec {

namespace {

// Publishing costs a wake-up only while someone waits: the stores and the
// waiter count are sequentially consistent, so either the publisher sees the
// waiter or the waiter sees the new lines.
void wake(const picture_progress &p) {
    if (p.waiters.load(std::memory_order_seq_cst) == 0) return;
    { std::lock_guard<std::mutex> guard(p.lock); }
    p.moved.notify_all();
}

} // namespace

void await_lines_slow(const picture_progress &p, int plane, int64_t need) {
    const int32_t want =
        need >= picture_progress::complete ? picture_progress::complete : int32_t(need);
    const trace_span span(plane == side_info ? trace_what::wait_side_info
                                             : trace_what::wait_reference);
    p.waiters.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> guard(p.lock);
        p.moved.wait(guard, [&] { return p.lines[plane].load(std::memory_order_seq_cst) >= want; });
    }
    p.waiters.fetch_sub(1, std::memory_order_relaxed);
}

void publish_lines(picture_progress &p, int32_t luma, int32_t chroma) {
    p.lines[0].store(luma, std::memory_order_seq_cst);
    p.lines[1].store(chroma, std::memory_order_seq_cst);
    wake(p);
}

void publish_side_info(picture_progress &p, int32_t mb_rows) {
    p.lines[side_info].store(mb_rows, std::memory_order_seq_cst);
    wake(p);
}

void publish_complete(picture_progress &p) {
    for (auto &l : p.lines) l.store(picture_progress::complete, std::memory_order_seq_cst);
    wake(p);
}

void reset_progress(picture_progress &p) {
    for (auto &l : p.lines) l.store(0, std::memory_order_relaxed);
}

} // namespace zuldec
