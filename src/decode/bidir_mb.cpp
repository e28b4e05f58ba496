// Direct-mode and skipped macroblocks of bidirectional slices: vectors derived
// from the co-located blocks of the newest reference, two predictions averaged.
#include <initializer_list>

#include "decode/macroblock.h"
#include "decode/motion.h"
#include "decode/residual.h"
#include "picture/picture_progress.h"

namespace zuldec {

namespace {

bool same_vectors(const direct_vectors (&dv)[4]) {
    for (int k = 1; k < 4; ++k)
        if (dv[k].f.x != dv[0].f.x || dv[k].f.y != dv[0].f.y || dv[k].g.x != dv[0].g.x ||
            dv[k].g.y != dv[0].g.y)
            return false;
    return true;
}

void decode_direct(decoder &d, bit_reader *br, int mbx, int mby, int qp) {
    const picture &fwd = *queue_picture_back(d.ref_queue, 1);
    const picture &bwd = *queue_picture_back(d.ref_queue, 0);
    picture &cur = *d.current_picture;
    const int W8 = d.W8;
    const int bx0 = 2 * mbx, by0 = 2 * mby;

    // the last column of an odd block count reads the first record of the next row
    if (bwd.progress) await_side_info(*bwd.progress, mby + 1);
    direct_vectors dv[4];
    for (int k = 0; k < 4; ++k)
        dv[k] = direct_from(vector_of(record_at(bwd, W8, bx0 + (k & 1), by0 + (k >> 1))));

    alignas(16) int16_t res[4][64];
    bool coded[4] = {false, false, false, false};
    for (int k = 0; k < 4; ++k) {
        int bx = bx0 + (k & 1), by = by0 + (k >> 1);
        intra_mode_at(d, bx, by) = -1;
        // the kind stays whatever the buffer held
        block_record &r = record_at(cur, W8, bx, by);
        r.mv_x = dv[k].g.x;
        r.mv_y = dv[k].g.y;
        cur.block_ref[by * W8 + bx] = 1;
        if (br) coded[k] = read_inter_residual(d, *br, qp, false, res[k]);
    }

    const int ls = cur.luma_stride;
    const mc_plane fy = reference_plane(fwd, plane_id::y), ky = reference_plane(bwd, plane_id::y);
    if (same_vectors(dv)) {
        mc_bipred_block(d.dsp, cur.y + (16 * mby) * ls + 16 * mbx, ls, fy, ky, 16 * mbx, 16 * mby,
                        dv[0].f, dv[0].g, 16);
    } else {
        for (int k = 0; k < 4; ++k) {
            const int bx = bx0 + (k & 1), by = by0 + (k >> 1);
            mc_bipred_block(d.dsp, cur.y + (8 * by) * ls + 8 * bx, ls, fy, ky, 8 * bx, 8 * by,
                            dv[k].f, dv[k].g, 8);
        }
    }
    for (int k = 0; k < 4; ++k) {
        const int bx = bx0 + (k & 1), by = by0 + (k >> 1);
        if (coded[k]) d.dsp.add_residual8(cur.y + (8 * by) * ls + 8 * bx, res[k], ls);
    }

    // chroma follows the lower-right block alone
    const motion_vector cf = chroma_vector(dv[3].f), cg = chroma_vector(dv[3].g);
    const int cs = cur.chroma_stride;
    const int offset = (8 * mby) * cs + 8 * mbx;
    const bool res_cr = br && read_inter_residual(d, *br, qp, true, res[0]);
    const bool res_cb = br && read_inter_residual(d, *br, qp, true, res[1]);
    mc_bipred_block_pair(d.dsp, cur.cr + offset, cur.cb + offset, cs,
                         reference_plane(fwd, plane_id::cr), reference_plane(fwd, plane_id::cb),
                         reference_plane(bwd, plane_id::cr), reference_plane(bwd, plane_id::cb),
                         8 * mbx, 8 * mby, cf, cg);
    if (res_cr) d.dsp.add_residual8(cur.cr + offset, res[0], cs);
    if (res_cb) d.dsp.add_residual8(cur.cb + offset, res[1], cs);
}

} // namespace

void decode_b_direct_mb(decoder &d, bit_reader &br, int mbx, int mby, int qp) {
    decode_direct(d, &br, mbx, mby, qp);
}

void decode_b_skip_mb(decoder &d, int mbx, int mby) { decode_direct(d, nullptr, mbx, mby, 0); }

} // namespace zuldec
