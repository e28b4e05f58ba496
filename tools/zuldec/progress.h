// The progress line on standard error: only when it is a terminal and not silenced.
#pragma once

#include <chrono>
#include <cstdint>

namespace zuldec::cli {

class progress_line {
  public:
    // total < 0: unknown (standard input).
    progress_line(bool enabled, int64_t total);
    // Redraws at most ten times a second.
    void update(int64_t done);
    // Removes the line before other messages.
    void clear();

  private:
    using clock = std::chrono::steady_clock;
    bool enabled_;
    bool shown_ = false;
    int64_t total_;
    clock::time_point start_;
    clock::time_point last_;
};

} // namespace zuldec::cli
