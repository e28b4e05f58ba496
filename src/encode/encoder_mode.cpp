/*
 * Chooses how one macroblock is sent by building each candidate's prediction, coding its residual
 * and comparing costs. decide_mb branches on the slice type; the inter deciders fill an mb_choice
 * per candidate and pass it on to be kept if cheaper, and intra is tried last in every slice type.
 * Vector prediction and search candidates read the side information of the current picture, so
 * blocks to the left and above must already be recorded there. try_halves writes trial vectors
 * into that shared state and puts the old ones back before it goes on. The winner's levels are
 * adjusted at the end to limit runs of one bits, while fallback_mb builds a choice without any
 * search.
 */
#include "encode/encoder_mode.h"

#include <cmath>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "common/int_math.h"
#include "decode/mv_predict.h"
#include "encode/encoder_intra.h"
#include "encode/encoder_transform.h"

namespace zuldec {

namespace {

// Passed to the motion compensation calls as their residual, so that they yield the bare
// prediction.
alignas(16) constexpr int16_t zero_residual[64] = {};

// Predictions of a candidate: 16x16 luma, 8x8 per chroma plane (first, second).
struct mb_prediction {
    // Luma block k starts at 8 * (k >> 1) * 16 + 8 * (k & 1), so block 3 starts at sample 136, row
    // 8 and column 8.
    alignas(16) uint8_t y[16 * 16];
    alignas(16) uint8_t c[2][64];
};

// Plane 0 is cr and plane 1 is cb. The order has to agree with env.src.c and with blocks 4 and 5,
// as the same index reaches all of them.
mc_plane chroma_plane(const picture &p, int k) {
    return reference_plane(p, k == 0 ? plane_id::cr : plane_id::cb);
}

// Residual coding of a motion-compensated candidate: levels per block, the
// decoder's reconstruction, distortion and bits.
void code_inter(const mb_env &env, const mb_prediction &pred, int header_bits, mb_choice &c) {
    const dsp_table &dsp = *env.dsp;
    int64_t ssd = 0;
    int bits = header_bits;
    for (int k = 0; k < 6; ++k) {
        const bool luma = k < 4;
        // Blocks 0 to 3 are the luma quarters in raster order, 4 and 5 the chroma planes. Block 2,
        // for example, starts 8 rows down at column 0.
        const uint8_t *src =
            luma ? env.src.y + 8 * (k >> 1) * env.src.y_stride + 8 * (k & 1) : env.src.c[k - 4];
        const int ss = luma ? env.src.y_stride : env.src.c_stride;
        const uint8_t *p = luma ? pred.y + 8 * (k >> 1) * 16 + 8 * (k & 1) : pred.c[k - 4];
        const int ps = luma ? 16 : 8;
        alignas(16) int16_t diff[64];
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) diff[8 * y + x] = int16_t(src[y * ss + x] - p[y * ps + x]);
        double ideal[64];
        forward_transform8x8(diff, ideal);
        // The levels are written straight into the candidate, so the winner needs no second
        // quantisation.
        const quant_result q =
            quantise8x8(ideal, env.qp, env.lambda, luma ? coeff_set::inter_luma : coeff_set::chroma,
                        c.levels[k]);
        c.coded[k] = q.coded;
        bits += q.bits;
        if (q.coded) {
            alignas(16) int16_t res[64];
            // The inverse transform works in place, so it gets a copy and c.levels keeps the
            // levels that will be sent.
            std::memcpy(res, c.levels[k], sizeof res);
            dsp.dequant_idct8x8(env.qp, res);
            uint8_t rec[64];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    rec[8 * y + x] = uint8_t(clip255(p[y * ps + x] + res[8 * y + x]));
            // Distortion is measured on the clipped reconstruction rather than taken from the
            // quantiser's estimate q.distortion.
            ssd += ssd8x8(src, ss, rec, 8);
        } else {
            // Without a residual the prediction is the reconstruction. q.bits was still added
            // above, since the coded flag is sent either way.
            ssd += ssd8x8(src, ss, p, ps);
        }
    }
    c.ssd = ssd;
    c.bits = bits;
    // With an ssd of 1000, lambda 10 and 50 bits the cost is 1500. Skipped candidates use the same
    // formula, so all costs compare directly.
    c.cost = double(ssd) + env.lambda * bits;
    c.bind();
}

// Distortion of a prediction sent without residual.
int64_t prediction_ssd(const mb_env &env, const mb_prediction &pred) {
    int64_t s = 0;
    for (int k = 0; k < 4; ++k)
        s += ssd8x8(env.src.y + 8 * (k >> 1) * env.src.y_stride + 8 * (k & 1), env.src.y_stride,
                    pred.y + 8 * (k >> 1) * 16 + 8 * (k & 1), 16);
    for (int k = 0; k < 2; ++k) s += ssd8x8(env.src.c[k], env.src.c_stride, pred.c[k], 8);
    return s;
}

// Fills both luma and chroma of a candidate with one reference. luma_mv[1] and type matter only
// when halves is true. Chroma is predicted as one 8x8 block per plane with cmv, even for two luma
// vectors, so the caller has to combine them first.
void predict_single(const mb_env &env, const picture &ref, motion_vector luma_mv[2], bool halves,
                    int type, motion_vector cmv, mb_prediction &pred) {
    const dsp_table &dsp = *env.dsp;
    const mc_plane ly = reference_plane(ref, plane_id::y);
    const int x = 16 * env.mbx, y = 16 * env.mby;
    if (!halves) {
        predict_luma(dsp, ly, x, y, 16, 16, luma_mv[0], pred.y, 16);
    } else if (type == mb_halves_16x8) {
        predict_luma(dsp, ly, x, y, 16, 8, luma_mv[0], pred.y, 16);
        // The lower half goes to row 8 of the 16-wide buffer, offset 128, and its picture position
        // moves down by the same 8 rows.
        predict_luma(dsp, ly, x, y + 8, 16, 8, luma_mv[1], pred.y + 8 * 16, 16);
    } else {
        predict_luma(dsp, ly, x, y, 8, 16, luma_mv[0], pred.y, 16);
        predict_luma(dsp, ly, x + 8, y, 8, 16, luma_mv[1], pred.y + 8, 16);
    }
    for (int k = 0; k < 2; ++k)
        mc_block8(dsp, pred.c[k], 8, chroma_plane(ref, k), 8 * env.mbx, 8 * env.mby, cmv,
                  zero_residual);
}

// Vectors of neighbouring blocks and of the co-located block as search
// starting points.
int gather_candidates(const mb_env &env, const picture *colocated, motion_vector *out) {
    // Writes at most four vectors, three neighbours and one co-located, and returns their number.
    // Callers append one more, which fits their arrays of six.
    const picture &cur = *env.cur;
    const int W8 = env.W8, bx = 2 * env.mbx, by = 2 * env.mby;
    int n = 0;
    auto add_cur = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= W8 || y >= env.H8) return;
        // A reference of -1 marks a block without a usable vector, which gives no candidate.
        if (cur.block_ref[y * W8 + x] == -1) return;
        out[n++] = vector_of(record_at(cur, W8, x, y));
    };
    // Left, above and above right, counted in 8x8 blocks from the macroblock's top left one. The
    // offset of 2 reaches past the macroblock's own two columns.
    add_cur(bx - 1, by);
    add_cur(bx, by - 1);
    add_cur(bx + 2, by - 1);
    if (colocated && bx < W8 && by < env.H8) {
        const block_record &r = record_at(*colocated, W8, bx, by);
        if (r.kind != kind_intra) out[n++] = vector_of(r);
    }
    return n;
}

