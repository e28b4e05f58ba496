// The few header fields the tool reads itself: the sequence header, the coding type in the
// first slice header, and where the slices of a frame lie.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bitstream/coding_type.h"

namespace zuldec::cli {

// A coding type as the tool finds it: none when no slice header opens the
// frame (or the slice header is cut short).
using found_type = std::optional<coding_type>;

const char *coding_type_name(found_type type); // "intra", ..., "unknown"
// Slot of a type in per-type counters: 0 unknown, then intra, predicted,
// bidirectional, key-predicted.
constexpr size_t type_slot(found_type type) { return type ? size_t(*type) + 1 : 0; }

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
    found_type coding_type;
    int qp = -1;
    bool truncated = false; // claims more bytes than the frame holds
};

struct frame_fields {
    bool has_sequence = false;
    sequence_fields sequence;
    found_type coding_type;
    std::vector<slice_fields> slices;
};

// True and the fields when data opens with a sequence header (12 bytes).
bool parse_sequence(const uint8_t *data, size_t size, sequence_fields &seq);

// The picture's coding type from the first slice header (after the sequence header, if any).
found_type parse_picture_type(const uint8_t *data, size_t size, bool has_sequence);

// Everything above, and the slices the way the decoder finds them in a complete frame: from a
// slice start code (FF FF FF 40..7F) its length field leads past the slice, and the search for
// the next start code resumes there.  A slice running past the frame ends the walk.
frame_fields parse_frame(const uint8_t *data, size_t size);

} // namespace zuldec::cli
