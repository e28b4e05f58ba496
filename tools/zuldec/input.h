// Reading a coded stream from a file or standard input and cutting it into frames with
// get_frame_length, without holding more of the stream in memory than the frame at hand.
#pragma once

#include "status.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zuldec::cli {

struct frame_span {
    const uint8_t *data = nullptr; // valid until the next call of next()
    size_t size = 0;
    uint64_t offset = 0;  // stream offset of data[0]
    uint64_t leading = 0; // bytes skipped in front of the frame (not part of any frame)
};

class frame_reader {
  public:
    frame_reader() = default;
    frame_reader(const frame_reader &) = delete;
    frame_reader &operator=(const frame_reader &) = delete;
    ~frame_reader();

    // path "-" reads standard input.  Fails for a missing or unreadable file and for a
    // directory; an empty input is reported by the first next().
    status open(const std::string &path);

    // 1: a frame in `frame`; 0: end of stream; -1: read error or empty input (see `error`).
    int next(frame_span &frame, status &error);

    uint64_t bytes_read() const { return file_offset_ + (end_ - begin_); }
    // Bytes at the end of the stream that hold no frame (counted once the end is reached).
    uint64_t trailing_bytes() const { return trailing_; }
    const std::string &name() const { return name_; }
    bool is_stdin() const { return file_ == stdin; }

  private:
    bool fill(status &error); // reads more; false on a read error

    std::string name_;
    std::FILE *file_ = nullptr;
    std::vector<uint8_t> buf_;
    size_t begin_ = 0;          // first unconsumed byte in buf_
    size_t end_ = 0;            // one past the last valid byte in buf_
    uint64_t file_offset_ = 0;  // stream offset of buf_[begin_]
    uint64_t pending_lead_ = 0; // leading bytes already dropped from buf_
    uint64_t trailing_ = 0;
    bool eof_ = false;
    bool any_byte_ = false;
};

// All frames of a stream in memory, for the commands that go over it more than once.
struct stream_frames {
    std::vector<uint8_t> bytes;     // the frames back to back
    std::vector<frame_span> frames; // data pointing into bytes
    uint64_t stream_size = 0;
    uint64_t trailing = 0;
};

// Reads the whole input; fails (exit_input) on read errors, an empty input, or no frame.
status read_stream_frames(const std::string &path, stream_frames &out);

// Message for an input that held no frame at all.
std::string no_frame_message(const std::string &name, uint64_t size);

} // namespace zuldec::cli