// env.lambda weighs bits against squared error, but the search measures SATD, which is not
// squared, hence the square root. A lambda of 100 becomes 10 per bit.
me_params search_params(const mb_env &env, const mode_options &opt, int range) {
    me_params p;
    p.range = range;
    p.lambda = std::sqrt(env.lambda);
    p.coarse = opt.coarse_search;
    return p;
}

// dx and dy are luma sample offsets inside the macroblock. They move the source pointer and the
// picture position together, so the right 8x16 half is (8, 0).
me_block block_at(const mb_env &env, const mode_refs &refs, int dx, int dy, int w, int h) {
    me_block b;
    b.src = env.src.y + dy * env.src.y_stride + dx;
    b.src_stride = env.src.y_stride;
    b.src_low = refs.src_low;
    b.x = 16 * env.mbx + dx;
    b.y = 16 * env.mby + dy;
    b.w = w;
    b.h = h;
    return b;
}

// Side information of two blocks, saved so that a trial vector can be
// recorded for the second-half prediction and put back afterwards.
struct saved_blocks {
    block_record rec[2];
    int32_t ref[2];
    int bx[2], by[2];
};

// Both blocks are saved before either is overwritten, so s holds the state from before the trial.
void record_trial(picture &p, int W8, const int (&bx)[2], const int (&by)[2], block_kind kind,
                  motion_vector mv, saved_blocks &s) {
    for (int i = 0; i < 2; ++i) {
        s.bx[i] = bx[i];
        s.by[i] = by[i];
        s.rec[i] = record_at(p, W8, bx[i], by[i]);
        s.ref[i] = p.block_ref[by[i] * W8 + bx[i]];
    }
    for (int i = 0; i < 2; ++i) {
        record_at(p, W8, bx[i], by[i]) = {kind, mv.x, mv.y};
        p.block_ref[by[i] * W8 + bx[i]] = 0;
    }
}

