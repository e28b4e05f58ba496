// Direct-mode and skipped macroblocks of bidirectional slices: vectors derived
// from the co-located blocks of the newest reference, two predictions averaged.
#include <cstring>
#include <initializer_list>

#include "decode/macroblock.h"
#include "decode/motion.h"
#include "decode/residual.h"

namespace zuldec {

namespace {

void decode_direct(decoder &d, bit_reader *br, int mbx, int mby, int qp) {
    const picture &fwd = *queue_picture_back(d.ref_queue, 1);
    const picture &bwd = *queue_picture_back(d.ref_queue, 0);
    picture &cur = *d.current_picture;
    const int W8 = d.W8;
    const int bx0 = 2 * mbx, by0 = 2 * mby;

    direct_vectors dv[4];
    for (int k = 0; k < 4; ++k)
        dv[k] = direct_from(vector_of(record_at(bwd, W8, bx0 + (k & 1), by0 + (k >> 1))));

    alignas(16) int16_t res[64] = {};
    const mc_plane fy = reference_plane(fwd, plane_id::y), ky = reference_plane(bwd, plane_id::y);
    for (int k = 0; k < 4; ++k) {
        int bx = bx0 + (k & 1), by = by0 + (k >> 1);
        intra_mode_at(d, bx, by) = -1;
        // the kind stays whatever the buffer held
        block_record &r = record_at(cur, W8, bx, by);
        r.mv_x = dv[k].g.x;
        r.mv_y = dv[k].g.y;
        cur.block_ref[by * W8 + bx] = 1;
        if (br) {
            if (read_bit(*br)) {
                read_coeffs_inter_luma(*br, res);
                d.dsp.dequant_idct8x8(qp, res);
            } else {
                std::memset(res, 0, sizeof res);
            }
        }
        bipred_block8(d.dsp, cur.y + (8 * by) * cur.luma_stride + 8 * bx, cur.luma_stride, fy, ky,
                      8 * bx, 8 * by, dv[k].f, dv[k].g, res);
    }

    // chroma follows the lower-right block alone
    const motion_vector cf = chroma_vector(dv[3].f), cg = chroma_vector(dv[3].g);
    const int cs = cur.chroma_stride;
    for (plane_id which : {plane_id::cr, plane_id::cb}) {
        if (br) {
            if (read_bit(*br)) {
                read_coeffs_chroma(*br, res);
                d.dsp.dequant_idct8x8(qp, res);
            } else {
                std::memset(res, 0, sizeof res);
            }
        }
        uint8_t *plane = which == plane_id::cr ? cur.cr : cur.cb;
        bipred_block8(d.dsp, plane + (8 * mby) * cs + 8 * mbx, cs, reference_plane(fwd, which),
                      reference_plane(bwd, which), 8 * mbx, 8 * mby, cf, cg, res);
    }
}

} // namespace

void decode_b_direct_mb(decoder &d, bit_reader &br, int mbx, int mby, int qp) {
    decode_direct(d, &br, mbx, mby, qp);
}

void decode_b_skip_mb(decoder &d, int mbx, int mby) { decode_direct(d, nullptr, mbx, mby, 0); }

} // namespace zuldec
