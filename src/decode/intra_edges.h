// Neighbours of intra blocks and the smoothed edge buffers their predictors
// read, shared by the decoder and the encoder's mode decision.
#pragma once

#include <cstdint>

namespace zuldec {

struct luma_neighbours {
    bool top, top_right, left, bottom_left;
};

// Which neighbours luma block (bx, by) may use; rows of another slice are not
// available.
luma_neighbours intra_neighbour_flags(int bx, int by, int W8, int H8, int slice_height);

// Fills and smooths the 64-byte edge buffer of a luma block from the picture.
// Sides that are not available keep what the buffer held: zeros for the first
// block of a macroblock, the values earlier blocks left otherwise.
void prepare_luma_edges(uint8_t *e, const uint8_t *blk, int stride, const luma_neighbours &f);

// The same for a chroma block; the buffer is cleared first.
void prepare_chroma_edges(uint8_t *e, const uint8_t *blk, int stride, bool top, bool left,
                          bool top_left);

} // namespace zuldec
