// Direct-mode and skipped macroblocks of bidirectional slices: vectors derived
// from the co-located blocks of the newest reference, two predictions averaged.
#include "decode/macroblock.h"
#include "decode/mb_context.h"
#include "decode/motion.h"
#include "decode/residual.h"
#include "decode/side_info.h"
#include "picture/picture_progress.h"

namespace zuldec {

namespace {

// Coded: a direct macroblock with its residuals; otherwise a skipped one (br is null)
template <bool Coded>
void decode_direct(const mb_context &c, bit_reader *br, int mbx, int mby, int qp) {
    // the slice decoder made sure both references exist
    if (!c.ref_picture[0] || !c.ref_picture[1]) return;
    const reference_planes &f = c.ref[1], &k = c.ref[0];
    const dsp_table &dsp = *c.dsp;
    const picture &cur = *c.cur;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    direct_vectors dv[4];
    const bool one_vector = direct_mb_vectors(c, mbx, mby, dv);

    const int ls = c.luma_stride, cs = c.chroma_stride;
    uint8_t *const y0 = cur.y + (16 * mby) * ls + 16 * mbx;
    const int offset = (8 * mby) * cs + 8 * mbx;
    // chroma follows the lower-right block alone
    const motion_vector cf = chroma_vector(dv[3].f), cg = chroma_vector(dv[3].g);
    // The whole prediction first: its reference reads are under way while the
    // residuals are decoded.
    if (one_vector) {
        mc_bipred_macroblock(dsp, {y0, cur.cr + offset, cur.cb + offset, ls, cs}, f, k, mbx, mby,
                             dv[0].f, dv[0].g, cf, cg);
    } else {
        for (int b = 0; b < 4; ++b) {
            const int bx = bx0 + (b & 1), by = by0 + (b >> 1);
            mc_bipred_block(dsp, y0 + (8 * (b >> 1)) * ls + 8 * (b & 1), ls, f.y, k.y, 8 * bx,
                            8 * by, dv[b].f, dv[b].g, 8);
        }
        mc_bipred_block_pair(dsp, cur.cr + offset, cur.cb + offset, cs, f.cr, f.cb, k.cr, k.cb,
                             8 * mbx, 8 * mby, cf, cg);
    }
    if constexpr (Coded) {
        // in their bit order: four luma blocks, then both chroma blocks, each
        // added where it is read
        alignas(16) int16_t res[64];
        for (int b = 0; b < 6; ++b) {
            if (!read_inter_residual(dsp, *br, qp, b >= 4, res)) continue;
            if (b < 4)
                dsp.add_residual8(y0 + (8 * (b >> 1)) * ls + 8 * (b & 1), res, ls);
            else
                dsp.add_residual8(b == 4 ? cur.cr + offset : cur.cb + offset, res, cs);
        }
    }
}

} // namespace

void decode_b_direct_mb(const mb_context &c, bit_reader &br, int mbx, int mby, int qp) {
    decode_direct<true>(c, &br, mbx, mby, qp);
}

void decode_b_skip_mb(const mb_context &c, int mbx, int mby) {
    decode_direct<false>(c, nullptr, mbx, mby, 0);
}

void decode_b_skip_mb(frame_context &f, int mbx, int mby) {
    mb_context c = make_mb_context(f, coding_type::bidirectional);
    set_mb_row(c, mby);
    decode_b_skip_mb(c, mbx, mby);
}

} // namespace zuldec
