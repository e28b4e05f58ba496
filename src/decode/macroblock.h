// Macroblock decoders of the slice layer and the per-block side information.
#pragma once

#include <cstdint>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "bitstream/mb_type.h"
#include "decode/frame_context.h"
#include "decode/residual.h"

namespace zuldec {

// Wrapping 32-bit vector arithmetic: vectors are not limited, so sums may
// overflow and must do so as two's complement.
constexpr int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
constexpr int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

struct motion_vector {
    int32_t x, y;
};

// An inter or bidirectional block's coded-block flag and, when set, its
// residual, dequantised and transformed into res; false when it has none.
inline bool read_inter_residual(const dsp_table &dsp, bit_reader &br, int qp, bool chroma,
                                int16_t *res) {
    if (!read_bit(br)) return false;
    if (chroma)
        read_coeffs_chroma(br, res);
    else
        read_coeffs_inter_luma(br, res);
    dsp.dequant_idct8x8(qp, res);
    return true;
}

// (v + 1) >> 1: the floor of the half, rounding up
constexpr int32_t half_floor(int32_t v) { return wrap_add(v, 1) >> 1; }
// (v + 1) / 2, truncating towards zero
constexpr int32_t half_trunc(int32_t v) { return wrap_add(v, 1) / 2; }

// Chroma vectors (quarter samples of the chroma plane) from luma vectors:
// one-vector and skipped macroblocks, and direct-mode blocks
constexpr motion_vector chroma_vector(motion_vector v) {
    return {half_floor(v.x), half_floor(v.y)};
}
// macroblocks of two 16x8 or 8x16 halves
constexpr motion_vector chroma_vector(motion_vector a, motion_vector b) {
    return {half_floor(half_floor(wrap_add(a.x, b.x))), half_floor(half_floor(wrap_add(a.y, b.y)))};
}
// macroblocks that take the predicted vector as it is (mb_predicted_vector)
constexpr motion_vector chroma_vector_predicted(motion_vector v) {
    return {half_trunc(v.x), half_trunc(v.y)};
}

// Direct mode: the forward vector covers half of the co-located displacement
// (rounded up), the backward vector the rest, pointing the other way.
struct direct_vectors {
    motion_vector f, g;
};
constexpr direct_vectors direct_from(motion_vector colocated) {
    const motion_vector f = chroma_vector(colocated);
    return {f, {wrap_sub(f.x, colocated.x), wrap_sub(f.y, colocated.y)}};
}

inline block_record &record_at(picture &p, int W8, int bx, int by) {
    return p.block_info[by * W8 + bx];
}
inline const block_record &record_at(const picture &p, int W8, int bx, int by) {
    return p.block_info[by * W8 + bx];
}
inline motion_vector vector_of(const block_record &r) { return {r.mv_x, r.mv_y}; }
inline int32_t &intra_mode_at(frame_context &f, int bx, int by) {
    return f.intra_mode_map[(by + 1) * (f.current->W8 + 2) + (bx + 1)];
}

// Two equal values at p (two neighbouring blocks of one block row): one store.
inline void store_pair(int32_t *p, int32_t v) {
    const int32_t two[2] = {v, v};
    std::memcpy(p, two, sizeof two);
}

struct mb_context;

void decode_intra_mb(frame_context &f, bit_reader &br, int mbx, int mby, int qp, int slice_height);
// selector: 0 or, in bidirectional slices, the direction bit (the reference of
// c.ref_picture / c.ref)
void decode_inter_mb(const mb_context &c, bit_reader &br, int mbx, int mby, int qp, mb_type type,
                     int selector);
void decode_p_skip_mb(const mb_context &c, int mbx, int mby);
void decode_b_direct_mb(const mb_context &c, bit_reader &br, int mbx, int mby, int qp);
void decode_b_skip_mb(const mb_context &c, int mbx, int mby);
// The skipped macroblocks one at a time, outside a slice's walk (the encoder's
// reconstruction).
void decode_p_skip_mb(frame_context &f, int mbx, int mby, int selector);
void decode_b_skip_mb(frame_context &f, int mbx, int mby);

} // namespace zuldec
