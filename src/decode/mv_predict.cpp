#include "decode/mv_predict.h"

namespace zuldec {

namespace {

motion_vector vector_at(const picture &p, int index) { return vector_of(p.block_info[index]); }

bool inter_at(const picture &p, int index) { return p.block_ref[index] != -1; }

// |a - b| per component summed, in the 32-bit arithmetic the vectors live in
int32_t distance(motion_vector a, motion_vector b) {
    int32_t dx = wrap_sub(a.x, b.x);
    int32_t dy = wrap_sub(a.y, b.y);
    uint32_t ax = dx < 0 ? 0u - uint32_t(dx) : uint32_t(dx);
    uint32_t ay = dy < 0 ? 0u - uint32_t(dy) : uint32_t(dy);
    return int32_t(ax + ay);
}

struct neighbours {
    bool a, b, c;
    motion_vector va, vb;
};

neighbours find_neighbours(const picture &p, int W8, int bx, int by, int slice_height) {
    neighbours n{};
    bool slice_top = by % slice_height == 0;
    int here = by * W8 + bx;
    n.a = bx > 0 && inter_at(p, here - 1);
    bool above = by > 0 && !slice_top;
    n.b = above && inter_at(p, here - W8);
    n.c = above && inter_at(p, here - W8 + 1);
    n.va = n.a ? vector_at(p, here - 1) : motion_vector{0, 0};
    n.vb = n.b ? vector_at(p, here - W8) : motion_vector{0, 0};
    return n;
}

} // namespace

motion_vector select_mv(bool a_available, bool b_available, bool c_available, motion_vector a,
                        motion_vector b, motion_vector c) {
    int n = int(a_available) + int(b_available) + int(c_available);
    if (n == 0) return {0, 0};
    if (n == 1) return a_available ? a : (b_available ? b : c);
    int32_t dab = distance(a, b), dbc = distance(b, c), dca = distance(c, a);
    int32_t m;
    if (dab > dbc) {
        if (dab <= dca) return c;
        m = dbc > dca ? dbc : dca;
    } else {
        if (dbc <= dca) {
            m = dbc;
        } else {
            if (dab > dca) return c;
            m = dca;
        }
    }
    if (m == dab) return c;
    if (m == dbc) return a;
    return b;
}

mv_prediction mv_predict_16x16(const picture &p, int W8, int bx, int by, int slice_height) {
    neighbours n = find_neighbours(p, W8, bx, by, slice_height);
    motion_vector vc{0, 0};
    if (n.c)
        vc = vector_at(p, (by - 1) * W8 + bx + 2);
    else if (n.a && n.b)
        vc = vector_at(p, (by - 1) * W8 + bx - 1);
    mv_prediction r;
    r.predicted = select_mv(n.a, n.b, n.c, n.va, n.vb, vc);
    bool zero_a = !n.a || (n.va.x == 0 && n.va.y == 0);
    bool zero_b = !n.b || (n.vb.x == 0 && n.vb.y == 0);
    r.skip = (zero_a || zero_b) ? motion_vector{0, 0} : r.predicted;
    return r;
}

motion_vector mv_predict_part2(const picture &p, int W8, int bx, int by, int slice_height) {
    neighbours n = find_neighbours(p, W8, bx, by, slice_height);
    motion_vector vc{0, 0};
    int r = -1;
    if (by % 2 == 0)
        r = by - 1;
    else if (by >= 3)
        r = by - 2;
    if (r < 0) {
        n.c = false;
    } else if (n.c) {
        vc = vector_at(p, r * W8 + bx + 2);
    } else if (n.a && n.b) {
        vc = vector_at(p, r * W8 + bx - 1);
    }
    return select_mv(n.a, n.b, n.c, n.va, n.vb, vc);
}

} // namespace zuldec
