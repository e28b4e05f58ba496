// What the macroblocks of a slice record in the side arrays for later
// macroblocks, later pictures and the deblocking filter: shared by the decoder
// that reconstructs as it reads and the one that reads first.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "decode/intra_edges.h"
#include "decode/macroblock.h"
#include "decode/mb_context.h"
#include "dsp/dsp_table.h"
#include "picture/picture_progress.h"

namespace zuldec {

// both blocks of one block row of the macroblock, from record index i
inline void record_row(block_record *info, int32_t *refs, int i, block_kind kind, motion_vector mv,
                       int32_t selector) {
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

// The blocks of an intra macroblock.
inline void record_intra(picture &cur, int mbx, int mby) {
    const int W8 = cur.W8;
    for (int k = 0; k < 4; ++k) {
        const int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
        record_at(cur, W8, bx, by) = {kind_intra, 0, 0};
        cur.block_ref[by * W8 + bx] = -1;
    }
}

// The mode of luma block (bx, by) of an intra macroblock, read and kept in the
// intra-mode map: predicted from the blocks above and to the left, 2 where one
// of them is missing or the block row starts a slice (the row above another
// slice's is not looked at: its slice may be decoding on another thread).
inline int read_luma_mode(frame_context &f, bit_reader &br, int bx, int by, bool slice_top) {
    int p = 2;
    if (!slice_top) {
        const int t = intra_mode_at(f, bx, by - 1), l = intra_mode_at(f, bx - 1, by);
        if (t >= 0 && l >= 0) p = t < l ? t : l;
    }
    int mode = p;
    if (!read_bit(br)) {
        const int rem = int(read_bits(br, 2));
        mode = rem < p ? rem : rem + 1;
    }
    intra_mode_at(f, bx, by) = mode;
    return mode;
}

// The neighbours luma block (bx, by) predicts from, as intra_luma_mb takes them.
inline uint32_t luma_neighbour_bits(const picture &cur, int bx, int by, bool slice_top) {
    const luma_neighbours n = intra_neighbour_flags(bx, by, cur.W8, cur.H8, slice_top);
    return (n.top ? intra_luma_top : 0) | (n.top_right ? intra_luma_top_right : 0) |
           (n.left ? intra_luma_left : 0) | (n.bottom_left ? intra_luma_bottom_left : 0);
}

// The neighbours the chroma blocks of intra macroblock (mbx, mby) predict
// from, as intra_chroma_mb takes them.
inline uint32_t chroma_neighbour_bits(int mbx, int mby, int slice_height) {
    bool top = mby >= 1, top_left = mbx > 0 && mby > 0;
    if (mby % (slice_height / 2) == 0) top = top_left = false;
    return (top ? intra_chroma_top : 0) | (mbx >= 1 ? intra_chroma_left : 0) |
           (top_left ? intra_chroma_top_left : 0);
}

// The vectors of a direct or skipped macroblock of a bidirectional slice, from
// the co-located blocks of the newest reference (c.ref_picture[0], which must
// exist), recorded for later macroblocks (the kinds stay whatever the buffer
// held); true when all four blocks have the same.
inline bool direct_mb_vectors(const mb_context &c, int mbx, int mby, direct_vectors (&dv)[4]) {
    const int W8 = c.W8;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const int i0 = by0 * W8 + bx0;
    // the last column of an odd block count reads the first record of the next row
    if (c.ref_progress[0]) await_side_info(*c.ref_progress[0], mby + 1);
    const block_record *col = c.ref_picture[0]->block_info + i0;
    const motion_vector cv[4] = {vector_of(col[0]), vector_of(col[1]), vector_of(col[W8]),
                                 vector_of(col[W8 + 1])};
    // equal co-located vectors give equal direct vectors, and back
    const bool one_vector = same_mv(cv[0], cv[1]) && same_mv(cv[0], cv[2]) && same_mv(cv[0], cv[3]);
    dv[3] = direct_from(cv[3]);
    if (one_vector) {
        dv[0] = dv[1] = dv[2] = dv[3];
    } else {
        for (int b = 0; b < 3; ++b) dv[b] = direct_from(cv[b]);
    }
    block_record *r = c.info + i0;
    const int at[4] = {0, 1, W8, W8 + 1};
    for (int b = 0; b < 4; ++b) {
        r[at[b]].mv_x = dv[b].g.x;
        r[at[b]].mv_y = dv[b].g.y;
    }
    store_pair(c.refs + i0, 1);
    store_pair(c.refs + i0 + W8, 1);
    clear_intra_modes(c, bx0, by0);
    return one_vector;
}

} // namespace zuldec
