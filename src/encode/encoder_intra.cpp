/*
 * Chooses the intra modes of a macroblock by trial: promising modes are predicted, transformed,
 * quantised and reconstructed, and the lowest distortion + lambda * bits wins. decide_intra_mb
 * takes the four luma blocks in raster order and writes each winner into the current picture,
 * because the edges of the next block are read from there, then tries chroma modes on both planes
 * together. code_block does the coding trial for luma and chroma alike, and the usable-mode tests
 * keep out modes whose neighbours are not available.
 */
#include "encode/encoder_intra.h"

#include <cmath>
#include <cstring>

#include "bitstream/bit_writer.h"
#include "common/int_math.h"
#include "decode/intra_edges.h"
#include "encode/encoder_transform.h"

namespace zuldec {

namespace {

struct block_try {
    alignas(16) int16_t levels[64];
    uint8_t rec[64];
    quant_result q;
    int64_t ssd = 0;
};

// Residual of one 8x8 block against a prediction, quantised, and the
// decoder's reconstruction of it.
void code_block(const mb_env &env, const uint8_t *src, int sstride, const int16_t *pred,
                coeff_set set, block_try &t) {
    const dsp_table &dsp = *env.dsp;
    const int qp = env.qp;
    alignas(16) int16_t diff[64];
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            diff[8 * y + x] = int16_t(src[y * sstride + x] - pred[8 * y + x]);
    double ideal[64];
    forward_transform8x8(diff, ideal);
    t.q = quantise8x8(ideal, qp, env.lambda, set, t.levels);
    alignas(16) int16_t res[64];
    if (t.q.coded) {
        // dequant_idct8x8 works in place, so it gets a copy and t.levels stays intact for the
        // writer.
        std::memcpy(res, t.levels, sizeof res);
        dsp.dequant_idct8x8(qp, res);
    } else {
        std::memset(res, 0, sizeof res);
    }
    for (int i = 0; i < 64; ++i) t.rec[i] = uint8_t(clip255(pred[i] + res[i]));
    t.ssd = ssd8x8(src, sstride, t.rec, 8);
}

int satd_pred(const uint8_t *src, int sstride, const int16_t *pred) {
    uint8_t p[64];
    // Narrowing to bytes relies on the predictions lying in 0..255.
    for (int i = 0; i < 64; ++i) p[i] = uint8_t(pred[i]);
    return satd8x8(src, sstride, p, 8);
}

// One bit confirms the predicted mode; another mode costs two more, enough to tell the four
// remaining ones apart.
int mode_bits(int mode, int predicted) { return mode == predicted ? 1 : 3; }

} // namespace

// Mode 2 needs no neighbour, so at least one luma mode is usable for each block and the search in
// decide_intra_mb cannot end without a winner. Chroma mode 0 plays the same part below.
bool luma_mode_usable(int mode, bool top, bool left) {
    switch (mode) {
    case 0:
        return top;
    case 1:
        return left;
    case 2:
        return true;
    default:
        return top && left;
    }
}

bool chroma_mode_usable(int mode, bool top, bool left) {
    switch (mode) {
    case 0:
        return true;
    case 1:
        return left;
    case 2:
        return top;
    default:
        return top && left;
    }
}

void decide_intra_mb(const mb_env &env, int header_bits, mb_choice &out) {
    const dsp_table &dsp = *env.dsp;
    picture &cur = *env.cur;
    const int ls = cur.luma_stride, cs = cur.chroma_stride;
    // lambda prices a bit in squared error; its root puts the price on the scale of SATD, which
    // grows linearly with the error.
    const double sad_lambda = std::sqrt(env.lambda);
    out = mb_choice{};
    out.cls = mb_class::intra;
    out.syntax.kind = mb_kind::intra;
    out.syntax.qp_delta = 0;
    int64_t ssd = 0;
    int bits = header_bits;

    // the writer's map gets the modes when the macroblock is written; keep
    // the decided ones here for the prediction of later blocks
    int decided[4] = {-1, -1, -1, -1};
    alignas(16) uint8_t edge[64] = {};
    for (int k = 0; k < 4; ++k) {
        const int bx = 2 * env.mbx + (k & 1), by = 2 * env.mby + (k >> 1);
        // predicted mode, as the decoder forms it from the blocks above and left
        auto mode_at = [&](int x, int y) {
            const int kx = x - 2 * env.mbx, ky = y - 2 * env.mby;
            if (kx >= 0 && kx < 2 && ky >= 0 && ky < 2) return decided[2 * ky + kx];
            return env.modes->get(x, y);
        };
        int predicted = 2;
        if (by % env.slice_height != 0) {
            // The smaller neighbouring mode is the prediction: 1 above and 0 on the left give 0. A
            // negative entry for either leaves mode 2, as does the first block row of a slice.
            const int t = mode_at(bx, by - 1), l = mode_at(bx - 1, by);
            if (t >= 0 && l >= 0) predicted = t < l ? t : l;
        }
        const luma_neighbours f = intra_neighbour_flags(bx, by, env.W8, env.H8, env.slice_height);
        uint8_t *blk = cur.y + (8 * by) * ls + 8 * bx;
        const uint8_t *src = env.src.y + (8 * (k >> 1)) * env.src.y_stride + 8 * (k & 1);
        prepare_luma_edges(edge, blk, ls, f);

        // rank the usable modes by SATD, then code the best few
        alignas(16) int16_t preds[5][64];
        int order[5], count = 0;
        int score[5];
        for (int m = 0; m < 5; ++m) {
            if (!luma_mode_usable(m, f.top, f.left)) continue;
            dsp.intra_pred8_luma(blk, preds[m], f.top, f.left, ls, m, edge);
            score[m] = satd_pred(src, env.src.y_stride, preds[m]) +
                       int(sad_lambda * mode_bits(m, predicted));
            int i = count++;
            // Insertion sort by score; the strict comparison leaves the lower mode first on a tie.
            while (i > 0 && score[order[i - 1]] > score[m]) {
                order[i] = order[i - 1];
                --i;
            }
            order[i] = m;
        }
        const int tries = count < 3 ? count : 3;
        block_try best, t;
        int best_mode = -1;
        double best_cost = 0;
        for (int i = 0; i < tries; ++i) {
            const int m = order[i];
            code_block(env, src, env.src.y_stride, preds[m], coeff_set::intra_luma, t);
            const double cost = double(t.ssd) + env.lambda * (t.q.bits + mode_bits(m, predicted));
            if (best_mode < 0 || cost < best_cost) {
                best_cost = cost;
                best_mode = m;
                best = t;
            }
        }
        decided[k] = best_mode;
        out.syntax.luma_modes[k] = best_mode;
        out.coded[k] = best.q.coded;
        std::memcpy(out.levels[k], best.levels, sizeof best.levels);
        for (int y = 0; y < 8; ++y) std::memcpy(blk + y * ls, best.rec + 8 * y, 8);
        ssd += best.ssd;
        bits += best.q.bits + mode_bits(best_mode, predicted);
    }

    // chroma: one mode for both planes
    bool top = env.mby >= 1, left = env.mbx >= 1;
    // slice_height counts 8-sample block rows, so half of it is macroblock rows: with 4,
    // macroblock rows 0, 2 and 4 each start a slice and must not predict from above.
    if (env.mby % (env.slice_height / 2) == 0) top = false;
    uint8_t *blk[2] = {cur.cr + (8 * env.mby) * cs + 8 * env.mbx,
                       cur.cb + (8 * env.mby) * cs + 8 * env.mbx};
    alignas(16) uint8_t edges[2][64];
    for (int p = 0; p < 2; ++p) prepare_chroma_edges(edges[p], blk[p], cs, top, left, top && left);
    double best_cost = 0;
    int best_mode = -1;
    block_try best[2], t[2];
    for (int m = 0; m < 4; ++m) {
        if (!chroma_mode_usable(m, top, left)) continue;
        // The mode is sent once for both planes, so its bits are counted once and the two planes'
        // costs are summed before modes are compared.
        double cost = env.lambda * ue_bits(uint32_t(m));
        for (int p = 0; p < 2; ++p) {
            alignas(16) int16_t pred[64];
            dsp.intra_pred8_chroma(blk[p], pred, top, left, cs, m, edges[p]);
            code_block(env, env.src.c[p], env.src.c_stride, pred, coeff_set::chroma, t[p]);
            cost += double(t[p].ssd) + env.lambda * t[p].q.bits;
        }
        if (best_mode < 0 || cost < best_cost) {
            best_cost = cost;
            best_mode = m;
            best[0] = t[0];
            best[1] = t[1];
        }
    }
    out.syntax.chroma_mode = uint32_t(best_mode);
    bits += ue_bits(uint32_t(best_mode));
    for (int p = 0; p < 2; ++p) {
        out.coded[4 + p] = best[p].q.coded;
        std::memcpy(out.levels[4 + p], best[p].levels, sizeof best[p].levels);
        ssd += best[p].ssd;
        bits += best[p].q.bits;
    }
    out.ssd = ssd;
    out.bits = bits;
    out.cost = double(ssd) + env.lambda * bits;
    // bind stores pointers into out's own level arrays, so a copy of this record keeps pointing at
    // out until the copy is bound itself.
    out.bind();
}

} // namespace zuldec
