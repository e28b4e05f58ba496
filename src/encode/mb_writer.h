// Macroblock syntax: the decisions of one macroblock as the caller chose them,
// and the writers that turn them into the bits the decoder reads. Vector
// differences are written as given; predicting vectors is the caller's job.
#pragma once

#include <cstdint>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/coding_type.h"
#include "bitstream/mb_type.h"

namespace zuldec {

enum class mb_kind : uint8_t {
    skipped, // predicted and bidirectional slices; no bits of its own
    intra,   // any slice
    inter,   // predicted slices: any mb_type but intra; bidirectional slices: mb_one_vector
    direct,  // bidirectional slices: mb_direct, residuals only
};

struct mv_diff {
    int32_t x = 0;
    int32_t y = 0;
};

// Coefficient blocks (64 levels, raster order, element 8 * v + u). A null or
// all-zero block is sent with coded flag 0.
struct mb_residual {
    const int16_t *luma[4] = {};   // upper-left, upper-right, lower-left, lower-right
    const int16_t *chroma[2] = {}; // first chroma plane, then the second
};

struct mb_syntax {
    mb_kind kind = mb_kind::skipped;
    int qp_delta = 0; // 0, +2 or -2; needs the slice's quantiser-change flag unless 0
    // intra
    int luma_modes[4] = {2, 2, 2, 2}; // raster order as the residual, 0..4
    uint32_t chroma_mode = 0;
    // inter
    int type = mb_one_vector; // an mb_type (other values are refused, for tests of that)
    int direction = 0;        // bidirectional mb_one_vector: 0 newest reference, 1 the one before
    bool alt_code = false;    // bidirectional mb_one_vector sent as 111 instead of 10
    mv_diff d1;               // types with a vector difference: the (first) one
    mv_diff d2;               // types with halves: the second half's difference
    mb_residual res;
};

mb_syntax skipped_mb();
mb_syntax intra_mb(int m0, int m1, int m2, int m3, uint32_t chroma_mode);
mb_syntax inter_mb(int type, mv_diff d1 = {}, mv_diff d2 = {});
mb_syntax bi_mb(int direction, mv_diff d, bool alt_code = false);
mb_syntax direct_mb();

// The writer's copy of the picture's luma intra modes, kept with the same
// rules as the decoder's map: -1 for non-intra blocks and outside the picture,
// reset for every picture.
struct intra_mode_map {
    int W8 = 0;
    int H8 = 0;
    std::vector<int32_t> modes; // (W8 + 2) x (H8 + 2), one-block border

    void reset(int w8, int h8);
    int get(int bx, int by) const; // -1 outside the array
    void set(int bx, int by, int mode);
};

// Mode the decoder predicts for block (bx, by): 2 on the first block row of a
// slice or when the block above or to the left is not intra, else the
// smaller of their modes.
int predicted_intra_mode(const intra_mode_map &map, int bx, int by, int slice_height);

// 1 when mode equals the prediction, else 0 and two bits r (mode = r below
// the prediction, r + 1 above it).
void write_intra_mode(bit_writer &bw, int mode, int predicted);
// Quantiser change: 0 keeps the slice quantiser, 10 adds 2, 11 subtracts 2.
void write_qp_change(bit_writer &bw, int qp_delta);
// Type codes of predicted slices: 0 one vector, 10 intra, 110 16x8 halves,
// 1110 8x16 halves, 11110 predicted vector, 11111 its second code.
void write_p_type_code(bit_writer &bw, int type);
// Type codes of bidirectional slices: 0 direct, 10 or 111 one vector from one
// reference, 110 intra.
void write_b_type_code(bit_writer &bw, int type, bool alt_code);

// Where a macroblock sits and what the decoder knows of its slice.
struct mb_context {
    coding_type slice_type;
    bool qp_change; // the slice's quantiser-change flag
    int slice_height;
    int mbx;
    int mby;
};

// 0 when the decisions can be written in a slice of this type, else -1.
int check_coded_mb(const mb_syntax &mb, const mb_context &ctx);

// One coded macroblock from its type code on: type code (none in intra
// slices), quantiser change, direction bit, then the macroblock data. Skip
// runs are the slice writer's. Updates the intra-mode map. Returns -1 and
// writes nothing when check_coded_mb fails.
int write_coded_mb(bit_writer &bw, intra_mode_map &map, const mb_syntax &mb, const mb_context &ctx);

// A skipped macroblock writes no bits; its blocks become non-intra.
void mark_non_intra(intra_mode_map &map, int mbx, int mby);

} // namespace zuldec
