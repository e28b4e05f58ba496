/*
 * Feeds a stream through one growing buffer and hands out its frames one at a time. next() scans
 * the unconsumed bytes with get_frame_length and calls fill() whenever the answer could still
 * change with more data. Skipped bytes are booked either as a frame's leading bytes or, at the end
 * of the stream, as trailing ones. read_stream_frames() runs that loop to the end and gathers the
 * frames in one block of memory.
 */
#include "input.h"

#include "zuldec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

namespace zuldec::cli {

namespace {

constexpr size_t read_chunk = size_t{1} << 20;

std::string input_name(const std::string &name) {
    return name == "-" ? "standard input" : "'" + name + "'";
}

} // namespace

frame_reader::~frame_reader() {
    if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

status frame_reader::open(const std::string &path) {
    name_ = path;
    if (path == "-") {
        file_ = stdin;
        return success();
    }
    // Opening a directory for reading succeeds on some systems and only the read fails, so it is
    // caught here. With ec the check does not throw; if it fails, fopen reports the reason.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return failure(exit_input, "cannot read " + input_name(path) + ": it is a directory");
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr)
        return failure(exit_input, "cannot open " + input_name(path) + ": " + errno_text());
    return success();
}

// Moves the unconsumed bytes to the front before reading, which together with the resize
// invalidates the data pointer of the last frame_span.
bool frame_reader::fill(status &error) {
    if (begin_ > 0) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Reading at least as much as is already held doubles the data on each call, so a long frame
    // needs few rescans: 3 MiB pending asks for 3 MiB more.
    const size_t want = std::max(read_chunk, end_);
    if (buf_.size() < end_ + want) buf_.resize(end_ + want);
    const size_t got = std::fread(buf_.data() + end_, 1, want, file_);
    end_ += got;
    if (got > 0) any_byte_ = true;
    if (got < want) {
        if (std::ferror(file_)) {
            error = failure(exit_input, "cannot read " + input_name(name_) + ": " + errno_text());
            return false;
        }
        eof_ = true;
    }
    return true;
}

int frame_reader::next(frame_span &frame, status &error) {
    if (file_ == nullptr) {
        error = failure(exit_input, "no input open");
        return -1;
    }
    for (;;) {
        const size_t avail = end_ - begin_;
        if (!eof_ && avail < 5) {
            if (!fill(error)) return -1;
            continue;
        }
        if (avail == 0 && !any_byte_) {
            error = failure(exit_input, input_name(name_) + " is empty");
            return -1;
        }
        if (avail <= 4) { // end of stream: what is left cannot hold a frame
            trailing_ += pending_lead_ + avail;
            pending_lead_ = 0;
            file_offset_ += avail;
            begin_ = end_;
            return 0;
        }
        const int len = avail > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(avail);
        int lead = 0;
        int n = get_frame_length(buf_.data() + begin_, len, &lead);
        n = std::clamp(n, 0, len);
        lead = std::clamp(lead, 0, n);
        // The head scan stops at a start code no later than len - 5; when it found none it
        // counted every byte up to len - 4.
        const bool found = lead + 5 <= len;
        if (!found) {
            if (eof_) {
                trailing_ += pending_lead_ + avail;
                pending_lead_ = 0;
                file_offset_ += avail;
                begin_ = end_;
                return 0;
            }
            // Keep only the last four bytes: a start code may begin among them.
            const size_t drop = avail - 4;
            pending_lead_ += drop;
            file_offset_ += drop;
            begin_ += drop;
            if (!fill(error)) return -1;
            continue;
        }
        // A frame is handed out only once bytes beyond it are seen or the stream has ended.
        // Nothing is consumed here, so the next pass rescans from the same begin_.
        if (static_cast<size_t>(n) == avail && !eof_) {
            // The frame may go on past what has been read.
            if (!fill(error)) return -1;
            continue;
        }
        frame.data = buf_.data() + begin_ + lead;
        frame.size = static_cast<size_t>(n - lead);
        frame.offset = file_offset_ + static_cast<uint64_t>(lead);
        // With 1000 bytes dropped in earlier passes and a lead of 20 this gives 1020; file_offset_
        // already includes the 1000.
        frame.leading = pending_lead_ + static_cast<uint64_t>(lead);
        begin_ += static_cast<size_t>(n);
        file_offset_ += static_cast<uint64_t>(n);
        pending_lead_ = 0;
        return 1;
    }
}

std::string no_frame_message(const std::string &name, uint64_t size) {
    return input_name(name) + " holds no frame: none of its " + std::to_string(size) +
           " bytes starts a sequence header (FF FF FF 08) or a picture (FF FF FF 40)";
}

status read_stream_frames(const std::string &path, stream_frames &out) {
    frame_reader reader;
    status st = reader.open(path);
    if (!st.ok()) return st;
    std::vector<size_t> starts;
    out = {};
    for (;;) {
        frame_span f;
        const int r = reader.next(f, st);
        if (r < 0) return st;
        if (r == 0) break;
        // Keep indices for now: the insert may move out.bytes, so pointers are set only after the
        // last frame is in.
        starts.push_back(out.bytes.size());
        out.bytes.insert(out.bytes.end(), f.data, f.data + f.size);
        out.frames.push_back(f);
    }
    out.stream_size = reader.bytes_read();
    out.trailing = reader.trailing_bytes();
    if (out.frames.empty()) return failure(exit_input, no_frame_message(path, out.stream_size));
    for (size_t i = 0; i < out.frames.size(); ++i)
        out.frames[i].data = out.bytes.data() + starts[i];
    return success();
}

} // namespace zuldec::cli
