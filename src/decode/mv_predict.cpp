#include "decode/mv_predict.h"

namespace zuldec {

namespace {

// |a - b| per component summed, in the 32-bit arithmetic the vectors live in
int32_t distance(motion_vector a, motion_vector b) {
    int32_t dx = wrap_sub(a.x, b.x);
    int32_t dy = wrap_sub(a.y, b.y);
    uint32_t ax = dx < 0 ? 0u - uint32_t(dx) : uint32_t(dx);
    uint32_t ay = dy < 0 ? 0u - uint32_t(dy) : uint32_t(dy);
    return int32_t(ax + ay);
}

bool same(motion_vector a, motion_vector b) { return a.x == b.x && a.y == b.y; }
bool is_zero(motion_vector v) { return (v.x | v.y) == 0; }

// Left and upper neighbours of block (bx, by) and the flag of the block above
// to the right of it.
struct neighbours {
    bool a, b, c;
    motion_vector va, vb;
};

inline neighbours find_neighbours(const block_record *info, const int32_t *refs, int W8, int bx,
                                  int by, bool slice_top) {
    neighbours n{};
    const int here = by * W8 + bx;
    n.a = bx > 0 && refs[here - 1] != -1;
    if (by > 0 && !slice_top) {
        n.b = refs[here - W8] != -1;
        n.c = refs[here - W8 + 1] != -1;
    }
    if (n.a) n.va = vector_of(info[here - 1]);
    if (n.b) n.vb = vector_of(info[here - W8]);
    return n;
}

// select_mv; when the three vectors agree every rule picks that vector (for
// no candidate at all they are all (0, 0)).
inline motion_vector choose(const neighbours &n, motion_vector vc) {
    if (same(n.va, n.vb) && same(n.vb, vc)) return vc;
    return select_mv(n.a, n.b, n.c, n.va, n.vb, vc);
}

// candidate C of a whole macroblock or first half: above right when that
// block is inter, else above left when A and B both are
inline motion_vector vector_c(const block_record *info, const neighbours &n, int W8, int bx,
                              int by) {
    if (n.c) return vector_of(info[(by - 1) * W8 + bx + 2]);
    if (n.a && n.b) return vector_of(info[(by - 1) * W8 + bx - 1]);
    return {0, 0};
}

// the skip vector is (0, 0) whenever A or B is unavailable or still
inline bool zero_skip(const neighbours &n) {
    return !n.a || is_zero(n.va) || !n.b || is_zero(n.vb);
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

mv_prediction mv_predict_16x16(const block_record *info, const int32_t *refs, int W8, int bx,
                               int by, bool slice_top) {
    const neighbours n = find_neighbours(info, refs, W8, bx, by, slice_top);
    mv_prediction r;
    r.predicted = choose(n, vector_c(info, n, W8, bx, by));
    r.skip = zero_skip(n) ? motion_vector{0, 0} : r.predicted;
    return r;
}

motion_vector mv_predict_skip(const block_record *info, const int32_t *refs, int W8, int bx, int by,
                              bool slice_top) {
    const neighbours n = find_neighbours(info, refs, W8, bx, by, slice_top);
    if (zero_skip(n)) return {0, 0};
    return choose(n, vector_c(info, n, W8, bx, by));
}

motion_vector mv_predict_part2(const block_record *info, const int32_t *refs, int W8, int bx,
                               int by, bool slice_top) {
    neighbours n = find_neighbours(info, refs, W8, bx, by, slice_top);
    motion_vector vc{0, 0};
    int r = -1;
    if (by % 2 == 0)
        r = by - 1;
    else if (by >= 3)
        r = by - 2;
    if (r < 0) {
        n.c = false;
    } else if (n.c) {
        vc = vector_of(info[r * W8 + bx + 2]);
    } else if (n.a && n.b) {
        vc = vector_of(info[r * W8 + bx - 1]);
    }
    return choose(n, vc);
}

mv_prediction mv_predict_16x16(const picture &p, int W8, int bx, int by, int slice_height) {
    return mv_predict_16x16(p.block_info, p.block_ref, W8, bx, by, by % slice_height == 0);
}

motion_vector mv_predict_part2(const picture &p, int W8, int bx, int by, int slice_height) {
    return mv_predict_part2(p.block_info, p.block_ref, W8, bx, by, by % slice_height == 0);
}

} // namespace zuldec
