// Sequence and slice headers.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"

namespace zuldec {

inline constexpr int sequence_header_bytes = 12;

struct sequence_header {
    int width;
    int height;
    int slice_heights[4]; // stream order: coding types 0, 3, 1, 2
};

// Slice heights are stored in stream order; they serve coding types 0, 3, 1, 2.
constexpr int slice_height_index(int coding_type) {
    constexpr int index_of_type[4] = {0, 2, 3, 1};
    return index_of_type[coding_type & 3];
}

struct slice_header {
    int start_row;   // block rows
    uint32_t length; // bytes after the four-byte start code
    int coding_type;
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
// coding type of the picture (peeked, not consumed), or -1; br is a copy
int read_picture_header(bit_reader br);

// Scanners behind the exports.
int frame_type(const uint8_t *frame);
int frame_length(const uint8_t *buf, int len, int *leading);
int frame_params(const uint8_t *frame, int *width, int *height);

} // namespace zuldec
