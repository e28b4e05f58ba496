/*
 * Chooses each picture's quantiser so that the bits spent follow a target rate. rate_init sets the
 * budget, rate_pick_qp solves the per-type models for a base quantiser, and rate_update feeds the
 * coded size back into model and debt. rate_seed fits a model without touching the debt.
 */
#include "encode/encoder_rate.h"

#include <cmath>

#include "common/int_math.h"

namespace zuldec {

namespace {

// model offsets of the types against an intra picture at the same quantiser
constexpr double type_offset[4] = {0.0, -1.6, -2.6, -1.0};
constexpr double max_step = 3;

// A type not coded yet borrows the first known model, shifted by the offsets: 20 for type 0 gives
// 18.4 for type 1.
double model_a(const rate_control &rc, int type) {
    if (rc.known[type]) return rc.a[type];
    for (int t = 0; t < 4; ++t)
        if (rc.known[t]) return rc.a[t] - type_offset[t] + type_offset[type];
    return 0;
}

bool any_known(const rate_control &rc) {
    for (bool k : rc.known)
        if (k) return true;
    return false;
}

} // namespace

void rate_init(rate_control &rc, double bits_per_second, double fps, const int offsets[4]) {
    rc = rate_control{};
    rc.fps = fps > 0 ? fps : 25;
    rc.bits_per_picture = bits_per_second / rc.fps;
    for (int t = 0; t < 4; ++t) rc.offset[t] = offsets[t];
}

int rate_pick_qp(rate_control &rc, const coding_type *types, int count, int64_t pixels) {
    const int first = int(types[0]) & 3;
    double base;
    if (!any_known(rc)) {
        // nothing coded yet: a guess from the bits per sample
        const double bpp = rc.bits_per_picture / double(pixels > 0 ? pixels : 1);
        // 0.1 bits per sample gives 30, and each doubling lowers it by 8.
        base = 30 - 8 * std::log2(bpp / 0.1);
    } else {
        // bits of the window at base b: 2^(-slope * b / 8) * sum
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            const int t = int(types[i]) & 3;
            sum += std::exp2(model_a(rc, t) - rc.slope * rc.offset[t] / 8.0);
        }
        double budget =
            rc.bits_per_picture * count - rc.debt * (count / rc.fps < 1 ? count / rc.fps : 1);
        if (budget < 0.25 * rc.bits_per_picture * count)
            budget = 0.25 * rc.bits_per_picture * count;
        // With slope 1.1, a sum of twice the budget gives a base of about 7.3.
        base = 8.0 / rc.slope * (std::log2(sum) - std::log2(budget));
        if (rc.base >= 0) {
            if (base > rc.base + max_step) base = rc.base + max_step;
            if (base < rc.base - max_step) base = rc.base - max_step;
        }
    }
    base = base < rc.qp_min ? rc.qp_min : (base > rc.qp_max ? rc.qp_max : base);
    // Stored without the type offset, so the step limit compares like with like across types.
    rc.base = base;
    return clamp_int(int(std::lround(base)) + rc.offset[first], rc.qp_min, rc.qp_max);
}

void rate_update(rate_control &rc, coding_type t, int qp, uint64_t bits) {
    const int type = int(t) & 3;
    // The model solved for a: 1024 bits at qp 40 and slope 1.1 give 10 + 5.5 = 15.5.
    const double observed = std::log2(double(bits > 0 ? bits : 1)) + rc.slope * qp / 8.0;
    rc.a[type] = rc.known[type] ? 0.5 * rc.a[type] + 0.5 * observed : observed;
    rc.known[type] = true;
    rc.debt += double(bits) - rc.bits_per_picture;
}

void rate_seed(rate_control &rc, coding_type t, int qp, uint64_t bits) {
    const int type = int(t) & 3;
    rc.a[type] = std::log2(double(bits > 0 ? bits : 1)) + rc.slope * qp / 8.0;
    rc.known[type] = true;
    // A negative base lifts the step limit for the next pick.
    rc.base = -1;
}

} // namespace zuldec
