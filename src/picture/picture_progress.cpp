#include "picture/picture_progress.h"

namespace zuldec {

void await_lines_slow(const picture_progress &p, int plane, int64_t need) {
    const int32_t want =
        need >= picture_progress::complete ? picture_progress::complete : int32_t(need);
    std::unique_lock<std::mutex> guard(p.lock);
    p.moved.wait(guard, [&] { return p.lines[plane].load(std::memory_order_acquire) >= want; });
}

void publish_lines(picture_progress &p, int32_t luma, int32_t chroma) {
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.lines[0].store(luma, std::memory_order_release);
        p.lines[1].store(chroma, std::memory_order_release);
    }
    p.moved.notify_all();
}

void publish_side_info(picture_progress &p, int32_t mb_rows) {
    {
        std::lock_guard<std::mutex> guard(p.lock);
        p.lines[side_info].store(mb_rows, std::memory_order_release);
    }
    p.moved.notify_all();
}

void publish_complete(picture_progress &p) {
    {
        std::lock_guard<std::mutex> guard(p.lock);
        for (auto &l : p.lines) l.store(picture_progress::complete, std::memory_order_release);
    }
    p.moved.notify_all();
}

void reset_progress(picture_progress &p) {
    std::lock_guard<std::mutex> guard(p.lock);
    for (auto &l : p.lines) l.store(0, std::memory_order_relaxed);
}

} // namespace zuldec
