// Where the slices of a frame lie: one descriptor per slice position, found
// from the start codes among the fragments that arrived.
#pragma once

#include <cstdint>

struct fragment_list;

namespace zuldec {

struct slice_descriptor {
    int32_t start_row;    // block rows
    const uint8_t *start; // the slice's start code inside the input copy
    uint32_t length;      // the header's length field
    int32_t missing;      // 1: no usable data
};

// Finds every slice's start code among the fragments that arrived: table
// holds n descriptors, base the frame's size bytes, slice_height its slice
// height in block rows.
void cut_slices(const fragment_list &fragments, slice_descriptor *table, int n, const uint8_t *base,
                int slice_height, int size);

} // namespace zuldec
