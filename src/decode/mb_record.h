// A macroblock as read from the stream, before its samples are made: what
// reconstruction needs (the prediction to make, its vectors or intra modes, the
// residual levels), so that reading the macroblock layer of a picture and
// reconstructing its rows can run on different threads. The side arrays are
// written while reading, as the decoder that reconstructs as it reads writes
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decode/macroblock.h"

namespace zuldec {

enum class mb_op : uint8_t {
    none,        // nothing to reconstruct (a reference the slice needs is missing)
    intra,       // four luma blocks by their modes, both chroma blocks by one mode
    one_vector,  // one vector from one reference (skipped macroblocks too)
    halves_16x8, // two vectors, upper and lower half
    halves_8x16, // two vectors, left and right half
    bi_one,      // two predictions averaged, one vector pair for the whole macroblock
    bi_blocks,   // two predictions averaged, a vector pair per luma block
};

// The reference planes a macroblock reads, as the frame's reference set holds them.
enum mb_reference : uint8_t { ref_newest = 0, ref_previous = 1, ref_key = 2 };
inline constexpr int mb_references = 3;

// An intra macroblock's modes and flags, as intra_luma_mb and intra_chroma_mb take them.
struct mb_intra_modes {
    uint32_t modes, luma_flags, chroma_flags;
    int32_t chroma_mode;
};

// one_vector, halves: mv[0] (and mv[1]) luma, cmv[0] chroma; bi_one and
// bi_blocks: forward and backward, luma (bi_one) and chroma.
struct mb_inter_vectors {
    motion_vector mv[2];
    motion_vector cmv[2];
};

struct mb_record {
    mb_op op;
    uint8_t coded; // bit b: block b has a residual (0..3 luma in raster order, 4 Cr, 5 Cb)
    uint8_t qp;
    uint8_t ref; // one_vector and halves: the mb_reference predicted from
    // bi_blocks: where its vectors are in the picture's vector store (forward
    // then backward vector of each luma block)
    uint32_t vectors;
    // residual levels of the coded blocks, not yet dequantised, one after the
    // other in the order the stream sends them
    int16_t *res;
    union {
        mb_intra_modes intra;
        mb_inter_vectors inter;
    };
};

// The luma blocks of an op in the order the stream sends their residuals.
constexpr uint8_t luma_order(mb_op op, int k) {
    constexpr uint8_t columns[4] = {0, 2, 1, 3};
    return op == mb_op::halves_8x16 ? columns[k] : uint8_t(k);
}

// Residual blocks of a picture's macroblocks, handed out in the order they are
// read. Room for every block the picture could have is reserved before it is
// read (address space: only the blocks used are ever touched), so blocks never
// move while rows are reconstructed from them.
struct residual_arena {
    int16_t *blocks = nullptr; // 64 levels each, 16-byte aligned
    size_t capacity = 0;       // blocks
    size_t used = 0;
    // the vectors of bi_blocks macroblocks, eight each
    motion_vector *vectors = nullptr;
    size_t vector_capacity = 0;
    size_t vectors_used = 0;
};

// Room for a picture of mbs macroblocks; false when memory cannot be had.
bool reserve_residuals(residual_arena &a, size_t mbs);
void free_residuals(residual_arena &a);

} // namespace zuldec
