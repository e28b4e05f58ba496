#include "bitstream/headers.h"

#include "bitstream/start_code.h"

#include <cstddef>
#include <cstring>

namespace zuldec {

namespace {

// bytes the exported parser examines: the 12-byte header and the reader's
// two-byte look-ahead behind it
constexpr int frame_params_bytes = 14;

// start code prefix, marker, start row and (escaped) length of a slice header,
// as read_slice_length reads them from bytes; bytes past the end read as zero
bool read_slice_prefix(bit_reader &br, int &start_row, uint32_t &length) {
    if (read_bits(br, 24) != 0xFFFFFFu) return false;
    if (read_bits(br, 2) != uint32_t(code_slice_first >> 6)) return false;
    start_row = int(read_bits(br, 6));
    length = read_bits(br, 16);
    if (length == slice_length_escape) length = read_bits(br, 24);
    return true;
}

} // namespace

bool find_sequence_code(const bit_reader &br) {
    const std::ptrdiff_t avail = br.end - br.start;
    for (std::ptrdiff_t i = 0; i < 4 && i + 4 <= avail; ++i)
        if (is_sequence_code_at(br.start + i)) return true;
    return false;
}

int parse_sequence_header(bit_reader &br, sequence_header &out) {
    // the code is taken only where the fields are read from: at byte 0
    const bool at_start = br.end - br.start >= 4 && is_sequence_code_at(br.start);
    skip_bits(br, 32);
    if (!at_start) return -1;
    out.width = int(read_bits(br, 16));
    out.height = int(read_bits(br, 16));
    for (int &h : out.slice_heights) h = int(read_bits(br, 8));
    return 0;
}

int parse_slice_header(bit_reader &br, slice_header &out) {
    slice_header h;
    if (!read_slice_prefix(br, h.start_row, h.length)) return -1;
    h.coding_type = coding_type_from_bits(read_bits(br, 2));
    h.slice_qp = int(read_bits(br, 6));
    h.qp_change = int(read_bit(br));
    skip_bits(br, 7);
    out = h;
    return 0;
}

std::optional<coding_type> read_picture_header(bit_reader br) {
    int start_row;
    uint32_t length;
    if (!read_slice_prefix(br, start_row, length)) return std::nullopt;
    refill(br);
    return coding_type_from_bits(peek(br, 2));
}

int frame_params(const uint8_t *frame, int *width, int *height) {
    return frame_params_in(frame, frame_params_bytes, width, height);
}

int frame_params_in(const uint8_t *frame, int len, int *width, int *height) {
    if (!frame || len < 4) return -1;
    uint8_t copy[frame_params_bytes + bit_reader_padding] = {};
    std::memcpy(copy, frame, len < frame_params_bytes ? size_t(len) : size_t(frame_params_bytes));
    if (!is_sequence_code_at(copy)) return -1;
    bit_reader br = make_bit_reader(copy, copy + frame_params_bytes);
    sequence_header seq;
    if (parse_sequence_header(br, seq) != 0) return -1;
    if (width) *width = seq.width;
    if (height) *height = seq.height;
    return 1;
}

} // namespace zuldec
