// Motion-compensated prediction of 8x8 blocks from reference pictures.
//
// A reference sample outside a picture's extended area reads as the nearest
// sample of that area, however far the vector points: inside the 64-sample
// border the planes hold exactly that, and farther out the block's source
// window is copied with its coordinates clamped.
#pragma once

#include <cstdint>

#include "decode/macroblock.h"
#include "dsp/dsp_table.h"
#include "picture/picture.h"
#include "picture/picture_progress.h"

namespace zuldec {

struct mc_plane {
    const uint8_t *origin; // sample (0, 0)
    int stride;
    int ew, eh; // extended area
    // a reference still being decoded on another thread, or null
    const picture_progress *progress;
    int progress_plane; // 0 luma, 1 chroma
};

inline constexpr int mc_scratch_stride = 32;
inline constexpr int mc_scratch_rows = 16;

struct mc_scratch {
    alignas(16) uint8_t window[mc_scratch_stride * mc_scratch_rows];
};

enum class plane_id { y, cr, cb };

// progress: how far the picture is decoded, when that still goes on elsewhere (null: complete)
inline mc_plane reference_plane(const picture &p, plane_id which,
                                const picture_progress *progress = nullptr) {
    bool chroma = which != plane_id::y;
    const uint8_t *o = which == plane_id::y ? p.y : (which == plane_id::cr ? p.cr : p.cb);
    return {o,
            chroma ? p.chroma_stride : p.luma_stride,
            extended_width(p, chroma),
            extended_height(p, chroma),
            progress,
            chroma ? 1 : 0};
}

// The three planes of one reference picture, looked up once per slice.
struct reference_planes {
    mc_plane y, cr, cb;
};

inline reference_planes planes_of(const picture &p, const picture_progress *progress = nullptr) {
    return {reference_plane(p, plane_id::y, progress), reference_plane(p, plane_id::cr, progress),
            reference_plane(p, plane_id::cb, progress)};
}

// Source pointer at integer position (x, y) of the plane, valid for the reads
// of one 8x8 interpolation (and the over-reads of accelerated loads).
const uint8_t *mc_source(const mc_plane &p, int64_t x, int64_t y, mc_scratch &s, int &stride);

// dst = clip(prediction + residual) for the 8x8 block at (x, y) moved by mv
void mc_block8(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &ref, int x,
               int y, motion_vector mv, const int16_t *res);

namespace mc_detail {

// window of a whole-block prediction of size s: rows -2..s+2, columns -2..s+15
// (the widest accelerated loads included)
inline constexpr int reach_before = 2;
inline constexpr int reach_after_block_x = 15;
inline constexpr int reach_after_block_y = 2;

inline bool window_inside(const mc_plane &p, int64_t x, int64_t y, int size) {
    // each coordinate from first on, as one unsigned comparison (x and y are
    // sums of two 32-bit values, so x - first does not overflow)
    constexpr int64_t first = reach_before - picture_border;
    const auto last_x = int64_t(p.ew) - 1 + picture_border - size - reach_after_block_x;
    const auto last_y = int64_t(p.eh) - 1 + picture_border - size - reach_after_block_y;
    return (uint64_t(x - first) <= uint64_t(last_x - first)) &
           (uint64_t(y - first) <= uint64_t(last_y - first));
}

inline int phase(motion_vector mv) { return 4 * (mv.y & 3) + (mv.x & 3); }

// A reference still being decoded elsewhere: wait for the rows a block of
// size s at row y reads.
inline void await_block_rows(const mc_plane &p, int64_t y, int size) {
    if (p.progress) await_lines(*p.progress, p.progress_plane, y + size + reach_after_block_y + 1);
}

// mc_put_block of a block whose window leaves the border: 8x8 tiles from
// clamped windows
void put_block_clamped(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &ref,
                       int64_t sx, int64_t sy, motion_vector mv, int size);

} // namespace mc_detail

// Whole-block prediction (size 16 for a luma macroblock, 8 for a chroma block)
// of the block at (x, y) moved by mv, stored into dst. The plane is read
// directly when the block's whole window lies inside its border; otherwise
// each 8x8 tile takes the clamped window of mc_source.
inline void mc_put_block(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &ref,
                         int x, int y, motion_vector mv, int size) {
    const int64_t sx = int64_t(x) + (mv.x >> 2), sy = int64_t(y) + (mv.y >> 2);
    mc_detail::await_block_rows(ref, sy, size);
    if (mc_detail::window_inside(ref, sx, sy, size)) [[likely]] {
        const uint8_t *src = ref.origin + sy * ref.stride + sx;
        (size == 16 ? dsp.mc_put16 : dsp.mc_put8)[mc_detail::phase(mv)](dst, src, dst_stride,
                                                                        ref.stride);
        return;
    }
    mc_detail::put_block_clamped(dsp, dst, dst_stride, ref, sx, sy, mv, size);
}

// mc_put_block of an 8x8 block of two planes of the same geometry (the two
// chroma blocks of a macroblock), one vector for both.
inline void mc_put_block_pair(const dsp_table &dsp, uint8_t *dst_a, uint8_t *dst_b, int dst_stride,
                              const mc_plane &ref_a, const mc_plane &ref_b, int x, int y,
                              motion_vector mv) {
    const int64_t sx = int64_t(x) + (mv.x >> 2), sy = int64_t(y) + (mv.y >> 2);
    // the two planes may come from a picture still being decoded: both wait
    mc_detail::await_block_rows(ref_a, sy, 8);
    mc_detail::await_block_rows(ref_b, sy, 8);
    if (ref_a.stride == ref_b.stride && mc_detail::window_inside(ref_a, sx, sy, 8) &&
        mc_detail::window_inside(ref_b, sx, sy, 8)) [[likely]] {
        dsp.mc_put8x2[mc_detail::phase(mv)](dst_a, dst_b, ref_a.origin + sy * ref_a.stride + sx,
                                            ref_b.origin + sy * ref_b.stride + sx, dst_stride,
                                            ref_a.stride);
        return;
    }
    mc_put_block(dsp, dst_a, dst_stride, ref_a, x, y, mv, 8);
    mc_put_block(dsp, dst_b, dst_stride, ref_b, x, y, mv, 8);
}

// The rounded average of the predictions from fwd by f and from bwd by g.
void mc_bipred_block(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &fwd,
                     const mc_plane &bwd, int x, int y, motion_vector f, motion_vector g, int size);

// mc_bipred_block of an 8x8 block of two planes of the same geometry (the two chroma blocks
// of a macroblock), one pair of vectors for both.
void mc_bipred_block_pair(const dsp_table &dsp, uint8_t *dst_a, uint8_t *dst_b, int dst_stride,
                          const mc_plane &fwd_a, const mc_plane &fwd_b, const mc_plane &bwd_a,
                          const mc_plane &bwd_b, int x, int y, motion_vector f, motion_vector g);

// The destination of a whole macroblock: its luma block and both chroma blocks.
struct mb_target {
    uint8_t *y, *cr, *cb;
    int luma_stride, chroma_stride;
};

// Whole-macroblock predictions with one vector for luma (mv, or f and g) and one
// for chroma (cmv, or cf and cg): mc_put_block of the 16x16 luma block at
// (16 mbx, 16 mby) and mc_put_block_pair of both chroma blocks, or
// mc_bipred_block and mc_bipred_block_pair, in one call. The planes of a
// reference_planes come from one picture (planes_of): both chroma planes have
// one geometry and one progress, so they share one wait and one window test.
void mc_put_macroblock(const dsp_table &dsp, const mb_target &dst, const reference_planes &ref,
                       int mbx, int mby, motion_vector mv, motion_vector cmv);
void mc_bipred_macroblock(const dsp_table &dsp, const mb_target &dst, const reference_planes &fwd,
                          const reference_planes &bwd, int mbx, int mby, motion_vector f,
                          motion_vector g, motion_vector cf, motion_vector cg);

// dst = clip(residual + average of the two predictions)
void bipred_block8(const dsp_table &dsp, uint8_t *dst, int dst_stride, const mc_plane &fwd,
                   const mc_plane &bwd, int x, int y, motion_vector f, motion_vector g,
                   const int16_t *res);

} // namespace zuldec
