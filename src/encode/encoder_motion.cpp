/*
 * Finds the vector that best predicts a source block from a reference picture, weighing prediction
 * error against the bits of the vector. motion_search first settles on a full-sample winner in
 * search_state, scored by SAD over the predicted vector, zero, the candidates, the optional coarse
 * search and a diamond. It then scores that winner again by SATD and refines it to half and
 * quarter samples. The coarse search reads planes made by build_low_plane, for source and
 * reference alike, so these have to be built first.
 */
#include "encode/encoder_motion.h"

#include <climits>
#include <cstdlib>

#include "bitstream/bit_writer.h"
#include "common/int_math.h"
#include "encode/encoder_mb.h"

namespace zuldec {

namespace {

alignas(16) constexpr int16_t zero_residual[64] = {};

// full-sample margin kept between a block and the end of the bordered plane
constexpr int plane_margin = 56;

// Maps 0, 1, -1, 2, -2 to the code numbers 0, 1, 2, 3, 4. The negation is unsigned, so the
// smallest int32_t does not overflow.
int se_bits(int32_t v) {
    const uint32_t k = v > 0 ? 2u * uint32_t(v) - 1u : 2u * (0u - uint32_t(v));
    return ue_bits(k);
}

int sad(const uint8_t *a, int as, const uint8_t *b, int bs, int w, int h) {
    int s = 0;
    for (int y = 0; y < h; ++y, a += as, b += bs) {
        int row = 0;
        for (int x = 0; x < w; ++x) row += std::abs(int(a[x]) - int(b[x]));
        s += row;
    }
    return s;
}

template <int W, int H> int sad_fixed(const uint8_t *a, int as, const uint8_t *b, int bs) {
    int s = 0;
    for (int y = 0; y < H; ++y, a += as, b += bs) {
        int row = 0;
        for (int x = 0; x < W; ++x) row += std::abs(int(a[x]) - int(b[x]));
        s += row;
    }
    return s;
}

int block_sad(const uint8_t *a, int as, const uint8_t *b, int bs, int w, int h) {
    if (w == 16 && h == 16) return sad_fixed<16, 16>(a, as, b, bs);
    if (w == 16 && h == 8) return sad_fixed<16, 8>(a, as, b, bs);
    if (w == 8 && h == 16) return sad_fixed<8, 16>(a, as, b, bs);
    return sad(a, as, b, bs, w, h);
}

// Sums 8x8 transforms, so w and h must be multiples of 8.
int block_satd(const uint8_t *a, int as, const uint8_t *b, int bs, int w, int h) {
    int s = 0;
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8) s += satd8x8(a + y * as + x, as, b + y * bs + x, bs);
    return s;
}

struct search_state {
    const me_reference &ref;
    const me_block &blk;
    motion_vector pmv;
    double lambda;
    int lo_x, hi_x, lo_y, hi_y; // full-sample vector bounds
    int best_x = 0, best_y = 0, best = INT_MAX;

    int cost_at(int ix, int iy) const {
        const uint8_t *r = ref.luma.origin + (blk.y + iy) * ref.luma.stride + blk.x + ix;
        const int s = block_sad(blk.src, blk.src_stride, r, ref.luma.stride, blk.w, blk.h);
        return s + int(lambda * mvd_bits({4 * ix, 4 * iy}, pmv));
    }
    // Positions out of range are pulled to the bounds before scoring. Only a strictly lower cost
    // wins, so on a tie the earlier position stays.
    bool try_at(int ix, int iy) {
        ix = clamp_int(ix, lo_x, hi_x);
        iy = clamp_int(iy, lo_y, hi_y);
        // best_x and best_y start at 0; without the INT_MAX test a first try at (0, 0) would be
        // skipped.
        if (best != INT_MAX && ix == best_x && iy == best_y) return false;
        const int c = cost_at(ix, iy);
        if (c < best) {
            best = c;
            best_x = ix;
            best_y = iy;
            return true;
        }
        return false;
    }
};

// Quarter-resolution exhaustive search; the best full-sample vector.
void coarse_search(search_state &s, int range) {
    const low_plane &lr = *s.ref.low, &ls = *s.blk.src_low;
    const int lw = s.blk.w / 4, lh = s.blk.h / 4;
    const int lx = s.blk.x / 4, ly = s.blk.y / 4;
    // A range of 32 gives 8 low samples each way around the zero vector, not around pmv; the
    // clamps below keep the block inside the border.
    const int r = range / 4;
    const int b = low_plane::border;
    const int x0 = clamp_int(-r, -b - lx, lr.width + b - lw - lx),
              x1 = clamp_int(r, -b - lx, lr.width + b - lw - lx);
    const int y0 = clamp_int(-r, -b - ly, lr.height + b - lh - ly),
              y1 = clamp_int(r, -b - ly, lr.height + b - lh - ly);
    const uint8_t *src = ls.origin() + ly * ls.stride + lx;
    int best = INT_MAX, bx = 0, by = 0;
    for (int dy = y0; dy <= y1; ++dy) {
        const uint8_t *row = lr.origin() + (ly + dy) * lr.stride + lx;
        for (int dx = x0; dx <= x1; ++dx) {
            // A low sample is the mean of 16, so the factor brings the sum to full-resolution
            // scale and lambda still fits. One low sample is 16 quarter samples: dx = 3 is priced
            // as a vector of 48.
            int c = 16 * sad(src, ls.stride, row + dx, lr.stride, lw, lh);
            c += int(s.lambda * mvd_bits({16 * dx, 16 * dy}, s.pmv));
            if (c < best) {
                best = c;
                bx = dx;
                by = dy;
            }
        }
    }
    // The winner is scored again at full resolution and replaces the best so far only if it is
    // cheaper there.
    s.try_at(4 * bx, 4 * by);
}

} // namespace

