// Sequence and slice headers.
#pragma once

#include <cstdint>
#include <optional>

#include "bitstream/bit_reader.h"
#include "bitstream/coding_type.h"

namespace zuldec {

inline constexpr int sequence_header_bytes = 12;

struct sequence_header {
    int width;
    int height;
    int slice_heights[4]; // stream order: intra, key-predicted, predicted, bidirectional
};

// Slice heights are stored in stream order: intra, key-predicted, predicted,
// bidirectional.
constexpr int slice_height_index(coding_type t) {
    constexpr int index_of_type[4] = {0, 2, 3, 1};
    return index_of_type[int(t) & 3];
}

struct slice_header {
    int start_row;   // block rows
    uint32_t length; // bytes after the four-byte start code
    zuldec::coding_type coding_type;
    int slice_qp;
    int qp_change; // every coded macroblock carries a quantiser change
};

// true when FF FF FF 08 begins at byte 0..3 of a freshly preloaded reader;
// the reader does not move
bool find_sequence_code(const bit_reader &br);
// 0 and the fields, or -1 (start code missing). The reader stands after byte 12.
int parse_sequence_header(bit_reader &br, sequence_header &out);
// 0 and the fields, or -1 with out unchanged
int parse_slice_header(bit_reader &br, slice_header &out);
// coding type of the picture (peeked, not consumed; br is a copy), or none
// when the frame does not open with a slice start code
std::optional<coding_type> read_picture_header(bit_reader br);

// Scanners behind the exports.
int frame_type(const uint8_t *frame);
int frame_length(const uint8_t *buf, int len, int *leading);
int frame_params(const uint8_t *frame, int *width, int *height);
// frame_params reading at most len bytes; the missing ones read as 0, as the
// decoder reads a short frame
int frame_params_in(const uint8_t *frame, int len, int *width, int *height);

} // namespace zuldec
