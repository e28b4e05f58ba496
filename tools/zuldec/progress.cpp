/*
 * Redraws one terminal line in place by returning to its start and erasing it, and remembers
 * whether a line is showing so that clearing prints nothing needlessly.
 */
#include "progress.h"

#include <cstdio>

namespace zuldec::cli {

// last_ starts equal to start_, so nothing is drawn in the first 100 ms.
progress_line::progress_line(bool enabled, int64_t total)
    : enabled_(enabled), total_(total), start_(clock::now()), last_(start_) {}

void progress_line::update(int64_t done) {
    if (!enabled_) return;
    const clock::time_point now = clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    if (total_ >= 0) {
        const int64_t left_pictures = total_ > done ? total_ - done : 0;
        // At 400 of 1000 pictures after 8 seconds the rate is 50, and 600 / 50 shows as 0:12. A
        // zero rate shows 0:00 instead of dividing by zero.
        const long long left =
            rate > 0 ? static_cast<long long>(static_cast<double>(left_pictures) / rate + 0.5) : 0;
        std::fprintf(stderr,
                     "\r\x1b[Kzuldec: %lld/%lld pictures, %.0f pictures/s, %lld:%02lld left",
                     static_cast<long long>(done), static_cast<long long>(total_), rate, left / 60,
                     left % 60);
    } else {
        std::fprintf(stderr, "\r\x1b[Kzuldec: %lld pictures, %.0f pictures/s",
                     static_cast<long long>(done), rate);
    }
    std::fflush(stderr);
    shown_ = true;
}

void progress_line::clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

} // namespace zuldec::cli
