#include "decode/motion.h"

#include <cstring>

#include "common/int_math.h"
#include "picture/picture_progress.h"

namespace zuldec {

namespace {

using mc_detail::await_block_rows;
using mc_detail::phase;
using mc_detail::reach_before;
using mc_detail::window_inside;

// window of an 8x8 interpolation relative to its integer position, with the
// over-read of 16-sample loads (rows and columns from reach_before before it)
constexpr int reach_after_x = 15;
constexpr int reach_after_y = 10;
// where the integer position sits inside the scratch window
constexpr int scratch_x = 8;
constexpr int scratch_y = 3;

} // namespace

const uint8_t *mc_source(const mc_plane &p, int64_t x, int64_t y, mc_scratch &s, int &stride) {
    const int64_t lo = -picture_border;
    if (p.progress) await_lines(*p.progress, p.progress_plane, y + reach_after_y + 1);
    if (x - reach_before >= lo && x + reach_after_x <= p.ew - 1 + picture_border &&
        y - reach_before >= lo && y + reach_after_y <= p.eh - 1 + picture_border) {
        stride = p.stride;
        return p.origin + y * p.stride + x;
    }
    // Farther out: the window with clamped coordinates, built row by row as
    // the edge sample left of the plane, the samples inside, the edge sample
    // right of it. Rows clamped to the same source row are copies, so a window
    // wholly outside costs a few small fills however far the vector points.
    const int64_t x0 = x - scratch_x;
    const size_t inside_from = size_t(clamp64(-x0, 0, mc_scratch_stride));
    const size_t inside_to = size_t(clamp64(p.ew - x0, 0, mc_scratch_stride));
    const uint8_t *previous = nullptr;
    for (int r = 0; r < mc_scratch_rows; ++r) {
        const int64_t sy = clamp64(y - scratch_y + r, 0, p.eh - 1);
        const uint8_t *row = p.origin + sy * p.stride;
        uint8_t *out = s.window + r * mc_scratch_stride;
        if (row == previous) {
            std::memcpy(out, out - mc_scratch_stride, mc_scratch_stride);
            continue;
        }
        previous = row;
        std::memset(out, row[0], inside_from);
        if (inside_to > inside_from)
            std::memcpy(out + inside_from, row + x0 + int64_t(inside_from),
                        inside_to - inside_from);
        std::memset(out + inside_to, row[p.ew - 1], mc_scratch_stride - inside_to);
    }
    stride = mc_scratch_stride;
    return s.window + scratch_y * mc_scratch_stride + scratch_x;
}

void mc_block8(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &ref, int x,
               int y, motion_vector mv, const int16_t *res) {
    mc_scratch s;
    int stride;
    const uint8_t *src =
        mc_source(ref, int64_t(x) + (mv.x >> 2), int64_t(y) + (mv.y >> 2), s, stride);
    // an 8x8 block is a single tile: the phase pair's routine directly
    dsp.qpel8_add[4 * (mv.y & 3) + (mv.x & 3)](dst, src, res, dst_stride, stride, 8);
    dsp.clear_mmx_state();
}

void mc_detail::put_block_clamped(const dsp_table &dsp, uint8_t *dst, int dst_stride,
                                  const mc_plane &ref, int64_t sx, int64_t sy, motion_vector mv,
                                  int size) {
    for (int t = 0; t < size * size / 64; ++t) {
        const int tx = 8 * (t & 1), ty = 8 * (t >> 1);
        mc_scratch s;
        int stride;
        const uint8_t *src = mc_source(ref, sx + tx, sy + ty, s, stride);
        dsp.mc_put8[phase(mv)](dst + ty * dst_stride + tx, src, dst_stride, stride);
    }
}

namespace {

// The whole-block bi-prediction of the plane pair at (fx, fy) and (gx, gy)
// when both windows lie inside the border (the caller has waited); false
// when one does not.
[[gnu::always_inline]] inline bool bipred_inside(const dsp_table &dsp, uint8_t *dst, int dst_stride,
                                                 const mc_plane &fwd, const mc_plane &bwd,
                                                 int64_t fx, int64_t fy, int64_t gx, int64_t gy,
                                                 motion_vector f, motion_vector g, int size) {
    if (!window_inside(fwd, fx, fy, size) || !window_inside(bwd, gx, gy, size)) [[unlikely]]
        return false;
    const uint8_t *sf = fwd.origin + fy * fwd.stride + fx;
    const uint8_t *sg = bwd.origin + gy * bwd.stride + gx;
    if (phase(f) == 0 && phase(g) == 0) {
        (size == 16 ? dsp.avg16 : dsp.avg8)(dst, sf, sg, dst_stride, fwd.stride, bwd.stride);
    } else {
        (size == 16 ? dsp.mc_put16 : dsp.mc_put8)[phase(f)](dst, sf, dst_stride, fwd.stride);
        (size == 16 ? dsp.mc_avg16 : dsp.mc_avg8)[phase(g)](dst, sg, dst_stride, bwd.stride);
    }
    return true;
}

} // namespace

void mc_bipred_block(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &fwd,
                     const mc_plane &bwd, int x, int y, motion_vector f, motion_vector g,
                     int size) {
    const int64_t fx = int64_t(x) + (f.x >> 2), fy = int64_t(y) + (f.y >> 2);
    const int64_t gx = int64_t(x) + (g.x >> 2), gy = int64_t(y) + (g.y >> 2);
    await_block_rows(fwd, fy, size);
    await_block_rows(bwd, gy, size);
    // the forward prediction in place and the backward one averaged into it
    // (whole-sample vectors: the average of the sources themselves)
    if (bipred_inside(dsp, dst, dst_stride, fwd, bwd, fx, fy, gx, gy, f, g, size)) [[likely]]
        return;
    alignas(16) uint8_t pf[16 * 16];
    alignas(16) uint8_t pg[16 * 16];
    mc_put_block(dsp, pf, 16, fwd, x, y, f, size);
    mc_put_block(dsp, pg, 16, bwd, x, y, g, size);
    (size == 16 ? dsp.avg16 : dsp.avg8)(dst, pf, pg, dst_stride, 16, 16);
}

void mc_bipred_block_pair(const dsp_table &dsp, uint8_t *dst_a, uint8_t *dst_b, int dst_stride,
                          const mc_plane &fwd_a, const mc_plane &fwd_b, const mc_plane &bwd_a,
                          const mc_plane &bwd_b, int x, int y, motion_vector f, motion_vector g) {
    const int64_t fx = int64_t(x) + (f.x >> 2), fy = int64_t(y) + (f.y >> 2);
    const int64_t gx = int64_t(x) + (g.x >> 2), gy = int64_t(y) + (g.y >> 2);
    // the planes may come from pictures still being decoded: all four wait
    await_block_rows(fwd_a, fy, 8);
    await_block_rows(fwd_b, fy, 8);
    await_block_rows(bwd_a, gy, 8);
    await_block_rows(bwd_b, gy, 8);
    if (fwd_a.stride == fwd_b.stride && bwd_a.stride == bwd_b.stride &&
        window_inside(fwd_a, fx, fy, 8) && window_inside(fwd_b, fx, fy, 8) &&
        window_inside(bwd_a, gx, gy, 8) && window_inside(bwd_b, gx, gy, 8)) [[likely]] {
        const uint8_t *sfa = fwd_a.origin + fy * fwd_a.stride + fx;
        const uint8_t *sfb = fwd_b.origin + fy * fwd_b.stride + fx;
        const uint8_t *sga = bwd_a.origin + gy * bwd_a.stride + gx;
        const uint8_t *sgb = bwd_b.origin + gy * bwd_b.stride + gx;
        if (phase(f) == 0 && phase(g) == 0) {
            // whole-sample vectors: the averages of the sources themselves
            dsp.avg8(dst_a, sfa, sga, dst_stride, fwd_a.stride, bwd_a.stride);
            dsp.avg8(dst_b, sfb, sgb, dst_stride, fwd_b.stride, bwd_b.stride);
            return;
        }
        // the forward predictions in place, the backward ones averaged into them
        dsp.mc_put8x2[phase(f)](dst_a, dst_b, sfa, sfb, dst_stride, fwd_a.stride);
        dsp.mc_avg8x2[phase(g)](dst_a, dst_b, sga, sgb, dst_stride, bwd_a.stride);
        return;
    }
    // the two planes side by side in one scratch block per direction
    alignas(16) uint8_t pf[8 * 16];
    alignas(16) uint8_t pg[8 * 16];
    mc_put_block_pair(dsp, pf, pf + 8, 16, fwd_a, fwd_b, x, y, f);
    mc_put_block_pair(dsp, pg, pg + 8, 16, bwd_a, bwd_b, x, y, g);
    dsp.avg8(dst_a, pf, pg, dst_stride, 16, 16);
    dsp.avg8(dst_b, pf + 8, pg + 8, dst_stride, 16, 16);
}

void mc_put_macroblock(const dsp_table &dsp, const mb_target &dst, const reference_planes &ref,
                       int mbx, int mby, motion_vector mv, motion_vector cmv) {
    mc_put_block(dsp, dst.y, dst.luma_stride, ref.y, 16 * mbx, 16 * mby, mv, 16);
    const int64_t sx = int64_t(8 * mbx) + (cmv.x >> 2), sy = int64_t(8 * mby) + (cmv.y >> 2);
    // cb has the geometry and the progress of cr
    await_block_rows(ref.cr, sy, 8);
    if (window_inside(ref.cr, sx, sy, 8)) [[likely]] {
        const int64_t o = sy * ref.cr.stride + sx;
        dsp.mc_put8x2[phase(cmv)](dst.cr, dst.cb, ref.cr.origin + o, ref.cb.origin + o,
                                  dst.chroma_stride, ref.cr.stride);
        return;
    }
    mc_put_block_pair(dsp, dst.cr, dst.cb, dst.chroma_stride, ref.cr, ref.cb, 8 * mbx, 8 * mby,
                      cmv);
}

void mc_bipred_macroblock(const dsp_table &dsp, const mb_target &dst, const reference_planes &fwd,
                          const reference_planes &bwd, int mbx, int mby, motion_vector f,
                          motion_vector g, motion_vector cf, motion_vector cg) {
    {
        const int x = 16 * mbx, y = 16 * mby;
        const int64_t fx = int64_t(x) + (f.x >> 2), fy = int64_t(y) + (f.y >> 2);
        const int64_t gx = int64_t(x) + (g.x >> 2), gy = int64_t(y) + (g.y >> 2);
        await_block_rows(fwd.y, fy, 16);
        await_block_rows(bwd.y, gy, 16);
        if (!bipred_inside(dsp, dst.y, dst.luma_stride, fwd.y, bwd.y, fx, fy, gx, gy, f, g, 16))
            mc_bipred_block(dsp, dst.y, dst.luma_stride, fwd.y, bwd.y, x, y, f, g, 16);
    }
    const int x = 8 * mbx, y = 8 * mby;
    const int64_t fx = int64_t(x) + (cf.x >> 2), fy = int64_t(y) + (cf.y >> 2);
    const int64_t gx = int64_t(x) + (cg.x >> 2), gy = int64_t(y) + (cg.y >> 2);
    // cb has the geometry and the progress of cr
    await_block_rows(fwd.cr, fy, 8);
    await_block_rows(bwd.cr, gy, 8);
    if (window_inside(fwd.cr, fx, fy, 8) && window_inside(bwd.cr, gx, gy, 8)) [[likely]] {
        const int ds = dst.chroma_stride;
        const int64_t of = fy * fwd.cr.stride + fx, og = gy * bwd.cr.stride + gx;
        if (phase(cf) == 0 && phase(cg) == 0) {
            dsp.avg8(dst.cr, fwd.cr.origin + of, bwd.cr.origin + og, ds, fwd.cr.stride,
                     bwd.cr.stride);
            dsp.avg8(dst.cb, fwd.cb.origin + of, bwd.cb.origin + og, ds, fwd.cr.stride,
                     bwd.cr.stride);
            return;
        }
        dsp.mc_put8x2[phase(cf)](dst.cr, dst.cb, fwd.cr.origin + of, fwd.cb.origin + of, ds,
                                 fwd.cr.stride);
        dsp.mc_avg8x2[phase(cg)](dst.cr, dst.cb, bwd.cr.origin + og, bwd.cb.origin + og, ds,
                                 bwd.cr.stride);
        return;
    }
    mc_bipred_block_pair(dsp, dst.cr, dst.cb, dst.chroma_stride, fwd.cr, fwd.cb, bwd.cr, bwd.cb, x,
                         y, cf, cg);
}

void bipred_block8(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &fwd,
                   const mc_plane &bwd, int x, int y, motion_vector f, motion_vector g,
                   const int16_t *res) {
    alignas(16) int16_t pf[8 * 16];
    alignas(16) int16_t pg[8 * 16];
    mc_scratch sf, sg;
    int stride_f, stride_g;
    const uint8_t *src_f =
        mc_source(fwd, int64_t(x) + (f.x >> 2), int64_t(y) + (f.y >> 2), sf, stride_f);
    const uint8_t *src_g =
        mc_source(bwd, int64_t(x) + (g.x >> 2), int64_t(y) + (g.y >> 2), sg, stride_g);
    dsp.qpel8_pred16[4 * (f.y & 3) + (f.x & 3)](pf, src_f, 16, stride_f);
    dsp.qpel8_pred16[4 * (g.y & 3) + (g.x & 3)](pg, src_g, 16, stride_g);
    dsp.avg_pred16_add8(dst, res, pf, pg, dst_stride, 8);
    dsp.clear_mmx_state();
}

} // namespace zuldec
