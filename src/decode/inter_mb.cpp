// Motion-compensated macroblocks with their own vector information, and
// skipped macroblocks of predicted slices.
#include <cstring>

#include "decode/macroblock.h"
#include "decode/mb_context.h"
#include "decode/motion.h"
#include "decode/mv_predict.h"
#include "decode/residual.h"

namespace zuldec {

namespace {

// both blocks of one block row of the macroblock, from record index i
void record_row(block_record *info, int32_t *refs, int i, block_kind kind, motion_vector mv,
                int32_t selector) {
    // field by field: a pair built on the stack and copied is read back
    // before its stores reach the cache
    info[i] = {kind, mv.x, mv.y};
    info[i + 1] = {kind, mv.x, mv.y};
    store_pair(refs + i, selector);
}

// both blocks of one block column of the macroblock, from record index i
void record_column(block_record *info, int32_t *refs, int W8, int i, block_kind kind,
                   motion_vector mv, int32_t selector) {
    info[i] = {kind, mv.x, mv.y};
    info[i + W8] = {kind, mv.x, mv.y};
    refs[i] = selector;
    refs[i + W8] = selector;
}

// no block of an inter macroblock is intra
void clear_intra_modes(const mb_context &c, int bx0, int by0) {
    int32_t *m = c.intra_modes + by0 * c.intra_stride + bx0;
    store_pair(m, -1);
    store_pair(m + c.intra_stride, -1);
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

// Both chroma blocks of the macroblock predicted with one vector, residuals
// added where coded.
inline void chroma_mc(const mb_context &c, const reference_planes &ref, int mbx, int mby,
                      motion_vector mv, const int16_t *res_cr, const int16_t *res_cb) {
    const picture &cur = *c.cur;
    const int cs = c.chroma_stride;
    const int offset = (8 * mby) * cs + 8 * mbx;
    mc_put_block_pair(*c.dsp, cur.cr + offset, cur.cb + offset, cs, ref.cr, ref.cb, 8 * mbx,
                      8 * mby, mv);
    if (res_cr) c.dsp->add_residual8(cur.cr + offset, res_cr, cs);
    if (res_cb) c.dsp->add_residual8(cur.cb + offset, res_cb, cs);
}

// Two halves of two blocks each, the second half's vector difference read
// before its first residual. Returns the second vector.
motion_vector decode_halves(const mb_context &c, bit_reader &br, int mbx, int mby, int qp,
                            mb_type type, int selector, const reference_planes &ref,
                            motion_vector mv1) {
    const dsp_table &dsp = *c.dsp;
    const picture &cur = *c.cur;
    const int W8 = c.W8, ls = c.luma_stride;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const int i0 = by0 * W8 + bx0;
    motion_vector mv = mv1, mv2 = mv1;
    alignas(16) int16_t res[64];
    for (int k = 0; k < 4; ++k) {
        const bool columns = type == mb_halves_8x16;
        const int bx = columns ? bx0 + (k >> 1) : bx0 + (k & 1);
        const int by = columns ? by0 + (k & 1) : by0 + (k >> 1);
        if (k == 2) {
            const motion_vector d2 = read_mvd(br);
            if (type == mb_halves_16x8) {
                mv2 = add_mv(mv_predict_part2(c.info, c.refs, W8, bx0, by0 + 1, c.lower_top), d2);
                record_row(c.info, c.refs, i0 + W8, kind_inter_16x8, mv2, selector);
            } else {
                mv2 = add_mv(mv_predict_part2(c.info, c.refs, W8, bx0 + 1, by0, c.top), d2);
                record_column(c.info, c.refs, W8, i0 + 1, kind_inter_8x16, mv2, selector);
            }
            mv = mv2;
        }
        const bool has_res = read_inter_residual(dsp, br, qp, false, res);
        uint8_t *dst = cur.y + (8 * by) * ls + 8 * bx;
        mc_put_block(dsp, dst, ls, ref.y, 8 * bx, 8 * by, mv, 8);
        if (has_res) dsp.add_residual8(dst, res, ls);
    }
    return mv2;
}

} // namespace

void decode_inter_mb(const mb_context &c, bit_reader &br, int mbx, int mby, int qp, mb_type type,
                     int selector) {
    // the slice decoder made sure the reference exists
    if (!c.ref_picture[selector]) return;
    const reference_planes &ref = c.ref[selector];
    const dsp_table &dsp = *c.dsp;
    const int W8 = c.W8, ls = c.luma_stride;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const int i0 = by0 * W8 + bx0;

    // the predicted-vector types take the prediction as it is
    motion_vector d1{0, 0};
    if (has_vector_difference(type)) d1 = read_mvd(br);
    const motion_vector mv1 =
        add_mv(mv_predict_16x16(c.info, c.refs, W8, bx0, by0, c.top).predicted, d1);
    clear_intra_modes(c, bx0, by0);

    alignas(16) int16_t res[4][64];
    motion_vector cmv;
    if (has_halves(type)) {
        // the first half is recorded before the second is predicted
        if (type == mb_halves_16x8)
            record_row(c.info, c.refs, i0, kind_inter_16x8, mv1, selector);
        else
            record_column(c.info, c.refs, W8, i0, kind_inter_8x16, mv1, selector);
        const motion_vector mv2 = decode_halves(c, br, mbx, mby, qp, type, selector, ref, mv1);
        cmv = chroma_vector(mv1, mv2);
    } else {
        // one vector for the whole macroblock; the predicted-vector types record nothing
        if (type == mb_one_vector) {
            record_row(c.info, c.refs, i0, kind_inter, mv1, selector);
            record_row(c.info, c.refs, i0 + W8, kind_inter, mv1, selector);
        }
        uint8_t *const y0 = c.cur->y + (8 * by0) * ls + 8 * bx0;
        // No residual at all, the common case: the six coded-block flags (four
        // luma, two chroma) are the next six bits, all 0.
        const int cs = c.chroma_stride, offset = (8 * mby) * cs + 8 * mbx;
        const mb_target dst{y0, c.cur->cr + offset, c.cur->cb + offset, ls, cs};
        cmv = type == mb_one_vector ? chroma_vector(mv1) : chroma_vector_predicted(mv1);
        refill(br);
        if (peek(br, 6) == 0) {
            consume(br, 6);
            mc_put_macroblock(dsp, dst, ref, mbx, mby, mv1, cmv);
            return;
        }
        // The whole prediction first: its reference reads are under way while
        // the residuals are decoded, in their bit order (four luma blocks,
        // both chroma blocks), each added where it is read.
        mc_put_macroblock(dsp, dst, ref, mbx, mby, mv1, cmv);
        for (int k = 0; k < 6; ++k) {
            if (!read_inter_residual(dsp, br, qp, k >= 4, res[0])) continue;
            if (k < 4)
                dsp.add_residual8(y0 + (8 * (k >> 1)) * ls + 8 * (k & 1), res[0], ls);
            else
                dsp.add_residual8(k == 4 ? dst.cr : dst.cb, res[0], cs);
        }
        return;
    }

    const bool coded_cr = read_inter_residual(dsp, br, qp, true, res[0]);
    const bool coded_cb = read_inter_residual(dsp, br, qp, true, res[1]);
    chroma_mc(c, ref, mbx, mby, cmv, coded_cr ? res[0] : nullptr, coded_cb ? res[1] : nullptr);
}

void decode_p_skip_mb(const mb_context &c, int mbx, int mby) {
    if (!c.ref_picture[0]) return;
    const reference_planes &ref = c.ref[0];
    const int W8 = c.W8, ls = c.luma_stride;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const int i0 = by0 * W8 + bx0;
    const motion_vector v = mv_predict_skip(c.info, c.refs, W8, bx0, by0, c.top);
    record_row(c.info, c.refs, i0, kind_skip, v, 0);
    record_row(c.info, c.refs, i0 + W8, kind_skip, v, 0);
    clear_intra_modes(c, bx0, by0);
    const int cs = c.chroma_stride, offset = (8 * mby) * cs + 8 * mbx;
    mc_put_macroblock(
        *c.dsp,
        {c.cur->y + (16 * mby) * ls + 16 * mbx, c.cur->cr + offset, c.cur->cb + offset, ls, cs},
        ref, mbx, mby, v, chroma_vector(v));
}

void decode_p_skip_mb(frame_context &f, int mbx, int mby, int selector) {
    mb_context c =
        make_mb_context(f, selector < 0 ? coding_type::key_predicted : coding_type::predicted);
    set_mb_row(c, mby);
    decode_p_skip_mb(c, mbx, mby);
}

} // namespace zuldec