// Undoes record_trial, putting back the vector record and the reference index of both blocks.
void restore(picture &p, int W8, const saved_blocks &s) {
    for (int i = 1; i >= 0; --i) {
        record_at(p, W8, s.bx[i], s.by[i]) = s.rec[i];
        p.block_ref[s.by[i] * W8 + s.bx[i]] = s.ref[i];
    }
}

// Two-vector candidate of type 1 (16x8) or 2 (8x16).
void try_halves(const mb_env &env, const mode_refs &refs, const mode_options &opt, int type,
                motion_vector pmv1, motion_vector mv16, int header_base, mb_choice &best) {
    picture &cur = *env.cur;
    const picture &ref = *refs.ref[0];
    // No low-resolution plane is given, since the coarse search is switched off below. The 16x16
    // vector is already a good start, so a short refinement is enough.
    me_reference mer{reference_plane(ref, plane_id::y), nullptr};
    me_params p = search_params(env, opt, 8);
    p.coarse = false;
    p.refine_steps = 8;
    const bool h16x8 = type == mb_halves_16x8;
    const int w = h16x8 ? 16 : 8, h = h16x8 ? 8 : 16;
    const motion_vector cands[1] = {mv16};
    const me_result r1 =
        motion_search(*env.dsp, mer, block_at(env, refs, 0, 0, w, h), pmv1, cands, 1, p);
    // the second half is predicted with the first one recorded
    const int bx0 = 2 * env.mbx, by0 = 2 * env.mby;
    saved_blocks saved;
    // The two 8x8 blocks of the first half: the upper pair for 16x8, the left pair for 8x16.
    const int tbx[2] = {bx0, h16x8 ? bx0 + 1 : bx0};
    const int tby[2] = {by0, h16x8 ? by0 : by0 + 1};
    record_trial(cur, env.W8, tbx, tby, h16x8 ? kind_inter_16x8 : kind_inter_8x16, r1.mv, saved);
    // The second half is named by its first block, the lower left one for 16x8 and the upper right
    // one for 8x16.
    const motion_vector pmv2 = h16x8
                                   ? mv_predict_part2(cur, env.W8, bx0, by0 + 1, env.slice_height)
                                   : mv_predict_part2(cur, env.W8, bx0 + 1, by0, env.slice_height);
    // Must come before the early return below. Otherwise the trial vectors would stay in the
    // picture and mislead the prediction of later blocks.
    restore(cur, env.W8, saved);
    const motion_vector cands2[2] = {mv16, r1.mv};
    const me_result r2 = motion_search(
        *env.dsp, mer, block_at(env, refs, h16x8 ? 0 : 8, h16x8 ? 8 : 0, w, h), pmv2, cands2, 2, p);
    if (r1.mv.x == r2.mv.x && r1.mv.y == r2.mv.y) return; // one vector does it cheaper
    motion_vector mvs[2] = {r1.mv, r2.mv};
    const motion_vector cmv = chroma_vector(r1.mv, r2.mv);
    mb_prediction pred;
    predict_single(env, ref, mvs, true, type, cmv, pred);
    mb_choice c;
    // Each half is coded against its own predictor, and the pmv2 used here depends on r1.mv.
    // Changing the first vector afterwards would invalidate the second difference.
    c.syntax = inter_mb(type, {wrap_sub(r1.mv.x, pmv1.x), wrap_sub(r1.mv.y, pmv1.y)},
                        {wrap_sub(r2.mv.x, pmv2.x), wrap_sub(r2.mv.y, pmv2.y)});
    c.cls = h16x8 ? mb_class::inter16x8 : mb_class::inter8x16;
    // The type costs 3 bits for 16x8 and 4 for 8x16, against 1 for a single vector, so two halves
    // have to earn back the longer code and the second vector.
    code_inter(env, pred,
               header_base + (h16x8 ? 3 : 4) + mvd_bits(r1.mv, pmv1) + mvd_bits(r2.mv, pmv2), c);
    // Compares without a have flag, so best must already hold a candidate. decide_predicted has
    // stored the skipped one by then.
    if (c.cost < best.cost) best = c;
}

