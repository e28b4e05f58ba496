// Motion-compensated macroblocks with their own vector information, and
// skipped macroblocks of predicted slices.
#include <cstring>

#include "decode/macroblock.h"
#include "decode/motion.h"
#include "decode/mv_predict.h"
#include "decode/residual.h"

namespace zuldec {

namespace {

// selector 0.. counts back from the newest reference; a negative one asks for
// the newest key picture
const picture *select_reference(const decoder &d, int selector) {
    if (selector < 0) return newest_key_picture(d.ref_queue);
    return queue_picture_back(d.ref_queue, selector);
}

void record_block(picture &p, int W8, int bx, int by, block_kind kind, motion_vector mv,
                  int32_t selector) {
    record_at(p, W8, bx, by) = {kind, mv.x, mv.y};
    p.block_ref[by * W8 + bx] = selector;
}

motion_vector read_mvd(bit_reader &br) {
    motion_vector d;
    d.x = read_se(br);
    d.y = read_se(br);
    return d;
}

motion_vector add_mv(motion_vector a, motion_vector b) {
    return {wrap_add(a.x, b.x), wrap_add(a.y, b.y)};
}

// the reference's three planes, looked up once per macroblock
struct reference_planes {
    mc_plane y, cr, cb;
};

reference_planes planes_of(const picture &ref) {
    return {reference_plane(ref, plane_id::y), reference_plane(ref, plane_id::cr),
            reference_plane(ref, plane_id::cb)};
}

uint8_t *luma_block(picture &cur, int bx, int by) {
    return cur.y + (8 * by) * cur.luma_stride + 8 * bx;
}

// Both chroma blocks of the macroblock predicted with one vector, residuals
// added where coded.
void chroma_mc(decoder &d, const reference_planes &ref, int mbx, int mby, motion_vector mv,
               const int16_t *res_cr, const int16_t *res_cb) {
    picture &cur = *d.current_picture;
    const int cs = cur.chroma_stride;
    const int offset = (8 * mby) * cs + 8 * mbx;
    mc_put_block_pair(d.dsp, cur.cr + offset, cur.cb + offset, cs, ref.cr, ref.cb, 8 * mbx, 8 * mby,
                      mv);
    if (res_cr) d.dsp.add_residual8(cur.cr + offset, res_cr, cs);
    if (res_cb) d.dsp.add_residual8(cur.cb + offset, res_cb, cs);
}

} // namespace

void decode_inter_mb(decoder &d, bit_reader &br, int mbx, int mby, int qp, int type, int selector) {
    const picture *ref_picture = select_reference(d, selector);
    // the slice decoder made sure the reference exists
    if (!ref_picture) return;
    const reference_planes ref = planes_of(*ref_picture);
    if (selector < 0) selector = 0;
    picture &cur = *d.current_picture;
    const int W8 = d.W8;
    const int sh = d.slice_height;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const bool coded_vector = type == 0 || type == 1 || type == 2;
    const bool halves = type == 1 || type == 2;

    motion_vector d1{0, 0};
    if (coded_vector) d1 = read_mvd(br);
    motion_vector mv1 = add_mv(mv_predict_16x16(cur, W8, bx0, by0, sh).predicted, d1);
    if (type == 0) {
        for (int k = 0; k < 4; ++k)
            record_block(cur, W8, bx0 + (k & 1), by0 + (k >> 1), kind_inter, mv1, selector);
    } else if (type == 1) {
        record_block(cur, W8, bx0, by0, kind_inter_16x8, mv1, selector);
        record_block(cur, W8, bx0 + 1, by0, kind_inter_16x8, mv1, selector);
    } else if (type == 2) {
        record_block(cur, W8, bx0, by0, kind_inter_8x16, mv1, selector);
        record_block(cur, W8, bx0, by0 + 1, kind_inter_8x16, mv1, selector);
    }
    // types 3 and 5 record nothing

    alignas(16) int16_t res[4][64];
    bool coded[4];
    picture &pic = cur;
    if (!halves) {
        // one vector for the whole macroblock
        for (int k = 0; k < 4; ++k) {
            intra_mode_at(d, bx0 + (k & 1), by0 + (k >> 1)) = -1;
            coded[k] = read_inter_residual(d, br, qp, false, res[k]);
        }
        mc_put_block(d.dsp, luma_block(pic, bx0, by0), pic.luma_stride, ref.y, 16 * mbx, 16 * mby,
                     mv1, 16);
        for (int k = 0; k < 4; ++k)
            if (coded[k])
                d.dsp.add_residual8(luma_block(pic, bx0 + (k & 1), by0 + (k >> 1)), res[k],
                                    pic.luma_stride);
    }
    motion_vector mv2 = mv1;
    if (halves) {
        motion_vector mv = mv1;
        for (int k = 0; k < 4; ++k) {
            int bx = type == 2 ? bx0 + (k >> 1) : bx0 + (k & 1);
            int by = type == 2 ? by0 + (k & 1) : by0 + (k >> 1);
            intra_mode_at(d, bx, by) = -1;
            if (k == 2) {
                motion_vector d2 = read_mvd(br);
                if (type == 1) {
                    mv2 = add_mv(mv_predict_part2(cur, W8, bx0, by0 + 1, sh), d2);
                    record_block(cur, W8, bx0, by0 + 1, kind_inter_16x8, mv2, selector);
                    record_block(cur, W8, bx0 + 1, by0 + 1, kind_inter_16x8, mv2, selector);
                } else {
                    mv2 = add_mv(mv_predict_part2(cur, W8, bx0 + 1, by0, sh), d2);
                    record_block(cur, W8, bx0 + 1, by0, kind_inter_8x16, mv2, selector);
                    record_block(cur, W8, bx0 + 1, by0 + 1, kind_inter_8x16, mv2, selector);
                }
                mv = mv2;
            }
            const bool has_res = read_inter_residual(d, br, qp, false, res[0]);
            uint8_t *dst = luma_block(pic, bx, by);
            mc_put_block(d.dsp, dst, pic.luma_stride, ref.y, 8 * bx, 8 * by, mv, 8);
            if (has_res) d.dsp.add_residual8(dst, res[0], pic.luma_stride);
        }
    }

    const motion_vector cmv = halves      ? chroma_vector(mv1, mv2)
                              : type == 0 ? chroma_vector(mv1)
                                          : chroma_vector_predicted(mv1);
    const bool coded_cr = read_inter_residual(d, br, qp, true, res[0]);
    const bool coded_cb = read_inter_residual(d, br, qp, true, res[1]);
    chroma_mc(d, ref, mbx, mby, cmv, coded_cr ? res[0] : nullptr, coded_cb ? res[1] : nullptr);
}

void decode_p_skip_mb(decoder &d, int mbx, int mby, int selector) {
    const picture *ref_picture = select_reference(d, selector);
    if (!ref_picture) return;
    const reference_planes ref = planes_of(*ref_picture);
    picture &cur = *d.current_picture;
    const int W8 = d.W8;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    motion_vector v = mv_predict_16x16(cur, W8, bx0, by0, d.slice_height).skip;
    for (int k = 0; k < 4; ++k)
        record_block(cur, W8, bx0 + (k & 1), by0 + (k >> 1), kind_skip, v, 0);
    for (int k = 0; k < 4; ++k) intra_mode_at(d, bx0 + (k & 1), by0 + (k >> 1)) = -1;
    mc_put_block(d.dsp, luma_block(cur, bx0, by0), cur.luma_stride, ref.y, 16 * mbx, 16 * mby, v,
                 16);
    chroma_mc(d, ref, mbx, mby, chroma_vector(v), nullptr, nullptr);
}

} // namespace zuldec
