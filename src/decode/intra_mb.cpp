// Intra macroblocks: four luma blocks with predicted modes, two chroma blocks
// sharing one mode, each predicted from smoothed neighbours.
#include "common/zero_fill.h"
#include "decode/intra_edges.h"
#include "decode/macroblock.h"
#include "decode/residual.h"
#include "decode/side_info.h"

namespace zuldec {

void decode_intra_mb(frame_context &f, bit_reader &br, int mbx, int mby, int qp, int slice_height) {
    picture &cur = *f.current;
    const dsp_table &dsp = *f.dsp;
    const int ls = cur.luma_stride, cs = cur.chroma_stride;
    record_intra(cur, mbx, mby);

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
        const int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
        const int mode = read_luma_mode(f, br, bx, by, slice_top[k >> 1]);
        uint32_t bits = luma_neighbour_bits(cur, bx, by, slice_top[k >> 1]);
        if (read_bit(br)) {
            read_coeffs_intra_luma(br, res + 64 * k);
            dsp.dequant_idct8x8(qp, res + 64 * k);
            bits |= intra_luma_coded;
        }
        modes |= uint32_t(mode) << (8 * k);
        flags |= bits << (8 * k);
    }
    dsp.intra_luma_mb(cur.y + (16 * mby) * ls + 16 * mbx, ls, res, modes, flags);

    uint32_t coded_mode = read_ue(br);
    // modes above 3 predict nothing; keep them out of the int range's sign
    int mode = coded_mode > 3 ? 4 : int(coded_mode);
    uint32_t chroma_flags = chroma_neighbour_bits(mbx, mby, slice_height);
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