// The first candidate is taken whatever best.cost holds, so best needs no initial value. On equal
// cost the earlier candidate stays.
void keep_if_better(mb_choice &best, const mb_choice &c, bool &have) {
    if (!have || c.cost < best.cost) {
        best = c;
        have = true;
    }
}

int search_range_for(const mode_options &opt) { return opt.search_range; }

// Tries skip, one vector and then two halves. The order matters, because the halves start from the
// one-vector result and need a filled best.
void decide_predicted(const mb_env &env, const mode_refs &refs, const mode_options &opt,
                      mb_choice &best, bool &have) {
    const picture &ref = *refs.ref[0];
    picture &cur = *env.cur;
    const int bx0 = 2 * env.mbx, by0 = 2 * env.mby;
    const mv_prediction mvp = mv_predict_16x16(cur, env.W8, bx0, by0, env.slice_height);
    const int header_base = 1 + env.qp_bits; // skip run 0 and the quantiser change

    // skipped: the skip vector, no residual
    {
        // Both entries are set, but with halves false only the first is read.
        motion_vector mv[2] = {mvp.skip, mvp.skip};
        mb_prediction pred;
        predict_single(env, ref, mv, false, mb_one_vector, chroma_vector(mvp.skip), pred);
        mb_choice c;
        c.syntax = skipped_mb();
        c.cls = mb_class::skip;
        c.ssd = prediction_ssd(env, pred);
        // A skipped macroblock is charged one bit, with no type code, quantiser change or coded
        // flags.
        c.bits = 1;
        c.cost = double(c.ssd) + env.lambda * c.bits;
        keep_if_better(best, c, have);
    }

    // one vector
    motion_vector cands[6];
    // Here the co-located vector comes unscaled from the reference itself. With the skip vector
    // added, at most five of the six entries are used.
    int n = gather_candidates(env, &ref, cands);
    cands[n++] = mvp.skip;
    me_reference mer{reference_plane(ref, plane_id::y), refs.low[0]};
    const me_result r =
        motion_search(*env.dsp, mer, block_at(env, refs, 0, 0, 16, 16), mvp.predicted, cands, n,
                      search_params(env, opt, search_range_for(opt)));
    {
        motion_vector mv[2] = {r.mv, r.mv};
        mb_prediction pred;
        predict_single(env, ref, mv, false, mb_one_vector, chroma_vector(r.mv), pred);
        mb_choice c;
        // The syntax carries the difference from the predicted vector, not the vector. wrap_sub
        // and the mvd_bits call below must use the same predictor as the search.
        c.syntax = inter_mb(mb_one_vector,
                            {wrap_sub(r.mv.x, mvp.predicted.x), wrap_sub(r.mv.y, mvp.predicted.y)});
        c.cls = mb_class::inter16x16;
        code_inter(env, pred, header_base + 1 + mvd_bits(r.mv, mvp.predicted), c);
        keep_if_better(best, c, have);
    }

    // two halves, where one vector leaves a noticeable error
    if (opt.partitions && r.error > 16 * 16) {
        // The limit of 256 is an average SATD of one per luma sample. Below it the two extra
        // searches are spared.
        try_halves(env, refs, opt, mb_halves_16x8, mvp.predicted, r.mv, header_base, best);
        try_halves(env, refs, opt, mb_halves_8x16, mvp.predicted, r.mv, header_base, best);
    }
}

