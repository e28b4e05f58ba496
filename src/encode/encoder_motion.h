// Motion search: a coarse exhaustive search on quarter-resolution planes,
// predictor candidates, a diamond refinement at full resolution, then half-
// and quarter-sample refinement through the decoder's own interpolation. The
// cost of a vector is its prediction error plus lambda times the bits of its
// difference from the predicted vector.
#pragma once

#include <cstdint>
#include <vector>

#include "decode/macroblock.h"
#include "decode/motion.h"
#include "dsp/dsp_table.h"

namespace zuldec {

// A plane at a quarter of the resolution in each direction (4x4 means), with
// a replicated border so that coarse searches may reach past the edges.
struct low_plane {
    static constexpr int border = 24;
    std::vector<uint8_t> data;
    int width = 0, height = 0, stride = 0;
    uint64_t key = 0; // what it was built from (a picture serial), 0 none

    const uint8_t *origin() const { return data.data() + border * stride + border; }
};

// Builds the plane from the w x h samples at src.
void build_low_plane(low_plane &out, const uint8_t *src, int stride, int w, int h);

struct me_reference {
    mc_plane luma;                  // bordered reference luma (exact predictions)
    const low_plane *low = nullptr; // quarter resolution, or none
};

struct me_block {
    const uint8_t *src = nullptr; // source block
    int src_stride = 0;
    const low_plane *src_low = nullptr; // quarter resolution source, or none
    int x = 0, y = 0;                   // block position in the picture
    int w = 16, h = 16;                 // 16x16, 16x8 or 8x16
};

struct me_params {
    int range = 32;        // full samples around the zero vector for the coarse search
    double lambda = 4;     // per bit, in units of the prediction error
    bool coarse = true;    // run the quarter-resolution search
    int refine_steps = 32; // diamond steps at full resolution
};

struct me_result {
    motion_vector mv{0, 0};
    int cost = 0;  // error + lambda * vector bits
    int error = 0; // SATD of the prediction at the chosen vector
};

// Bits of the vector difference mv - pmv (two signed exp-Golomb codes).
int mvd_bits(motion_vector mv, motion_vector pmv);

// Searches around the candidates (quarter-sample vectors, predicted vector
// first). Vectors are kept where every prediction reads inside the
// reference's bordered planes.
me_result motion_search(const dsp_table &dsp, const me_reference &ref, const me_block &blk,
                        motion_vector pmv, const motion_vector *candidates, int count,
                        const me_params &params);

// Luma prediction of a w x h block (multiples of 8) at (x, y) moved by mv,
// into out (stride ostride): the decoder's motion compensation.
void predict_luma(const dsp_table &dsp, const mc_plane &ref, int x, int y, int w, int h,
                  motion_vector mv, uint8_t *out, int ostride);

} // namespace zuldec
