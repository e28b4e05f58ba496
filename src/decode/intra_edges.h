// Neighbours of intra blocks and the smoothed edge buffers their predictors
// read, shared by the decoder and the encoder's mode decision.
#pragma once

#include <cstdint>

namespace zuldec {

struct luma_neighbours {
    bool top, top_right, left, bottom_left;
};

// Which neighbours luma block (bx, by) may use; rows of another slice are not
// available: slice_top tells whether block row by is the first of its slice.
inline luma_neighbours intra_neighbour_flags(int bx, int by, int W8, int H8, bool slice_top) {
    luma_neighbours f;
    f.top = by >= 1;
    f.top_right = (bx + 1 < W8 && by >= 1 && by % 2 == 0) || (bx % 2 == 0 && by % 2 == 1);
    f.left = bx >= 1;
    f.bottom_left = bx >= 1 && bx % 2 == 0 && by % 2 == 0 && by - 1 < H8 - 2;
    // the first block row of a slice sees nothing above it
    if (by > 0 && slice_top) f.top = f.top_right = false;
    return f;
}

inline luma_neighbours intra_neighbour_flags(int bx, int by, int W8, int H8, int slice_height) {
    return intra_neighbour_flags(bx, by, W8, H8, by % slice_height == 0);
}

// Fills and smooths the 64-byte edge buffer of a luma block from the picture.
// Sides that are not available keep what the buffer held: zeros for the first
// block of a macroblock, the values earlier blocks left otherwise.
void prepare_luma_edges(uint8_t *e, const uint8_t *blk, int stride, const luma_neighbours &f);

// The same for a chroma block; the buffer is cleared first.
void prepare_chroma_edges(uint8_t *e, const uint8_t *blk, int stride, bool top, bool left,
                          bool top_left);

} // namespace zuldec
