// Macroblock mode decision: every candidate the slice type allows is coded
// as it would be sent (prediction through the decoder's primitives, levels
// from the forward transform, reconstruction through the decoder's inverse)
// and the one of least distortion + lambda * bits wins.
//
//   predicted and key-predicted slices: skipped, one vector, two 16x8 or two
//     8x16 halves, intra;
//   bidirectional slices: skipped (direct without residual), direct with
//     residual, one vector from either reference, intra;
//   intra slices: intra.
#pragma once

#include "encode/encoder_mb.h"
#include "encode/encoder_motion.h"

namespace zuldec {

struct mode_options {
    int search_range = 32;
    bool partitions = true; // try 16x8 and 8x16 in predicted slices
    bool coarse_search = true;
};

// Reference pictures of the slice: predicted slices use ref[0]; bidirectional
// ones ref[0] (the newest, direction 0) and ref[1] (the one before,
// direction 1).
struct mode_refs {
    const picture *ref[2] = {};
    const low_plane *low[2] = {};
    const low_plane *src_low = nullptr; // quarter-resolution source
    // bidirectional pictures: where the picture lies between ref[1] (0) and
    // ref[0] (1), in display order
    double position = 0.5;
};

// The best choice for the macroblock of env. The current picture's side
// information is left as it was; luma samples of the macroblock may hold a
// trial reconstruction (the decoder rewrites them all).
void decide_mb(const mb_env &env, const mode_refs &refs, const mode_options &opt, mb_choice &best);

// A cheap choice that cannot make a long run of one bits: skipped in
// predicted and bidirectional slices; in intra slices an intra macroblock
// without residual whose first mode is not the predicted one.
void fallback_mb(const mb_env &env, mb_choice &out);

} // namespace zuldec
