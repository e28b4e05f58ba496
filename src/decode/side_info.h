// What the macroblocks of a slice record in the side arrays for later
// macroblocks, later pictures and the deblocking filter: shared by the decoder
// that reconstructs as it reads and the one that reads first.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "decode/macroblock.h"
#include "decode/mb_context.h"

namespace zuldec {

// both blocks of one block row of the macroblock, from record index i
inline void record_row(block_record *info, int32_t *refs, int i, block_kind kind,
                       motion_vector mv, int32_t selector) {
    // field by field: a pair built on the stack and copied is read back
    // before its stores reach the cache
    info[i] = {kind, mv.x, mv.y};
    info[i + 1] = {kind, mv.x, mv.y};
    store_pair(refs + i, selector);
}

// both blocks of one block column of the macroblock, from record index i
inline void record_column(block_record *info, int32_t *refs, int W8, int i, block_kind kind,
                          motion_vector mv, int32_t selector) {
    info[i] = {kind, mv.x, mv.y};
    info[i + W8] = {kind, mv.x, mv.y};
    refs[i] = selector;
    refs[i + W8] = selector;
}

// no block of an inter macroblock is intra
inline void clear_intra_modes(const mb_context &c, int bx0, int by0) {
    int32_t *m = c.intra_modes + by0 * c.intra_stride + bx0;
    store_pair(m, -1);
    store_pair(m + c.intra_stride, -1);
}

inline motion_vector read_mvd(bit_reader &br) {
    motion_vector d;
    d.x = read_se(br);
    d.y = read_se(br);
    return d;
}

inline motion_vector add_mv(motion_vector a, motion_vector b) {
    return {wrap_add(a.x, b.x), wrap_add(a.y, b.y)};
}

inline bool same_mv(motion_vector a, motion_vector b) { return a.x == b.x && a.y == b.y; }

} // namespace zuldec
