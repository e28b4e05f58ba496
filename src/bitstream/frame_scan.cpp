// The two scanners that work on raw coded bytes without a decoder.
#include <cstring>

#include "bitstream/headers.h"
#include "bitstream/start_code.h"

namespace zuldec {

namespace {

// bytes frame_type examines: the longest slice header up to its type field
// plus the reader's look-ahead
constexpr int frame_type_bytes = 12;

// a picture begins with the slice of block row 0
constexpr int code_picture = code_slice_first;

} // namespace

int frame_type(const uint8_t *frame) {
    if (!frame) return 0;
    uint8_t copy[frame_type_bytes + bit_reader_padding] = {};
    std::memcpy(copy, frame, frame_type_bytes);
    const bit_reader br = make_bit_reader(copy, copy + frame_type_bytes);
    if (find_sequence_code(br)) return 0;
    // the exported scanner tells predicted and bidirectional pictures apart
    // and reports every other picture, or none, as 0
    const std::optional<coding_type> t = read_picture_header(br);
    if (t == coding_type::predicted || t == coding_type::bidirectional) return int(*t);
    return 0;
}

int frame_length(const uint8_t *buf, int len, int *leading) {
    // too short to hold a start code and anything after it: the whole rest
    if (len <= 4) return len > 0 && buf ? len : 0;
    if (!buf) return 0;

    // Head scan: find the picture start code. Bytes in front of the first
    // sequence start code (or, without one, of the picture start code) are
    // counted as leading bytes.
    int counted = 0;
    bool sequence_seen = false;
    int p = -1;
    for (int i = 0; i <= len - 5; ++i) {
        const int code = start_code_at(buf + i);
        if (code == code_picture) {
            p = i;
            break;
        }
        if (code == code_sequence)
            sequence_seen = true;
        else if (!sequence_seen)
            ++counted;
    }
    if (leading) *leading += counted;
    if (p < 0) return len;

    // Tail scan: the frame ends with an end code (included), or in front of
    // the next picture start code or of a sequence start code, which opens
    // the next frame with its header.
    // A start code opens with 0xFF, so the search jumps from one 0xFF byte to
    // the next (memchr is the fast way over long slices).
    for (int q = p + 4; q <= len - 4; ++q) {
        const void *ff = std::memchr(buf + q, 0xFF, static_cast<size_t>(len - 3 - q));
        if (!ff) break;
        q = static_cast<int>(static_cast<const uint8_t *>(ff) - buf);
        const int code = start_code_at(buf + q);
        if (code == code_end) return q + 4;
        if (code == code_picture || code == code_sequence) return q;
    }
    return len;
}

} // namespace zuldec