void build_low_plane(low_plane &out, const uint8_t *src, int stride, int w, int h) {
    const int lw = (w + 3) / 4, lh = (h + 3) / 4;
    const int b = low_plane::border;
    out.width = lw;
    out.height = lh;
    out.stride = lw + 2 * b;
    out.data.assign(size_t(out.stride) * size_t(lh + 2 * b), 0);
    uint8_t *o = out.data.data() + b * out.stride + b;
    for (int y = 0; y < lh; ++y) {
        for (int x = 0; x < lw; ++x) {
            int sum = 0;
            for (int j = 0; j < 4; ++j) {
                // Clamping repeats the last row and column when the size is no multiple of 4: w =
                // 18 gives 5 columns, the last one averaging columns 16, 17, 17, 17.
                const uint8_t *row = src + clamp_int(4 * y + j, 0, h - 1) * stride;
                for (int i = 0; i < 4; ++i) sum += row[clamp_int(4 * x + i, 0, w - 1)];
            }
            o[y * out.stride + x] = uint8_t((sum + 8) >> 4);
        }
    }
    // Has to follow the loop above, since border rows copy the first or last inner row.
    for (int y = -b; y < lh + b; ++y) {
        uint8_t *row = o + y * out.stride;
        const uint8_t *from = o + clamp_int(y, 0, lh - 1) * out.stride;
        for (int x = -b; x < lw + b; ++x) row[x] = from[clamp_int(x, 0, lw - 1)];
    }
}

int mvd_bits(motion_vector mv, motion_vector pmv) {
    return se_bits(wrap_sub(mv.x, pmv.x)) + se_bits(wrap_sub(mv.y, pmv.y));
}

void predict_luma(const dsp_table &dsp, const mc_plane &ref, int x, int y, int w, int h,
                  motion_vector mv, uint8_t *out, int ostride) {
    for (int j = 0; j < h; j += 8)
        for (int i = 0; i < w; i += 8)
            mc_block8(dsp, out + j * ostride + i, ostride, ref, x + i, y + j, mv, zero_residual);
}

me_result motion_search(const dsp_table &dsp, const me_reference &ref, const me_block &blk,
                        motion_vector pmv, const motion_vector *candidates, int count,
                        const me_params &params) {
    search_state s{ref, blk, pmv, params.lambda, 0, 0, 0, 0};
    // At blk.x = 32 this is -88, which puts the block's left edge 56 samples left of the picture.
    s.lo_x = -plane_margin - blk.x;
    s.hi_x = ref.luma.ew + plane_margin - blk.w - blk.x;
    s.lo_y = -plane_margin - blk.y;
    s.hi_y = ref.luma.eh + plane_margin - blk.h - blk.y;

    // Quarter samples round to the nearest full one: 5 becomes 1, 6 becomes 2.
    s.try_at((pmv.x + 2) >> 2, (pmv.y + 2) >> 2);
    s.try_at(0, 0);
    for (int i = 0; i < count; ++i)
        s.try_at((candidates[i].x + 2) >> 2, (candidates[i].y + 2) >> 2);
    if (params.coarse && ref.low && blk.src_low) coarse_search(s, params.range);

    // small diamond, then the diagonals once
    for (int step = 0; step < params.refine_steps; ++step) {
        // The centre stays fixed while its four neighbours are tried; the cheapest of them is the
        // next centre.
        const int cx = s.best_x, cy = s.best_y;
        bool moved = false;
        moved |= s.try_at(cx + 1, cy);
        moved |= s.try_at(cx - 1, cy);
        moved |= s.try_at(cx, cy + 1);
        moved |= s.try_at(cx, cy - 1);
        if (!moved) break;
    }
    {
        const int cx = s.best_x, cy = s.best_y;
        s.try_at(cx + 1, cy + 1);
        s.try_at(cx - 1, cy + 1);
        s.try_at(cx + 1, cy - 1);
        s.try_at(cx - 1, cy - 1);
    }

    // half and quarter samples, scored by SATD of the real prediction
    alignas(16) uint8_t pred[16 * 16];
    auto sub_cost = [&](motion_vector mv, int &error) {
        predict_luma(dsp, ref.luma, blk.x, blk.y, blk.w, blk.h, mv, pred, 16);
        error = block_satd(blk.src, blk.src_stride, pred, 16, blk.w, blk.h);
        return error + int(params.lambda * mvd_bits(mv, pmv));
    };
    me_result r;
    r.mv = {4 * s.best_x, 4 * s.best_y};
    // The SAD cost in s.best cannot be compared with SATD costs, so the full-sample winner is
    // scored afresh.
    r.cost = sub_cost(r.mv, r.error);
    const int qlo_x = 4 * s.lo_x, qhi_x = 4 * s.hi_x, qlo_y = 4 * s.lo_y, qhi_y = 4 * s.hi_y;
    // Eight neighbours at half-sample distance, then eight at a quarter around the new winner:
    // from x = 12 first 10 and 14, then, if 14 wins, 13 and 15.
    for (int step = 2; step >= 1; --step) {
        const motion_vector c = r.mv;
        for (int dy = -step; dy <= step; dy += step) {
            for (int dx = -step; dx <= step; dx += step) {
                if (dx == 0 && dy == 0) continue;
                motion_vector mv{clamp_int(c.x + dx, qlo_x, qhi_x),
                                 clamp_int(c.y + dy, qlo_y, qhi_y)};
                int error;
                const int cost = sub_cost(mv, error);
                if (cost < r.cost) {
                    r.cost = cost;
                    r.error = error;
                    r.mv = mv;
                }
            }
        }
    }
    return r;
}

} // namespace zuldec
