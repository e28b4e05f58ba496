// Table of pixel primitives. Every piece of pixel work of the decoder goes
// through one of these entries; the entries are chosen per decoder from the
// processor's features when the decoder is created.
#pragma once

#include <cstdint>

namespace zuldec {

struct dsp_table;
struct picture;

// prediction at phase (x/4, y/4) plus an int16 residual, clipped, stored 8-bit
using qpel8_add_fn = void (*)(uint8_t *dst, const uint8_t *src, const int16_t *res, int dst_stride,
                              int src_stride, int res_stride);
// prediction at phase (x/4, y/4), clipped to 0..255, stored as int16
using qpel8_pred16_fn = void (*)(int16_t *dst, const uint8_t *src, int dst_stride, int src_stride);
// motion-compensates a width x height block, 8x8 tile by tile, through the
// qpel8_add entries of the table it is given
using mc_block_add_fn = void (*)(const dsp_table &dsp, uint8_t *dst, const uint8_t *ref,
                                 const int16_t *res, int mvx, int mvy, int dst_stride,
                                 int ref_stride, int res_stride, int width, int height);
// dst = clip(res + ((a + b + 1) >> 1)); a and b have row stride 16
using avg_pred16_add8_fn = void (*)(uint8_t *dst, const int16_t *res, const int16_t *a,
                                    const int16_t *b, int dst_stride, int res_stride);
using clear_mmx_state_fn = void (*)();
// 8x8 intra prediction into pred (row stride 8)
using intra_pred8_fn = void (*)(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                                int mode, const uint8_t *edge);
// dst = clip(res + pred) over width x height
using add_pred16_clip_fn = void (*)(const int16_t *res, int res_stride, const int16_t *pred,
                                    int pred_stride, uint8_t *dst, int dst_stride, int width,
                                    int height);
// The four luma blocks of an intra macroblock (mb: its first sample) predicted,
// added to their residuals and stored, in raster order. Byte k of modes is block
// k's mode, byte k of flags its neighbours and whether it has a residual (the
// intra_luma_* bits); res holds four blocks of 64 (16-byte aligned), read only
// for blocks with a residual. The edge buffer and the prediction start from
// zeros and pass from block to block as with intra_pred8_luma.
using intra_luma_mb_fn = void (*)(uint8_t *mb, int stride, const int16_t *res, uint32_t modes,
                                  uint32_t flags);
// The two chroma blocks of an intra macroblock (cr, cb: their first samples),
// both in the one mode, predicted, added to their residuals and stored; res
// holds the Cr block, then the Cb block (16-byte aligned), each read only when
// its intra_chroma_coded_* bit is set. Predictions whose neighbours are missing,
// and unknown modes, leave zeros.
using intra_chroma_mb_fn = void (*)(uint8_t *cr, uint8_t *cb, int stride, const int16_t *res,
                                    int mode, uint32_t flags);
inline constexpr uint32_t intra_chroma_top = 1, intra_chroma_left = 2, intra_chroma_top_left = 4,
                          intra_chroma_coded_cr = 8, intra_chroma_coded_cb = 16;
inline constexpr uint32_t intra_luma_top = 1, intra_luma_top_right = 2, intra_luma_left = 4,
                          intra_luma_bottom_left = 8, intra_luma_coded = 16;
// dequantise and inverse-transform one 8x8 block in place (16-byte aligned)
using dequant_idct8x8_fn = void (*)(int qp, int16_t *block);
// clipped prediction at phase (x/4, y/4) of a whole 16x16 (mc_put16) or 8x8
// (mc_put8) block, stored as bytes: what qpel8_add stores with a zero residual
using mc_put_fn = void (*)(uint8_t *dst, const uint8_t *src, int dst_stride, int src_stride);
// mc_put8 of the same block of two planes with the same strides (the two
// chroma blocks of a macroblock)
using mc_put8x2_fn = void (*)(uint8_t *dst_a, uint8_t *dst_b, const uint8_t *src_a,
                              const uint8_t *src_b, int dst_stride, int src_stride);
// in-loop deblocking of a decoded picture, from its side information and that of the
// reference pictures its coding type compares with (null when missing)
using deblock_fn = void (*)(picture &cur, const picture *ref_a, const picture *ref_b,
                            int slice_height, int qp);
// dst = (a + b + 1) >> 1 over a 16x16 (avg16) or 8x8 (avg8) block of bytes
using avg_bytes_fn = void (*)(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride,
                              int a_stride, int b_stride);
// dst = clip(dst + res) over an 8x8 block; res holds rows of 8 (16-byte aligned)
using add_residual8_fn = void (*)(uint8_t *dst, const int16_t *res, int dst_stride);

// The arithmetic of the transform: the only choice among the routines that can change
// pictures (streams whose levels drive the two apart decode differently). Every other entry
// gives the same result whichever routine fills it.
enum class transform_form : uint8_t {
    full_width, // dequant_idct8x8_ref
    lanes16,    // the 16-bit lane arithmetic of the accelerated routines and its portable model
};

struct dsp_table {
    // The format's primitives, block by block. The decoder's macroblocks no
    // longer call the ones marked "not decoding": it predicts whole blocks and
    // macroblocks through the entries below them. They stay for the encoder's
    // predictions (mc_block8, bipred_block8, the intra mode decision) and as
    // the models the whole-block entries are tested against.
    qpel8_add_fn qpel8_add[16];         // index 4 * y_phase + x_phase; not decoding
    qpel8_pred16_fn qpel8_pred16[16];   // index 4 * y_phase + x_phase; not decoding
    mc_block_add_fn mc_block_add;       // not decoding
    avg_pred16_add8_fn avg_pred16_add8; // not decoding
    clear_mmx_state_fn clear_mmx_state; // not decoding
    intra_pred8_fn intra_pred8_luma;    // not decoding (intra_luma_mb)
    intra_pred8_fn intra_pred8_chroma;  // not decoding (intra_chroma_mb)
    add_pred16_clip_fn add_pred16_clip; // not decoding
    dequant_idct8x8_fn dequant_idct8x8;
    // whole-block motion compensation: one call per macroblock or chroma block
    mc_put_fn mc_put16[16]; // index 4 * y_phase + x_phase
    mc_put_fn mc_put8[16];  // index 4 * y_phase + x_phase
    mc_put8x2_fn mc_put8x2[16];
    avg_bytes_fn avg16;
    avg_bytes_fn avg8;
    // the second prediction of a bi-prediction, averaged into the first already
    // in the destination: dst = (dst + prediction + 1) >> 1
    mc_put_fn mc_avg16[16]; // index 4 * y_phase + x_phase
    mc_put_fn mc_avg8[16];  // index 4 * y_phase + x_phase
    mc_put8x2_fn mc_avg8x2[16];
    add_residual8_fn add_residual8;
    deblock_fn deblock;
    intra_luma_mb_fn intra_luma_mb;
    intra_chroma_mb_fn intra_chroma_mb;

    // not an entry: which transform the table holds; the entries come before it
    transform_form transform;
};

inline constexpr int dsp_entry_count = 41 + 52 + 48;

// Each module fills its own entries with one ladder: the portable routines
// first, then level by level as far as the feature bits (cpu_feature, dsp/cpu.h)
// allow, each level returning when the processor lacks it, so that a new level
// is one more rung in each module.
void fill_mc_entries(dsp_table &t, unsigned features);        // dsp/qpel.cpp
void fill_intra_entries(dsp_table &t, unsigned features);     // dsp/intra_pred.cpp
void fill_transform_entries(dsp_table &t, unsigned features); // dsp/idct.cpp
void fill_deblock_entries(dsp_table &t, unsigned features);   // deblock/deblock.cpp

} // namespace zuldec
