// Direct-mode and skipped macroblocks of bidirectional slices: vectors derived
// from the co-located blocks of the newest reference, two predictions averaged.
#include "decode/macroblock.h"
#include "decode/mb_context.h"
#include "decode/motion.h"
#include "decode/residual.h"
#include "picture/picture_progress.h"

namespace zuldec {

namespace {

bool same(motion_vector a, motion_vector b) { return a.x == b.x && a.y == b.y; }

// Coded: a direct macroblock with its residuals; otherwise a skipped one (br is null)
template <bool Coded>
void decode_direct(const mb_context &c, bit_reader *br, int mbx, int mby, int qp) {
    // the slice decoder made sure both references exist
    if (!c.ref_picture[0] || !c.ref_picture[1]) return;
    const picture &bwd = *c.ref_picture[0];
    const picture_progress *bwd_progress = c.ref_progress[0];
    const reference_planes &f = c.ref[1], &k = c.ref[0];
    const dsp_table &dsp = *c.dsp;
    const picture &cur = *c.cur;
    const int W8 = c.W8;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const int i0 = by0 * W8 + bx0;

    // the last column of an odd block count reads the first record of the next row
    if (bwd_progress) await_side_info(*bwd_progress, mby + 1);
    const block_record *col = bwd.block_info + i0;
    const motion_vector cv[4] = {vector_of(col[0]), vector_of(col[1]), vector_of(col[W8]),
                                 vector_of(col[W8 + 1])};
    // equal co-located vectors give equal direct vectors, and back
    const bool one_vector = same(cv[0], cv[1]) && same(cv[0], cv[2]) && same(cv[0], cv[3]);
    direct_vectors dv[4];
    dv[3] = direct_from(cv[3]);
    if (one_vector) {
        dv[0] = dv[1] = dv[2] = dv[3];
    } else {
        for (int b = 0; b < 3; ++b) dv[b] = direct_from(cv[b]);
    }

    // the kinds stay whatever the buffer held
    block_record *rec = c.info + i0;
    const int at[4] = {0, 1, W8, W8 + 1};
    for (int b = 0; b < 4; ++b) {
        rec[at[b]].mv_x = dv[b].g.x;
        rec[at[b]].mv_y = dv[b].g.y;
    }
    store_pair(c.refs + i0, 1);
    store_pair(c.refs + i0 + W8, 1);
    int32_t *modes = c.intra_modes + by0 * c.intra_stride + bx0;
    store_pair(modes, -1);
    store_pair(modes + c.intra_stride, -1);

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