void decide_bidirectional(const mb_env &env, const mode_refs &refs, const mode_options &opt,
                          mb_choice &best, bool &have) {
    // Direction 0 is the newest reference, used as backward, and direction 1 the one before it,
    // used as forward.
    const picture &bwd = *refs.ref[0], &fwd = *refs.ref[1];
    const dsp_table &dsp = *env.dsp;
    picture &cur = *env.cur;
    const int W8 = env.W8, bx0 = 2 * env.mbx, by0 = 2 * env.mby;
    const int header_base = 1 + env.qp_bits;

    // direct: halves of the co-located vectors of the newest reference
    {
        mb_prediction pred;
        motion_vector f[4], g[4];
        // Each luma quarter takes its own pair of vectors, derived from the block at the same
        // place in the backward reference, so nothing is searched and no vector is sent.
        for (int k = 0; k < 4; ++k) {
            const direct_vectors dv =
                direct_from(vector_of(record_at(bwd, W8, bx0 + (k & 1), by0 + (k >> 1))));
            f[k] = dv.f;
            g[k] = dv.g;
            bipred_block8(dsp, pred.y + 8 * (k >> 1) * 16 + 8 * (k & 1), 16,
                          reference_plane(fwd, plane_id::y), reference_plane(bwd, plane_id::y),
                          8 * (bx0 + (k & 1)), 8 * (by0 + (k >> 1)), f[k], g[k], zero_residual);
        }
        // Chroma follows the vectors of the last quarter, block 3, alone and not a mean of the
        // four.
        const motion_vector cf = chroma_vector(f[3]), cg = chroma_vector(g[3]);
        for (int k = 0; k < 2; ++k)
            bipred_block8(dsp, pred.c[k], 8, chroma_plane(fwd, k), chroma_plane(bwd, k),
                          8 * env.mbx, 8 * env.mby, cf, cg, zero_residual);
        // The one direct prediction serves two candidates, first without a residual and then with
        // one.
        mb_choice s;
        s.syntax = skipped_mb();
        s.cls = mb_class::direct_skip;
        s.ssd = prediction_ssd(env, pred);
        s.bits = 1;
        s.cost = double(s.ssd) + env.lambda * s.bits;
        keep_if_better(best, s, have);
        mb_choice c;
        c.syntax = direct_mb();
        c.cls = mb_class::direct;
        code_inter(env, pred, header_base + 1, c);
        keep_if_better(best, c, have);
    }

    // one vector from either reference
    const mv_prediction mvp = mv_predict_16x16(cur, W8, bx0, by0, env.slice_height);
    // Both directions are coded against the same predicted vector, computed once before the loop.
    for (int dir = 0; dir < 2; ++dir) {
        const picture &ref = *refs.ref[dir];
        motion_vector cands[6];
        // No co-located picture is passed, because its vector has to be scaled first and is added
        // below.
        int n = gather_candidates(env, nullptr, cands);
        // the co-located vector spans both references: its share towards each
        const block_record &c = record_at(bwd, W8, bx0, by0);
        if (c.kind != kind_intra) {
            // At position 0.25 the forward share is 0.25 and the backward one -0.75, so a
            // co-located component of 8 gives 2 and -6. The backward sign flips because that
            // reference lies on the other side in time.
            const double share = dir == 1 ? refs.position : refs.position - 1.0;
            cands[n++] = {int32_t(std::lround(c.mv_x * share)),
                          int32_t(std::lround(c.mv_y * share))};
        }
        me_reference mer{reference_plane(ref, plane_id::y), refs.low[dir]};
        const me_result r =
            motion_search(dsp, mer, block_at(env, refs, 0, 0, 16, 16), mvp.predicted, cands, n,
                          search_params(env, opt, search_range_for(opt)));
        motion_vector mv[2] = {r.mv, r.mv};
        mb_prediction pred;
        predict_single(env, ref, mv, false, mb_one_vector, chroma_vector(r.mv), pred);
        mb_choice cand;
        cand.syntax =
            bi_mb(dir, {wrap_sub(r.mv.x, mvp.predicted.x), wrap_sub(r.mv.y, mvp.predicted.y)});
        cand.cls = dir == 0 ? mb_class::backward : mb_class::forward;
        // Three bits beyond the base, against one for direct, so a searched vector has to win back
        // its longer header as well as its difference.
        code_inter(env, pred, header_base + 2 + 1 + mvd_bits(r.mv, mvp.predicted), cand);
        keep_if_better(best, cand, have);
    }
}

} // namespace

