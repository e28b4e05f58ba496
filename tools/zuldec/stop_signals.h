// SIGINT, SIGTERM and SIGPIPE while decoding: instead of ending the process in the middle of a
// write, they are noted, the decoding loop stops at the next picture or frame, the outputs are
// finished or removed as after a failed write, and the tool exits with 128 + the signal.
#pragma once

#include <csignal>
#include <string>

namespace zuldec::cli {

// Installs the handlers.  Reads and writes that wait (standard input, a pipe) are interrupted
// (no SA_RESTART), so that a stop is seen at once.  A second SIGINT or SIGTERM ends the process
// the usual way.
void watch_stop_signals();

// The first signal received since watch_stop_signals(), or 0.
int stop_signal();

// "SIGINT", "SIGTERM", "SIGPIPE".
std::string signal_name(int signal);

// Keeps the three signals away from threads started while it lives (they inherit the calling
// thread's mask), so that they reach the thread that reads and writes.
class stop_signals_blocked {
  public:
    stop_signals_blocked();
    ~stop_signals_blocked();
    stop_signals_blocked(const stop_signals_blocked &) = delete;
    stop_signals_blocked &operator=(const stop_signals_blocked &) = delete;

#ifndef _WIN32
  private:
    sigset_t before_;
#endif
};

} // namespace zuldec::cli
