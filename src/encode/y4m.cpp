/*
 * Reads and writes uncompressed 8-bit 4:2:0 video in the YUV4MPEG2 format through a caller's FILE.
 * y4m_open parses the stream header and fixes the picture size, after which each y4m_read_frame
 * call takes one frame header and three planes from the current file position. The writing side
 * mirrors this: the header once, then the frames. Reading failures leave a message in the reader's
 * error field.
 */
#include "encode/y4m.h"

#include <cstdlib>
#include <cstring>

namespace zuldec {

namespace {

constexpr int max_line = 4096;
constexpr int max_dimension = 16384;

// One header line without its newline; false when none ends within max_line.
bool read_line(std::FILE *f, std::string &line) {
    line.clear();
    // The newline counts towards the limit, so the longest accepted line has max_line - 1
    // characters.
    for (int i = 0; i < max_line; ++i) {
        int c = std::fgetc(f);
        if (c == EOF) return false;
        if (c == '\n') return true;
        line.push_back(char(c));
    }
    return false;
}

bool parse_int(const std::string &s, int &v) {
    if (s.empty()) return false;
    char *end = nullptr;
    long x = std::strtol(s.c_str(), &end, 10);
    // Trailing characters are refused, so "12a" fails. strtol saturates on overflow, which the
    // upper bound catches, and whatever passes fits an int.
    if (*end != '\0' || x < 0 || x > 1000000000L) return false;
    v = int(x);
    return true;
}

bool parse_ratio(const std::string &s, int &num, int &den) {
    size_t colon = s.find(':');
    if (colon == std::string::npos) return false;
    // "30000:1001" gives 30000 and 1001. A second colon ends up in the denominator text and fails
    // there. num may already be set when den fails.
    return parse_int(s.substr(0, colon), num) && parse_int(s.substr(colon + 1), den);
}

bool read_plane(std::FILE *f, std::vector<uint8_t> &plane) {
    // The plane's current size decides how many bytes are read, so it must be sized beforehand.
    return std::fread(plane.data(), 1, plane.size(), f) == plane.size();
}

bool write_plane(std::FILE *f, const std::vector<uint8_t> &plane) {
    return std::fwrite(plane.data(), 1, plane.size(), f) == plane.size();
}

} // namespace

bool y4m_open(y4m_reader &reader, std::FILE *file) {
    reader.file = file;
    reader.error.clear();
    std::string line;
    if (!file || !read_line(file, line) || line.compare(0, 10, "YUV4MPEG2 ") != 0) {
        reader.error = "not a YUV4MPEG2 stream";
        return false;
    }
    y4m_info info;
    std::string colour = "420";
    size_t pos = 10;
    while (pos < line.size()) {
        size_t next = line.find(' ', pos);
        if (next == std::string::npos) next = line.size();
        std::string tag = line.substr(pos, next - pos);
        // Steps over the space, and past the end after the last tag, which stops the loop. In
        // "YUV4MPEG2 W352 H288" the first tag spans 10 to 14 and pos becomes 15.
        pos = next + 1;
        // Repeated spaces give empty tags, which must be dropped before tag[0] and substr(1) are
        // used.
        if (tag.empty()) continue;
        std::string value = tag.substr(1);
        switch (tag[0]) {
        case 'W':
            if (!parse_int(value, info.width)) reader.error = "bad width";
            break;
        case 'H':
            if (!parse_int(value, info.height)) reader.error = "bad height";
            break;
        case 'F':
            if (!parse_ratio(value, info.fps_num, info.fps_den) || info.fps_num <= 0 ||
                info.fps_den <= 0)
                reader.error = "bad frame rate";
            break;
        case 'C':
            colour = value;
            break;
        case 'I':
            if (value != "p" && value != "?") reader.error = "interlaced input is not supported";
            break;
        default: // pixel aspect, extensions
            break;
        }
    }
    // The whole value must match, so high-bit-depth forms such as "420p10" are refused. A header
    // without a C tag keeps the default "420".
    if (reader.error.empty() &&
        (colour != "420" && colour != "420jpeg" && colour != "420paldv" && colour != "420mpeg2"))
        reader.error = "colour space " + colour + " is not 8-bit 4:2:0";
    if (reader.error.empty() && (info.width <= 0 || info.height <= 0 ||
                                 info.width > max_dimension || info.height > max_dimension))
        reader.error = "picture size missing or out of range";
    if (!reader.error.empty()) return false;
    // Set only on success, so a failed open leaves the reader's earlier info in place.
    reader.info = info;
    return true;
}

bool y4m_read_frame(y4m_reader &reader, yuv_image &out) {
    std::string line;
    // error stays untouched here, which lets a caller tell the end of the stream from a damaged
    // frame.
    if (!reader.file || !read_line(reader.file, line)) return false; // the end
    // Only the first five characters are compared, so parameters after FRAME are accepted and
    // ignored.
    if (line.compare(0, 5, "FRAME") != 0) {
        reader.error = "frame header missing";
        return false;
    }
    // A caller that passes the same image each time keeps its buffers instead of resizing them for
    // every frame.
    if (out.width != reader.info.width || out.height != reader.info.height)
        out.resize(reader.info.width, reader.info.height);
    if (!read_plane(reader.file, out.y) || !read_plane(reader.file, out.cb) ||
        !read_plane(reader.file, out.cr)) {
        reader.error = "truncated frame";
        return false;
    }
    return true;
}

bool y4m_write_header(std::FILE *file, const y4m_info &info) {
    // The colour tag is fixed, so the planes written afterwards must be 4:2:0; y4m_open accepts
    // this header if the size and rate are in range.
    return std::fprintf(file, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", info.width,
                        info.height, info.fps_num, info.fps_den) > 0;
}

bool y4m_write_frame(std::FILE *file, const yuv_image &img) {
    // Stops at the first failed write, which can leave a partial frame in the file. Success means
    // stdio took the bytes; they may still be buffered.
    return std::fputs("FRAME\n", file) >= 0 && write_plane(file, img.y) &&
           write_plane(file, img.cb) && write_plane(file, img.cr);
}

} // namespace zuldec