void decide_mb(const mb_env &env, const mode_refs &refs, const mode_options &opt, mb_choice &best) {
    bool have = false;
    // Slice types not named here, intra among them, leave have false, and the intra choice below
    // is then taken unconditionally.
    if (env.slice_type == coding_type::predicted || env.slice_type == coding_type::key_predicted)
        decide_predicted(env, refs, opt, best, have);
    else if (env.slice_type == coding_type::bidirectional)
        decide_bidirectional(env, refs, opt, best, have);

    // intra: type code 10 (predicted) or 110 (bidirectional) after the run
    const int intra_header = env.slice_type == coding_type::intra           ? env.qp_bits
                             : env.slice_type == coding_type::bidirectional ? 1 + 3 + env.qp_bits
                                                                            : 1 + 2 + env.qp_bits;
    mb_choice intra;
    decide_intra_mb(env, intra_header, intra);
    keep_if_better(best, intra, have);

    // keep long runs of one bits out of the block codes
    if (best.syntax.kind != mb_kind::skipped && env.scratch) {
        // Runs on the winner alone, after the decision. best.cost, best.ssd and best.bits keep
        // describing the levels as they were before this step.
        for (int k = 0; k < 6; ++k) {
            if (!best.coded[k]) continue;
            // Has to be the set the levels were quantised for, as the run length depends on that
            // set's codes.
            const coeff_set set = k >= 4                               ? coeff_set::chroma
                                  : best.syntax.kind == mb_kind::intra ? coeff_set::intra_luma
                                                                       : coeff_set::inter_luma;
            // The result is false when the block had to be emptied, which also clears its coded
            // flag.
            best.coded[k] = limit_one_runs(env.qp, set, best.levels[k], *env.scratch);
        }
    }
    best.bind();
}

void fallback_mb(const mb_env &env, mb_choice &out) {
    out = mb_choice{};
    if (env.slice_type != coding_type::intra) {
        out.syntax = skipped_mb();
        out.cls =
            env.slice_type == coding_type::bidirectional ? mb_class::direct_skip : mb_class::skip;
        // Inter slices need no modes or levels here, so the rest deals with intra slices.
        return;
    }
    out.cls = mb_class::intra;
    out.syntax.kind = mb_kind::intra;
    out.syntax.chroma_mode = 0;
    // Modes chosen so far in this macroblock. They are not in env.modes yet, but later blocks are
    // predicted from them.
    int decided[4];
    for (int k = 0; k < 4; ++k) {
        const int bx = 2 * env.mbx + (k & 1), by = 2 * env.mby + (k >> 1);
        auto mode_at = [&](int x, int y) {
            const int kx = x - 2 * env.mbx, ky = y - 2 * env.mby;
            // For k = 3 the block above is decided[1] and the left one decided[2]. Positions
            // outside the macroblock come from the map.
            if (kx >= 0 && kx < 2 && ky >= 0 && ky < 2 && 2 * ky + kx < k)
                return decided[2 * ky + kx];
            return env.modes->get(x, y);
        };
        // Mode 2 stands where a neighbour is missing (negative) or the block lies in the first row
        // of a slice. Otherwise the smaller neighbouring mode is predicted, so 0 and 1 give 0.
        int predicted = 2;
        if (by % env.slice_height != 0) {
            const int t = mode_at(bx, by - 1), l = mode_at(bx - 1, by);
            if (t >= 0 && l >= 0) predicted = t < l ? t : l;
        }
        // Samples above count only within the same slice. With a slice height of 4 block rows, row
        // 4 has no top neighbour (4 / 4 > 3 / 4) while row 5 has one.
        const bool top =
            by >= 1 && !(by > 0 && by / env.slice_height > (by - 1) / env.slice_height);
        const bool left = bx >= 1;
        int mode = predicted;
        // Takes the lowest usable mode that differs from the predicted one, and stays with the
        // predicted mode if there is none.
        for (int m = 0; m < 5; ++m) {
            if (m != predicted && luma_mode_usable(m, top, left)) {
                mode = m;
                break;
            }
        }
        decided[k] = mode;
        out.syntax.luma_modes[k] = mode;
    }
    out.bind();
}

} // namespace zuldec
