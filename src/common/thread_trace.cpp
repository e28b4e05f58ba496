/*
 * Gives each thread its own pointer to a trace log, null until set, and turns span kinds into
 * printable names. current_trace returns a reference, so a thread starts or stops tracing by
 * assigning to it.
 */
#include "common/thread_trace.h"

namespace zuldec {

trace_log *&current_trace() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    static trace_log *log = nullptr; // a build without threads has one thread
#else
    thread_local trace_log *log = nullptr;
#endif
    return log;
}

const char *trace_name(trace_what w) {
    switch (w) {
    case trace_what::frame:
        return "frame";
    case trace_what::parse:
        return "parse";
    case trace_what::reconstruct:
        return "reconstruct";
    case trace_what::deblock:
        return "deblock";
    case trace_what::wait_reference:
        return "wait reference rows";
    case trace_what::wait_side_info:
        return "wait side information";
    case trace_what::wait_rows:
        return "wait own rows";
    case trace_what::wait_lock:
        return "wait lock";
    case trace_what::wait_host:
        return "host waits";
    case trace_what::idle:
        return "idle";
    case trace_what::send:
        return "send frame";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // about an unnamed kind.
    return "?";
}

} // namespace zuldec
