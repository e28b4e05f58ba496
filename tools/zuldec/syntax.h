// The few header fields the tool reads itself: the sequence header, the coding type in the
// first slice header, and where the slices of a frame lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuldec::cli {

enum coding_type : int {
    type_unknown = -1, // no slice header at the frame's start
    type_intra = 0,
    type_predicted = 1,
    type_bidirectional = 2,
    type_key_predicted = 3,
};

const char *coding_type_name(int type); // "intra", ..., "unknown"
char coding_type_letter(int type);      // I, P, B, K, ?

struct sequence_fields {
    int width = 0;
    int height = 0;
    // In stream order: intra, key-predicted, predicted, bidirectional.
    std::array<int, 4> slice_heights{};
};

struct slice_fields {
    size_t offset = 0;   // of the start code within the frame
    int start_row = 0;   // in 8-line block rows
    uint32_t length = 0; // bytes after the four-byte start code
    int coding_type = type_unknown;
    int qp = -1;
    bool truncated = false; // claims more bytes than the frame holds
};

struct frame_fields {
    bool has_sequence = false;
    sequence_fields sequence;
    int coding_type = type_unknown;
    std::vector<slice_fields> slices;
};

// True and the fields when data opens with a sequence header (12 bytes).
bool parse_sequence(const uint8_t *data, size_t size, sequence_fields &seq);

// The picture's coding type from the first slice header (after the sequence header, if any).
int parse_picture_type(const uint8_t *data, size_t size, bool has_sequence);

// Everything above, and the slices the way the decoder finds them in a complete frame: from a
// slice start code (FF FF FF 40..7F) its length field leads past the slice, and the search for
// the next start code resumes there.  A slice running past the frame ends the walk.
frame_fields parse_frame(const uint8_t *data, size_t size);

} // namespace zuldec::cli
