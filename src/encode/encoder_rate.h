// Per-picture rate control for a target bit rate.
//
// Each picture type t has a model log2(bits) = a[t] - slope * qp / 8 (the
// quantiser step doubles every 8 steps of qp), fitted to the pictures of that
// type coded so far. Pictures take the quantiser base + offset[t], with the
// configured offsets between the types; the base is the one at which the
// models spend the budget of the next second of pictures (their planned
// types), less what has been spent beyond the budget so far. It moves by a
// few steps per picture at most.
#pragma once

#include <cstdint>

#include "bitstream/coding_type.h"

namespace zuldec {

struct rate_control {
    double bits_per_picture = 0;
    double fps = 25;
    double debt = 0;    // bits spent beyond the budget so far
    double a[4] = {};   // model offset per picture type, indexed by int(coding_type)
    bool known[4] = {}; // model fitted to a coded picture of this type
    int offset[4] = {}; // quantiser offsets of the types against the base
    double slope = 1.1;
    double base = -1; // quantiser base of the last picture, -1 before the first
    int qp_min = 2, qp_max = 60;
};

void rate_init(rate_control &rc, double bits_per_second, double fps, const int offsets[4]);
// Quantiser for the next picture, types[0], followed in the window by
// types[1 .. count-1]; pixels: luma samples per picture.
int rate_pick_qp(rate_control &rc, const coding_type *types, int count, int64_t pixels);
void rate_update(rate_control &rc, coding_type type, int qp, uint64_t bits);
// Fits the model of type to a trial coding (no budget spent).
void rate_seed(rate_control &rc, coding_type type, int qp, uint64_t bits);

} // namespace zuldec
