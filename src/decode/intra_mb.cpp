// Intra macroblocks: four luma blocks with predicted modes, two chroma blocks
// sharing one mode, each predicted from smoothed neighbours.
#include "common/zero_fill.h"
#include "decode/intra_edges.h"
#include "decode/macroblock.h"
#include "decode/residual.h"

namespace zuldec {

void decode_intra_mb(frame_context &f, bit_reader &br, int mbx, int mby, int qp, int slice_height) {
    picture &cur = *f.current;
    const dsp_table &dsp = *f.dsp;
    const int W8 = cur.W8;
    const int ls = cur.luma_stride, cs = cur.chroma_stride;
    for (int k = 0; k < 4; ++k) {
        int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
        record_at(cur, W8, bx, by) = {kind_intra, 0, 0};
        cur.block_ref[by * W8 + bx] = -1;
    }

    // modes, neighbours and residuals of the four luma blocks first, then one
    // call predicts and reconstructs them
    alignas(16) int16_t res[4 * 64];
    uint32_t modes = 0, flags = 0;
    // whether each block row of the macroblock is the first of its slice (one
    // division per macroblock: the lower row starts a slice only when the
    // upper one ends it)
    const int upper = (2 * mby) % slice_height;
    const bool slice_top[2] = {upper == 0, upper + 1 == slice_height};
    for (int k = 0; k < 4; ++k) {
        int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
        // the row above another slice's is not looked at (its slice may be
        // decoding on another thread)
        int p = 2;
        if (!slice_top[k >> 1]) {
            const int t = intra_mode_at(f, bx, by - 1), l = intra_mode_at(f, bx - 1, by);
            if (t >= 0 && l >= 0) p = t < l ? t : l;
        }
        int mode = p;
        if (!read_bit(br)) {
            int rem = int(read_bits(br, 2));
            mode = rem < p ? rem : rem + 1;
        }
        intra_mode_at(f, bx, by) = mode;
        const luma_neighbours n = intra_neighbour_flags(bx, by, W8, cur.H8, slice_top[k >> 1]);
        uint32_t bits = (n.top ? intra_luma_top : 0) | (n.top_right ? intra_luma_top_right : 0) |
                        (n.left ? intra_luma_left : 0) |
                        (n.bottom_left ? intra_luma_bottom_left : 0);
        if (read_bit(br)) {
            read_coeffs_intra_luma(br, res + 64 * k);
            dsp.dequant_idct8x8(qp, res + 64 * k);
            bits |= intra_luma_coded;
        }
        modes |= uint32_t(mode) << (8 * k);
        flags |= bits << (8 * k);
    }
    dsp.intra_luma_mb(cur.y + (16 * mby) * ls + 16 * mbx, ls, res, modes, flags);

    bool top = mby >= 1, left = mbx >= 1, top_left = mbx > 0 && mby > 0;
    if (mby % (slice_height / 2) == 0) top = top_left = false;
    uint32_t coded_mode = read_ue(br);
    // modes above 3 predict nothing; keep them out of the int range's sign
    int mode = coded_mode > 3 ? 4 : int(coded_mode);
    uint32_t chroma_flags = (top ? intra_chroma_top : 0) | (left ? intra_chroma_left : 0) |
                            (top_left ? intra_chroma_top_left : 0);
    // the luma residuals are done with: the chroma ones take their place
    if (read_bit(br)) {
        read_coeffs_chroma(br, res);
        dsp.dequant_idct8x8(qp, res);
        chroma_flags |= intra_chroma_coded_cr;
    }
    if (read_bit(br)) {
        read_coeffs_chroma(br, res + 64);
        dsp.dequant_idct8x8(qp, res + 64);
        chroma_flags |= intra_chroma_coded_cb;
    }
    const ptrdiff_t at = (8 * mby) * cs + 8 * mbx;
    dsp.intra_chroma_mb(cur.cr + at, cur.cb + at, cs, res, mode, chroma_flags);
}

} // namespace zuldec
