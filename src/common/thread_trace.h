// Timelines of the threaded decoder's threads, for finding where the time goes:
// each thread records spans (decoding a frame's rows, waiting for reference
// rows or side information, waiting for work, ...) into a log of its own while
// tracing is on. Off (the default), a span costs one thread-local load.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace zuldec {

enum class trace_what : uint8_t {
    frame,          // a frame job from start to end (the spans below nest in it)
    parse,          // the macroblock layer read into records
    reconstruct,    // samples of macroblock rows
    deblock,        // deblocking, borders and publishing of rows
    wait_reference, // for rows of a reference picture
    wait_side_info, // for side information of an earlier picture
    wait_rows,      // for rows of the same picture (intra prediction, deblocking lag)
    wait_lock,      // for a lock held by another thread
    wait_host,      // the host's thread waiting for room or for a picture
    idle,           // a worker without work
    send,           // the host's thread taking a frame
};
inline constexpr int trace_kinds = 11;
const char *trace_name(trace_what w);

struct trace_event {
    int64_t begin_ns, end_ns;
    int64_t frame; // -1: none
    trace_what what;
};

struct trace_log {
    int thread = 0; // 0: the host's thread, 1..: workers
    std::vector<trace_event> events;
};

// The log of the calling thread, or null when it is not tracing.
trace_log *&current_trace();

inline int64_t trace_now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A span of the calling thread, recorded when it ends.
class trace_span {
  public:
    explicit trace_span(trace_what what, int64_t frame = -1)
        : log_(current_trace()), begin_(log_ ? trace_now() : 0), frame_(frame), what_(what) {}
    ~trace_span() {
        if (log_) log_->events.push_back({begin_, trace_now(), frame_, what_});
    }
    trace_span(const trace_span &) = delete;
    trace_span &operator=(const trace_span &) = delete;

  private:
    trace_log *log_;
    int64_t begin_;
    int64_t frame_;
    trace_what what_;
};

} // namespace zuldec
