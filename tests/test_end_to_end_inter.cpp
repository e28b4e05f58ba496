// End to end through the public interface: predicted, key-predicted and
// bidirectional pictures written with the stream writer, against samples
// worked out here. The references are textured intra pictures; their decoded
// samples (read back with zuldec_flush, and for width 264 beyond the picture
// edge through probe pictures) are the ground truth that a naive
// interpolation, written from the kernel table, moves by the chosen vectors.
// Vector differences come from a model of the neighbour rules kept next to
// the writer: a record the model does not know (blocks of types 3 and 5
// write none) is never needed, the macroblock falls back to intra instead.
// Inter pictures keep their quantisers at 5 or below, where the deblocking
// filter leaves every sample alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "encode/stream_writer.h"
#include "zuldec.h"

namespace zuldec {
namespace {

using rng_t = std::mt19937;

int rand_in(rng_t &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

int clip255(int64_t v) { return int(std::clamp<int64_t>(v, 0, 255)); }

// ---------------------------------------------------------------------------
// Samples

struct plane {
    int w = 0, h = 0;
    std::vector<uint8_t> s;

    void init(int width, int height) {
        w = width;
        h = height;
        s.assign(size_t(w) * size_t(h), 0);
    }
    uint8_t &at(int x, int y) { return s[size_t(y) * size_t(w) + size_t(x)]; }
    int at(int x, int y) const { return s[size_t(y) * size_t(w) + size_t(x)]; }
    // a reference read outside its area takes the nearest edge sample
    int edge(int64_t x, int64_t y) const {
        return at(int(std::clamp<int64_t>(x, 0, w - 1)), int(std::clamp<int64_t>(y, 0, h - 1)));
    }
};

// Luma, first chroma plane, second chroma plane.
struct yuv {
    std::array<plane, 3> p;
};

size_t output_bytes(int w, int h) {
    return size_t(w) * size_t(h) + 2 * size_t(w / 2) * size_t(h / 2);
}

// The decoder's output: luma, then the second chroma plane, then the first.
yuv from_output(const std::vector<uint8_t> &out, int w, int h) {
    yuv pic;
    pic.p[0].init(w, h);
    pic.p[1].init(w / 2, h / 2);
    pic.p[2].init(w / 2, h / 2);
    size_t i = 0;
    for (int pl : {0, 2, 1})
        for (uint8_t &b : pic.p[pl].s) b = out[i++];
    return pic;
}

int count_differences(const yuv &a, const yuv &b) {
    int n = 0;
    for (int pl = 0; pl < 3; pl++)
        for (size_t i = 0; i < a.p[pl].s.size(); i++) n += a.p[pl].s[i] != b.p[pl].s[i];
    return n;
}

// ---------------------------------------------------------------------------
// Quarter-sample interpolation, written plainly from the kernel table

struct kernel {
    int first; // offset of the first tap from the integer position
    int count;
    int taps[5];
    int log2_norm;
};

constexpr kernel kernels[4] = {
    {0, 1, {1}, 0},
    {-2, 5, {-1, -2, 96, 42, -7}, 7},
    {-1, 4, {-1, 5, 5, -1}, 3},
    {-1, 5, {-7, 42, 96, -2, -1}, 7},
};

// Prediction at integer position (x, y) of the reference with phases (px, py).
int interpolate(const plane &ref, int64_t x, int64_t y, int px, int py) {
    if (px % 2 == 1 && py % 2 == 1) {
        constexpr int h[4] = {-1, 5, 5, -1}; // offsets -1..2
        int64_t t = 0;
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) t += h[r] * h[c] * ref.edge(x - 1 + c, y - 1 + r);
        int64_t a = ref.edge(x + (px == 3 ? 1 : 0), y + (py == 3 ? 1 : 0));
        return clip255((64 * a + t + 64) >> 7);
    }
    const kernel &kx = kernels[px];
    const kernel &ky = kernels[py];
    int64_t v = 0;
    for (int r = 0; r < ky.count; r++)
        for (int c = 0; c < kx.count; c++)
            v += int64_t(ky.taps[r]) * kx.taps[c] * ref.edge(x + kx.first + c, y + ky.first + r);
    const int shift = kx.log2_norm + ky.log2_norm;
    return clip255((v + ((int64_t(1) << shift) >> 1)) >> shift);
}

struct vec {
    int32_t x = 0, y = 0;
    bool operator==(const vec &) const = default;
};

// Prediction of the sample at (x, y) of the current picture.
int predict_sample(const plane &ref, int x, int y, vec mv) {
    return interpolate(ref, int64_t(x) + (mv.x >> 2), int64_t(y) + (mv.y >> 2), mv.x & 3, mv.y & 3);
}

// Flat offset that a lone DC level adds at quantisers 0..7: dequantised
// d = (level * M + 2^13) >> 14, the horizontal pass keeps d, the vertical pass
// gives (8 d + 64) >> 7.
int dc_offset(int qp, int level) {
    constexpr int mult[8] = {32768, 36061, 38968, 42495, 46341, 50535, 55437, 60424};
    int d = (level * mult[qp] + 8192) >> 14;
    return (8 * d + 64) >> 7;
}

int32_t half_floor(int32_t v) { return int32_t((int64_t(v) + 1) >> 1); }
int32_t half_trunc(int32_t v) { return int32_t((int64_t(v) + 1) / 2); }

// ---------------------------------------------------------------------------
// Model of the per-block records that vector prediction and direct mode read

constexpr int8_t rec_unknown = -2; // not written in this picture: stale contents
constexpr int8_t rec_intra = -1;

struct field {
    int W8 = 0;
    std::vector<vec> mv;
    std::vector<int8_t> ref; // rec_unknown, rec_intra or the selector

    void reset(int w8, int h8) {
        W8 = w8;
        size_t n = size_t(w8 + 2) * size_t(h8 + 3);
        mv.assign(n, vec{});
        ref.assign(n, rec_unknown);
    }
    // records are addressed by by * W8 + bx, also past the row's end
    int64_t index(int bx, int by) const { return int64_t(by) * W8 + bx; }
    bool get(int64_t i, vec &v, int8_t &r) const {
        if (i < 0 || i >= int64_t(ref.size()) || ref[size_t(i)] == rec_unknown) return false;
        v = mv[size_t(i)];
        r = ref[size_t(i)];
        return true;
    }
    void put(int bx, int by, vec v, int8_t r) {
        size_t i = size_t(index(bx, by));
        mv[i] = v;
        ref[i] = r;
    }
};

vec select_mv(bool a, bool b, bool c, vec A, vec B, vec C) {
    int n = int(a) + int(b) + int(c);
    if (n == 0) return {};
    if (n == 1) return a ? A : (b ? B : C);
    auto dist = [](vec p, vec q) {
        return std::llabs(int64_t(p.x) - q.x) + std::llabs(int64_t(p.y) - q.y);
    };
    const int64_t ab = dist(A, B), bc = dist(B, C), ca = dist(C, A);
    int64_t m;
    if (ab > bc) {
        if (ab <= ca) return C;
        m = bc > ca ? bc : ca;
    } else if (bc <= ca) {
        m = bc;
    } else {
        if (ab > ca) return C;
        m = ca;
    }
    if (m == ab) return C;
    if (m == bc) return A;
    return B;
}

struct prediction {
    bool ok = false; // false: a record it needs is not known
    vec pred, skip;
};

// The vector predictor of a whole macroblock (second = false) or of the second
// half of a 16x8 or 8x16 macroblock (second = true) at block (bx, by).
prediction predict(const field &f, int bx, int by, int slice_height, bool second) {
    prediction res;
    vec A, B, C, v;
    int8_t r;
    bool a = false, b = false, c = false;
    if (bx > 0) {
        if (!f.get(f.index(bx - 1, by), v, r)) return res;
        a = r >= 0;
        if (a) A = v;
    }
    const bool top = by > 0 && by % slice_height != 0;
    if (top) {
        if (!f.get(f.index(bx, by - 1), v, r)) return res;
        b = r >= 0;
        if (b) B = v;
        if (!f.get(f.index(bx + 1, by - 1), v, r)) return res;
        c = r >= 0;
    }
    int row = by - 1; // where the vectors of C and its substitute come from
    if (second && by % 2 != 0) row = by >= 3 ? by - 2 : -1;
    if (row < 0) c = false;
    if (c) {
        if (!f.get(int64_t(row) * f.W8 + bx + 2, C, r)) return res;
    } else if (a && b && row >= 0) {
        if (!f.get(f.index(bx - 1, row), C, r)) return res;
    }
    res.ok = true;
    res.pred = select_mv(a, b, c, A, B, C);
    bool zero_skip = !b || B == vec{} || !a || A == vec{};
    res.skip = zero_skip ? vec{} : res.pred;
    return res;
}

// ---------------------------------------------------------------------------
// Pictures written from random or chosen decisions, with what each
// macroblock is expected to show

enum class act { skip, intra, inter, direct };
enum ref_id { ref_newest = 0, ref_older = 1, ref_key = 2 };

struct mb_plan {
    int mbx = 0, mby = 0;
    act kind = act::intra;
    int type = 0;
    bool bi = false;                   // two predictions averaged: forward from the older reference
    int ref = ref_newest;              // single-reference macroblocks
    std::array<vec, 4> luma{}, back{}; // raster order; back: backward vectors when bi
    vec chroma{}, back_chroma{};
    std::array<int, 4> luma_off{};
    std::array<int, 2> chroma_off{};
};

struct choice {
    act kind = act::skip;
    int type = 0;
    int direction = 0;
};

struct policy {
    std::function<choice(rng_t &, int mbx, int mby, int slice_type)> pick;
    // vector wanted for a macroblock (half 0) or its second half (half 1)
    std::function<vec(rng_t &, vec pred, int mbx, int mby, int half)> target;
    std::function<int(rng_t &)> level; // DC level of an inter block; 0 leaves it uncoded
};

struct picture_layout {
    int type = 1;
    std::vector<int> slice_types; // per slice, repeated; empty: all of the picture's type
    int max_qp = 5;
};

picture_layout spec_of(int type, int max_qp = 5, std::vector<int> slice_types = {}) {
    picture_layout s;
    s.type = type;
    s.max_qp = max_qp;
    s.slice_types = std::move(slice_types);
    return s;
}

struct coded_picture {
    std::vector<uint8_t> bytes;
    std::vector<mb_plan> mbs;
    field records; // as the picture leaves them, for direct mode of later pictures
};

struct tally {
    int by_type[8] = {};
    int skip_p = 0, skip_b = 0, direct = 0, bi_single[2] = {}, intra = 0;
    int64_t largest = 0; // largest vector component magnitude
};

void note_vector(tally &t, vec v) {
    t.largest = std::max<int64_t>({t.largest, std::llabs(int64_t(v.x)), std::llabs(int64_t(v.y))});
}

// Vector difference towards the target, kept below 32768 in magnitude: codes
// of at most 15 leading zeros, which the reader takes at any bit position.
mv_diff diff_towards(vec pred, vec target, vec &result) {
    auto one = [](int32_t p, int32_t t, int32_t &r) {
        int64_t d = std::clamp<int64_t>(int64_t(t) - p, -32767, 32767);
        r = int32_t(p + d);
        return int32_t(d);
    };
    mv_diff d;
    d.x = one(pred.x, target.x, result.x);
    d.y = one(pred.y, target.y, result.y);
    return d;
}

// Low-frequency texture for intra blocks, now and then a saturating DC.
void texture(rng_t &rng, int16_t *block) {
    int n = rand_in(rng, 0, 6);
    for (int i = 0; i < n; i++)
        block[8 * rand_in(rng, 0, 3) + rand_in(rng, 0, 3)] = int16_t(rand_in(rng, -30, 30));
    if (rng() % 12 == 0) block[0] = int16_t(rng() % 2 ? 250 : -250);
}

using residual_store = std::array<std::array<int16_t, 64>, 6>;

// One macroblock's syntax, plan and records. False when its vectors would
// depend on a record the model does not know.
bool build_mb(const choice &ch, int st, int mbx, int mby, int sh, int qp, const policy &pol,
              const field *colocated, rng_t &rng, field &f, mb_syntax &mb, mb_plan &plan,
              residual_store &res) {
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    plan = mb_plan{};
    plan.mbx = mbx;
    plan.mby = mby;
    plan.kind = ch.kind;
    plan.type = ch.type;
    plan.ref = st == 3 ? ref_key : ref_newest;
    auto block_pos = [&](int k, int &bx, int &by) {
        bx = bx0 + (k & 1);
        by = by0 + (k >> 1);
    };
    auto residuals = [&] {
        for (int k = 0; k < 6; k++) {
            int level = pol.level(rng);
            res[size_t(k)][0] = int16_t(level);
            (k < 4 ? plan.luma_off[size_t(k)] : plan.chroma_off[size_t(k - 4)]) =
                dc_offset(qp, level);
            if (k < 4)
                mb.res.luma[k] = res[size_t(k)].data();
            else
                mb.res.chroma[k - 4] = res[size_t(k)].data();
        }
    };
    switch (ch.kind) {
    case act::intra: {
        mb = intra_mb(rand_in(rng, 0, 4), rand_in(rng, 0, 4), rand_in(rng, 0, 4),
                      rand_in(rng, 0, 4), uint32_t(rand_in(rng, 0, 3)));
        for (int k = 0; k < 6; k++) {
            texture(rng, res[size_t(k)].data());
            if (k < 4)
                mb.res.luma[k] = res[size_t(k)].data();
            else
                mb.res.chroma[k - 4] = res[size_t(k)].data();
        }
        for (int k = 0; k < 4; k++) {
            int bx, by;
            block_pos(k, bx, by);
            f.put(bx, by, vec{}, rec_intra);
        }
        return true;
    }
    case act::skip:
    case act::direct: {
        if (st != 2) { // skipped macroblock of a predicted slice
            prediction pr = predict(f, bx0, by0, sh, false);
            if (!pr.ok) return false;
            mb = skipped_mb();
            plan.luma.fill(pr.skip);
            plan.chroma = {half_floor(pr.skip.x), half_floor(pr.skip.y)};
            for (int k = 0; k < 4; k++) {
                int bx, by;
                block_pos(k, bx, by);
                f.put(bx, by, pr.skip, 0);
            }
            return true;
        }
        // direct mode: halves of the co-located vectors of the newest reference
        plan.bi = true;
        for (int k = 0; k < 4; k++) {
            int bx, by;
            block_pos(k, bx, by);
            vec c;
            int8_t r;
            if (!colocated || !colocated->get(colocated->index(bx, by), c, r)) return false;
            vec fw{half_floor(c.x), half_floor(c.y)};
            vec bw{int32_t(int64_t(fw.x) - c.x), int32_t(int64_t(fw.y) - c.y)};
            plan.luma[size_t(k)] = fw;
            plan.back[size_t(k)] = bw;
        }
        plan.chroma = {half_floor(plan.luma[3].x), half_floor(plan.luma[3].y)};
        plan.back_chroma = {half_floor(plan.back[3].x), half_floor(plan.back[3].y)};
        for (int k = 0; k < 4; k++) {
            int bx, by;
            block_pos(k, bx, by);
            f.put(bx, by, plan.back[size_t(k)], 1);
        }
        if (ch.kind == act::direct) {
            mb = direct_mb();
            residuals();
        } else {
            mb = skipped_mb();
        }
        return true;
    }
    case act::inter:
        break;
    }
    const int t = st == 2 ? 0 : ch.type;
    const int8_t sel = st == 2 ? int8_t(ch.direction) : int8_t(0);
    if (st == 2) plan.ref = ch.direction == 0 ? ref_newest : ref_older;
    prediction p1 = predict(f, bx0, by0, sh, false);
    if (!p1.ok) return false;
    vec mv1 = p1.pred, mv2;
    mv_diff d1, d2;
    if (t <= 2) d1 = diff_towards(p1.pred, pol.target(rng, p1.pred, mbx, mby, 0), mv1);
    if (t == 0) {
        for (int k = 0; k < 4; k++) {
            int bx, by;
            block_pos(k, bx, by);
            f.put(bx, by, mv1, sel);
        }
        plan.luma.fill(mv1);
        plan.chroma = {half_floor(mv1.x), half_floor(mv1.y)};
    } else if (t == 1 || t == 2) {
        // the first half is recorded before the second is predicted
        int sx = t == 1 ? 1 : 0, sy = t == 1 ? 0 : 1; // from the first block to its partner
        f.put(bx0, by0, mv1, sel);
        f.put(bx0 + sx, by0 + sy, mv1, sel);
        int qx = t == 1 ? bx0 : bx0 + 1, qy = t == 1 ? by0 + 1 : by0; // second half's first block
        prediction p2 = predict(f, qx, qy, sh, true);
        if (!p2.ok) return false;
        d2 = diff_towards(p2.pred, pol.target(rng, p2.pred, mbx, mby, 1), mv2);
        f.put(qx, qy, mv2, sel);
        f.put(qx + sx, qy + sy, mv2, sel);
        plan.luma = t == 1 ? std::array<vec, 4>{mv1, mv1, mv2, mv2}
                           : std::array<vec, 4>{mv1, mv2, mv1, mv2};
        plan.chroma = {half_floor(half_floor(int32_t(int64_t(mv1.x) + mv2.x))),
                       half_floor(half_floor(int32_t(int64_t(mv1.y) + mv2.y)))};
    } else { // types 3 and 5: the prediction itself, nothing recorded
        plan.luma.fill(mv1);
        plan.chroma = {half_trunc(mv1.x), half_trunc(mv1.y)};
    }
    mb = st == 2 ? bi_mb(ch.direction, d1, rng() % 2 == 0) : inter_mb(t, d1, d2);
    residuals();
    return true;
}

void write_picture(const sequence_header &seq, bool with_header, const picture_layout &layout,
                   const policy &pol, const field *colocated, rng_t &rng, coded_picture &out,
                   tally *t = nullptr) {
    picture_writer pic = begin_picture(seq, coding_type(layout.type));
    out = coded_picture{};
    out.records.reset(pic.W8, pic.H8);
    const int sh = pic.slice_height;
    for (int i = 0; i < slice_count(pic); i++) {
        const int st = layout.slice_types.empty()
                           ? layout.type
                           : layout.slice_types[size_t(i) % layout.slice_types.size()];
        const int qp = rand_in(rng, 0, layout.max_qp);
        const bool qp_change = rng() % 2 == 0;
        slice_writer s = begin_slice(pic, i * sh, coding_type(st), qp, qp_change);
        while (s.cursor < s.mb_count) {
            int mbx, mby;
            mb_position(s, s.cursor, mbx, mby);
            int delta = 0;
            if (qp_change)
                delta = std::array<int, 3>{0, 2, -2}[size_t(rand_in(rng, 0, qp >= 2 ? 2 : 1))];
            choice ch = st == 0 ? choice{act::intra} : pol.pick(rng, mbx, mby, st);
            field next = out.records;
            mb_syntax mb;
            mb_plan plan;
            residual_store res{};
            if (!build_mb(ch, st, mbx, mby, sh, qp + delta, pol, colocated, rng, next, mb, plan,
                          res)) {
                next = out.records;
                res = residual_store{};
                ch = choice{act::intra};
                build_mb(ch, st, mbx, mby, sh, qp + delta, pol, colocated, rng, next, mb, plan,
                         res);
            }
            if (mb.kind != mb_kind::skipped) mb.qp_delta = delta;
            ASSERT_EQ(write_mb(s, mb), 0) << "macroblock " << mbx << "," << mby;
            out.records = std::move(next);
            out.mbs.push_back(plan);
            if (t) {
                if (plan.kind == act::intra) t->intra++;
                if (plan.kind == act::skip) (st == 2 ? t->skip_b : t->skip_p)++;
                if (plan.kind == act::direct) t->direct++;
                if (plan.kind == act::inter && st != 2) t->by_type[plan.type]++;
                if (plan.kind == act::inter && st == 2) t->bi_single[ch.direction]++;
                for (vec v : plan.luma) note_vector(*t, v);
                if (plan.bi)
                    for (vec v : plan.back) note_vector(*t, v);
            }
        }
        ASSERT_EQ(end_slice(s), 0);
    }
    out.bytes = frame_bytes(pic, with_header ? &seq : nullptr);
}

// ---------------------------------------------------------------------------
// Expected samples

struct expected {
    yuv pic;
    std::array<std::vector<uint8_t>, 3> known;
};

// refs: the newest reference, the one before it, the newest key picture
// (extended areas); null where the picture does not use one.
// The planes of e take the sizes of shape's.
void expect_picture(const coded_picture &cp, const yuv &shape,
                    const std::array<const yuv *, 3> &refs, expected &e) {
    for (int pl = 0; pl < 3; pl++)
        e.pic.p[size_t(pl)].init(shape.p[size_t(pl)].w, shape.p[size_t(pl)].h);
    for (int pl = 0; pl < 3; pl++) e.known[size_t(pl)].assign(e.pic.p[size_t(pl)].s.size(), 0);
    auto block = [&](int pl, int x0, int y0, vec mv, vec back, int off, const mb_plan &m) {
        plane &dst = e.pic.p[size_t(pl)];
        for (int i = 0; i < 8; i++)
            for (int j = 0; j < 8; j++) {
                int x = x0 + j, y = y0 + i;
                if (x >= dst.w || y >= dst.h) continue;
                int v;
                if (m.bi) {
                    int pf = predict_sample(refs[ref_older]->p[size_t(pl)], x, y, mv);
                    int pg = predict_sample(refs[ref_newest]->p[size_t(pl)], x, y, back);
                    v = clip255(off + ((pf + pg + 1) >> 1));
                } else {
                    v = clip255(predict_sample(refs[size_t(m.ref)]->p[size_t(pl)], x, y, mv) + off);
                }
                dst.at(x, y) = uint8_t(v);
                e.known[size_t(pl)][size_t(y) * size_t(dst.w) + size_t(x)] = m.kind != act::intra;
            }
    };
    for (const mb_plan &m : cp.mbs) {
        if (m.kind == act::intra) continue; // samples nobody works out here
        for (int k = 0; k < 4; k++)
            block(0, 16 * m.mbx + 8 * (k & 1), 16 * m.mby + 8 * (k >> 1), m.luma[size_t(k)],
                  m.back[size_t(k)], m.luma_off[size_t(k)], m);
        for (int pl = 1; pl < 3; pl++)
            block(pl, 8 * m.mbx, 8 * m.mby, m.chroma, m.back_chroma, m.chroma_off[size_t(pl - 1)],
                  m);
    }
}

// Compares the samples the test works out; counts them into checked.
::testing::AssertionResult matches(const yuv &got, const expected &e, int &checked) {
    checked = 0;
    for (int pl = 0; pl < 3; pl++) {
        const plane &g = got.p[size_t(pl)];
        const plane &x = e.pic.p[size_t(pl)];
        for (int y = 0; y < x.h; y++)
            for (int c = 0; c < x.w; c++) {
                if (!e.known[size_t(pl)][size_t(y) * size_t(x.w) + size_t(c)]) continue;
                checked++;
                if (g.at(c, y) != x.at(c, y))
                    return ::testing::AssertionFailure()
                           << "plane " << pl << " sample (" << c << ", " << y << "): " << g.at(c, y)
                           << ", expected " << x.at(c, y);
            }
    }
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Decoding

sequence_header make_seq(int w, int h, int sh_intra, int sh_inter) {
    // stream order of the slice heights: types 0, 3, 1, 2
    return sequence_header{w, h, {sh_intra, sh_inter, sh_inter, sh_inter}};
}

struct session {
    sequence_header seq{};
    zuldec_decoder *dec = nullptr;
    std::vector<uint8_t> out;

    explicit session(const sequence_header &s)
        : seq(s), dec(create_decoder()), out(output_bytes(s.width, s.height)) {}
    ~session() { free_decoder(dec); }
    session(const session &) = delete;
    session &operator=(const session &) = delete;

    int feed(const std::vector<uint8_t> &frame) {
        return decode(dec, frame.data(), int(frame.size()), out.data(), nullptr);
    }
    int flush() { return zuldec_flush(dec, out.data()); }
    yuv picture() const { return from_output(out, seq.width, seq.height); }
};

choice always(act kind, int type = 0, int direction = 0) { return choice{kind, type, direction}; }

policy intra_policy() {
    policy p;
    p.pick = [](rng_t &, int, int, int) { return always(act::intra); };
    p.target = [](rng_t &, vec pred, int, int, int) { return pred; };
    p.level = [](rng_t &) { return 0; };
    return p;
}

// Random decisions of every kind the slice type allows; vectors small,
// reaching over the picture's edges, or far outside.
policy mixed_policy(int w, int h, int far_percent = 8) {
    policy p;
    p.pick = [](rng_t &rng, int, int, int st) {
        int r = rand_in(rng, 0, 99);
        if (st == 2) {
            if (r < 25) return always(act::skip);
            if (r < 45) return always(act::direct);
            if (r < 90) return always(act::inter, 0, r % 2);
            return always(act::intra);
        }
        if (r < 18) return always(act::skip);
        if (r < 44) return always(act::inter, 0);
        if (r < 58) return always(act::inter, 1);
        if (r < 72) return always(act::inter, 2);
        if (r < 79) return always(act::inter, 3);
        if (r < 86) return always(act::inter, 5);
        return always(act::intra);
    };
    p.target = [w, h, far_percent](rng_t &rng, vec pred, int mbx, int mby, int) {
        auto component = [&](int size, int pos, int32_t pr) -> int32_t {
            if (rand_in(rng, 0, 99) < far_percent) { // some 10000 samples away, or farther
                int32_t sign = rng() % 2 ? 1 : -1;
                if (rng() % 2) return sign * 40000 + rand_in(rng, -7, 7);
                return int32_t(int64_t(pr) + sign * 32767);
            }
            int r = rand_in(rng, 0, 99);
            if (r < 20) return pr + rand_in(rng, -2, 2);
            if (r < 60) return rand_in(rng, -40, 40);
            // anywhere from 40 samples before the edge to 40 past the other one
            return 4 * (rand_in(rng, -40, size + 40) - pos) + rand_in(rng, 0, 3);
        };
        return vec{component(w, 16 * mbx, pred.x), component(h, 16 * mby, pred.y)};
    };
    p.level = [](rng_t &rng) { return rng() % 3 == 0 ? rand_in(rng, -800, 800) : 0; };
    return p;
}

// Extended areas of the two newest references: the decoded pictures, and for
// width 264 the eight more columns and rows, read through bidirectional probe
// pictures that copy one reference moved by whole samples (probes are never
// references themselves).
void reference_areas(session &ss, rng_t &rng, const yuv &older_out, const yuv &newest_out,
                     yuv &older_ext, yuv &newest_ext) {
    older_ext = older_out;
    newest_ext = newest_out;
    if (ss.seq.width != 264) return;
    for (int direction = 0; direction < 2; direction++) {
        const yuv &src = direction == 0 ? newest_out : older_out;
        yuv &ext = direction == 0 ? newest_ext : older_ext;
        yuv probes[2][2]; // [moved right][moved down]
        for (int dx = 0; dx < 2; dx++)
            for (int dy = 0; dy < 2; dy++) {
                if (dx + dy == 0) continue;
                policy p;
                p.pick = [direction](rng_t &, int, int, int) {
                    return always(act::inter, 0, direction);
                };
                p.target = [dx, dy](rng_t &, vec, int, int, int) { return vec{32 * dx, 32 * dy}; };
                p.level = [](rng_t &) { return 0; };
                coded_picture probe;
                write_picture(ss.seq, false, spec_of(2), p, nullptr, rng, probe);
                for (const mb_plan &m : probe.mbs) ASSERT_EQ(m.kind, act::inter);
                ASSERT_EQ(ss.feed(probe.bytes), 1);
                probes[dx][dy] = ss.picture();
                // where the probe reads inside the picture it must show the picture moved
                for (int pl = 0; pl < 3; pl++) {
                    const int s = pl == 0 ? 8 : 4;
                    const plane &pp = probes[dx][dy].p[size_t(pl)];
                    for (int y = 0; y + s * dy < pp.h; y++)
                        for (int x = 0; x + s * dx < pp.w; x++)
                            ASSERT_EQ(pp.at(x, y), src.p[size_t(pl)].at(x + s * dx, y + s * dy));
                }
            }
        for (int pl = 0; pl < 3; pl++) {
            const int s = pl == 0 ? 8 : 4;
            const plane &o = src.p[size_t(pl)];
            plane &x = ext.p[size_t(pl)];
            x.init(o.w + s, o.h + s);
            for (int y = 0; y < x.h; y++)
                for (int c = 0; c < x.w; c++) {
                    int mx = c >= o.w ? 1 : 0, my = y >= o.h ? 1 : 0;
                    x.at(c, y) =
                        mx + my == 0
                            ? o.s[size_t(y) * size_t(o.w) + size_t(c)]
                            : uint8_t(probes[mx][my].p[size_t(pl)].at(c - s * mx, y - s * my));
                }
        }
    }
}

// Decodes a picture whose output comes with the next call and reads it back
// with zuldec_flush.
void decode_delayed(session &ss, const coded_picture &cp, int expected_result, yuv &out) {
    ASSERT_EQ(ss.feed(cp.bytes), expected_result);
    ASSERT_EQ(ss.flush(), 1);
    out = ss.picture();
}

// got: a decoded picture, or a reference's extended area (so that for width
// 264 the samples past the picture are checked too).
void check_picture(const yuv &got, const coded_picture &cp, const std::array<const yuv *, 3> &refs,
                   const char *what) {
    expected e;
    expect_picture(cp, got, refs, e);
    int checked = 0;
    ::testing::AssertionResult same = matches(got, e, checked);
    EXPECT_TRUE(same) << what;
    // most of every picture is worked out (intra macroblocks are not)
    if (same) {
        EXPECT_GE(checked, int(got.p[0].s.size() * 3 / 2) / 4) << what;
    }
}

// ---------------------------------------------------------------------------

// The naive interpolation every expectation below rests on, against values
// worked out by hand: source S[r][c] = (37 r + 11 c + 3 r c) mod 256, the
// sample in row 3, column 5 at each phase pair (rows: vertical phase).
TEST(EndToEndInter, NaiveInterpolationGivesTheHandWorkedValues) {
    plane src;
    src.init(16, 16);
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++) src.at(c, r) = uint8_t((37 * r + 11 * c + 3 * r * c) % 256);
    constexpr int want[4][4] = {
        {211, 216, 221, 228}, {154, 155, 154, 165}, {109, 111, 100, 118}, {64, 53, 51, 65}};
    for (int py = 0; py < 4; py++)
        for (int px = 0; px < 4; px++)
            EXPECT_EQ(predict_sample(src, 5, 3, vec{px, py}), want[py][px]) << px << "," << py;
}

struct size_case {
    int w, h, slice_height;
    unsigned seed;
};

TEST(EndToEndInter, PredictedPicturesMatchIndependentPrediction) {
    const size_case cases[] = {
        {48, 32, 2, 1},   {64, 48, 4, 2},  {200, 120, 6, 3}, // 25 x 15 blocks
        {100, 76, 2, 4},                                     // samples no macroblock covers
        {264, 216, 4, 5}, {80, 64, 16, 6},
    };
    tally t;
    for (const size_case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.w << "x" << c.h << " slice height " << c.slice_height);
        const sequence_header seq = make_seq(c.w, c.h, 4, c.slice_height);
        session ss(seq);
        rng_t rng(c.seed);
        coded_picture i0, p1, p2;
        write_picture(seq, true, spec_of(0, 40), intra_policy(), nullptr, rng, i0);
        yuv i0_out, p1_out, p2_out, i0_ext, p1_ext, p2_ext;
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, i0, -4, i0_out));
        const policy mix = mixed_policy(c.w, c.h);
        write_picture(seq, false, spec_of(1), mix, nullptr, rng, p1, &t);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, p1, 1, p1_out));
        ASSERT_NO_FATAL_FAILURE(reference_areas(ss, rng, i0_out, p1_out, i0_ext, p1_ext));
        check_picture(p1_ext, p1, {&i0_ext, nullptr, nullptr}, "first predicted picture");
        // the second one predicts from the first
        write_picture(seq, false, spec_of(1), mix, nullptr, rng, p2, &t);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, p2, 1, p2_out));
        ASSERT_NO_FATAL_FAILURE(reference_areas(ss, rng, p1_out, p2_out, p1_ext, p2_ext));
        check_picture(p2_ext, p2, {&p1_ext, nullptr, nullptr}, "second predicted picture");
    }
    // every kind of macroblock took part
    for (int type : {0, 1, 2, 3, 5}) EXPECT_GT(t.by_type[type], 5) << "type " << type;
    EXPECT_GT(t.skip_p, 5);
    EXPECT_GT(t.intra, 5);
}

TEST(EndToEndInter, KeyPredictedSlicesUseTheNewestKeyPicture) {
    struct key_case {
        int w, h, slice_height;
        picture_layout layout;
        unsigned seed;
    };
    const key_case cases[] = {
        {48, 32, 2, spec_of(3), 11},
        {64, 48, 4, spec_of(3), 12},
        {200, 120, 2, spec_of(3), 13},
        // a predicted picture whose slices alternate between the two references
        {64, 64, 2, spec_of(1, 5, {1, 3}), 14},
        {64, 64, 4, spec_of(1, 5, {3, 1, 3}), 15},
    };
    for (const key_case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " seed " << c.seed);
        const sequence_header seq = make_seq(c.w, c.h, 4, c.slice_height);
        session ss(seq);
        rng_t rng(c.seed);
        coded_picture i0, p1, k2;
        yuv i0_out, p1_out, k2_out;
        write_picture(seq, true, spec_of(0, 30), intra_policy(), nullptr, rng, i0);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, i0, -4, i0_out));
        write_picture(seq, false, spec_of(1), mixed_policy(c.w, c.h), nullptr, rng, p1);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, p1, 1, p1_out));
        // the two candidate references differ in most places
        ASSERT_GT(count_differences(i0_out, p1_out), int(output_bytes(c.w, c.h)) / 3);
        write_picture(seq, false, c.layout, mixed_policy(c.w, c.h), nullptr, rng, k2);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, k2, 1, k2_out));
        check_picture(k2_out, k2, {&p1_out, nullptr, &i0_out}, "key-predicted slices");
    }
}

TEST(EndToEndInter, BidirectionalPicturesMatchIndependentPrediction) {
    struct bi_case {
        size_case size;
        bool copy_reference; // the newest reference repeats the older one with zero vectors
    };
    const bi_case cases[] = {
        {{48, 32, 2, 21}, false},   {{64, 48, 4, 22}, false},  {{200, 120, 4, 23}, false},
        {{264, 216, 2, 24}, false}, {{100, 76, 6, 25}, false}, {{48, 48, 2, 26}, true},
    };
    tally t;
    for (const bi_case &bc : cases) {
        const size_case &c = bc.size;
        SCOPED_TRACE(::testing::Message()
                     << c.w << "x" << c.h << " slice height " << c.slice_height);
        const sequence_header seq = make_seq(c.w, c.h, 4, c.slice_height);
        session ss(seq);
        rng_t rng(c.seed);
        coded_picture i0, p1, b;
        yuv i0_out, p1_out, i0_ext, p1_ext;
        write_picture(seq, true, spec_of(0, 40), intra_policy(), nullptr, rng, i0);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, i0, -4, i0_out));
        policy first = mixed_policy(c.w, c.h);
        if (bc.copy_reference) {
            first.pick = [](rng_t &, int, int, int) { return always(act::skip); };
        }
        write_picture(seq, false, spec_of(1, 0), first, nullptr, rng, p1);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, p1, 1, p1_out));
        if (bc.copy_reference) {
            ASSERT_EQ(count_differences(i0_out, p1_out), 0);
        }
        ASSERT_NO_FATAL_FAILURE(reference_areas(ss, rng, i0_out, p1_out, i0_ext, p1_ext));
        // bidirectional pictures are shown by their own call and leave the
        // references as they were
        for (int n = 0; n < 3; n++) {
            write_picture(seq, false, spec_of(2), mixed_policy(c.w, c.h), &p1.records, rng, b, &t);
            ASSERT_EQ(ss.feed(b.bytes), 1);
            check_picture(ss.picture(), b, {&p1_ext, &i0_ext, nullptr}, "bidirectional picture");
            if (bc.copy_reference) {
                // equal vectors into equal pictures: the average is the single prediction
                const yuv got = ss.picture();
                for (const mb_plan &m : b.mbs) {
                    if (m.kind != act::skip) continue;
                    for (vec v : m.luma) EXPECT_EQ(v, vec{});
                    for (int y = 0; y < 16; y++)
                        for (int x = 0; x < 16; x++)
                            ASSERT_EQ(got.p[0].at(16 * m.mbx + x, 16 * m.mby + y),
                                      i0_out.p[0].at(16 * m.mbx + x, 16 * m.mby + y));
                }
            }
        }
    }
    EXPECT_GT(t.skip_b, 5);
    EXPECT_GT(t.direct, 5);
    EXPECT_GT(t.bi_single[0], 5);
    EXPECT_GT(t.bi_single[1], 5);
}

// Co-located vector (5, -5): forward (3, -2) into the older reference,
// backward (-2, 3) into the newest; chroma (2, -1) and (-1, 2).
TEST(EndToEndInter, DirectModeHalvesTheCoLocatedVector) {
    const int w = 32, h = 32;
    const sequence_header seq = make_seq(w, h, 4, 2);
    session ss(seq);
    rng_t rng(31);
    coded_picture i0, p1, b2;
    yuv i0_out, p1_out;
    write_picture(seq, true, spec_of(0, 30), intra_policy(), nullptr, rng, i0);
    ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, i0, -4, i0_out));
    policy p;
    p.pick = [](rng_t &, int mbx, int mby, int) {
        return mbx == 0 && mby == 0 ? always(act::inter, 0) : always(act::skip);
    };
    p.target = [](rng_t &, vec, int, int, int) { return vec{5, -5}; };
    p.level = [](rng_t &) { return 0; };
    write_picture(seq, false, spec_of(1, 0), p, nullptr, rng, p1);
    ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, p1, 1, p1_out));
    policy skip_all = p;
    skip_all.pick = [](rng_t &, int, int, int) { return always(act::skip); };
    write_picture(seq, false, spec_of(2, 0), skip_all, &p1.records, rng, b2);
    ASSERT_EQ(ss.feed(b2.bytes), 1);
    const yuv b = ss.picture();
    for (int pl = 0; pl < 3; pl++) {
        const int n = pl == 0 ? 16 : 8;
        const vec f = pl == 0 ? vec{3, -2} : vec{2, -1};
        const vec g = pl == 0 ? vec{-2, 3} : vec{-1, 2};
        const vec single = pl == 0 ? vec{5, -5} : vec{3, -2};
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                int pf = predict_sample(i0_out.p[size_t(pl)], x, y, f);
                int pg = predict_sample(p1_out.p[size_t(pl)], x, y, g);
                ASSERT_EQ(b.p[size_t(pl)].at(x, y), (pf + pg + 1) >> 1)
                    << pl << ": " << x << "," << y;
                ASSERT_EQ(p1_out.p[size_t(pl)].at(x, y),
                          predict_sample(i0_out.p[size_t(pl)], x, y, single));
            }
    }
    check_picture(b, b2, {&p1_out, &i0_out, nullptr}, "direct picture");
}

// ---------------------------------------------------------------------------

// One slice of a picture whose luma is flat at value and whose chroma is 128:
// the slice's first block predicts 128 and adds a DC level, every other block
// copies its left neighbour (first column: the one above). Intra macroblocks
// in a slice of any type.
std::vector<uint8_t> flat_slice(const sequence_header &seq, int picture_type, int slice_index,
                                int slice_type, int value) {
    picture_writer pic = begin_picture(seq, coding_type(picture_type));
    const int sh = pic.slice_height;
    slice_writer s = begin_slice(pic, slice_index * sh, coding_type(slice_type), 0, false);
    std::array<int16_t, 64> dc{};
    dc[0] = int16_t(8 * (value - 128)); // dc_offset(0, 8 * v) = v
    while (s.cursor < s.mb_count) {
        int mbx, mby;
        mb_position(s, s.cursor, mbx, mby);
        mb_syntax mb = intra_mb(1, 1, 0, 1, 0);
        if (mbx == 0) {
            bool slice_top = (2 * mby) % sh == 0;
            mb.luma_modes[0] = slice_top ? 2 : 0;
            if (slice_top) mb.res.luma[0] = dc.data();
        }
        EXPECT_EQ(write_mb(s, mb), 0);
    }
    EXPECT_EQ(end_slice(s), 0);
    return pic.bytes;
}

std::vector<uint8_t> flat_frame(const sequence_header &seq, bool with_header, int type, int value) {
    std::vector<uint8_t> frame;
    if (with_header) {
        bit_writer bw;
        write_sequence_header(bw, seq);
        frame = bw.bytes;
    }
    picture_writer probe = begin_picture(seq, coding_type(type));
    for (int i = 0; i < slice_count(probe); i++) {
        std::vector<uint8_t> s = flat_slice(seq, type, i, type, value);
        frame.insert(frame.end(), s.begin(), s.end());
    }
    return frame;
}

::testing::AssertionResult is_flat(const std::vector<uint8_t> &out, int w, int h, int luma) {
    for (size_t i = 0; i < out.size(); i++) {
        int want = i < size_t(w) * size_t(h) ? luma : 128;
        if (out[i] != want)
            return ::testing::AssertionFailure()
                   << "byte " << i << ": " << int(out[i]) << ", expected " << want;
    }
    return ::testing::AssertionSuccess();
}

TEST(EndToEndInter, OutputOrderFollowsTheReferenceRotation) {
    const int w = 48, h = 32;
    const sequence_header seq = make_seq(w, h, 2, 2);
    session ss(seq);
    // coded order I0 P2 B1 P4 B3, each picture flat at its own value
    struct step {
        int type, value, result, shown; // shown: value of the picture copied out, 0 none
    };
    const step steps[] = {
        {0, 40, -4, 0}, {1, 80, 1, 40}, {2, 120, 1, 120}, {1, 160, 1, 80}, {2, 200, 1, 200},
    };
    bool first = true;
    for (const step &s : steps) {
        std::fill(ss.out.begin(), ss.out.end(), uint8_t(7));
        ASSERT_EQ(ss.feed(flat_frame(seq, first, s.type, s.value)), s.result)
            << "value " << s.value;
        first = false;
        if (s.shown) {
            EXPECT_TRUE(is_flat(ss.out, w, h, s.shown)) << "call of " << s.value;
        }
    }
    ASSERT_EQ(ss.flush(), 1);
    EXPECT_TRUE(is_flat(ss.out, w, h, 160));
    EXPECT_EQ(ss.flush(), -4);
}

TEST(EndToEndInter, FarVectorsPredictTheClampedEdge) {
    struct far_case {
        size_case size;
        bool chain; // each macroblock adds the largest differences to its left neighbour's vector
    };
    const far_case cases[] = {
        {{64, 48, 4, 41}, false},
        {{200, 120, 2, 42}, false},
        {{264, 216, 4, 43}, false},
        {{4096, 16, 2, 44}, true}, // 256 macroblocks in a row: vectors near 2^24
    };
    for (const far_case &fc : cases) {
        const size_case &c = fc.size;
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const sequence_header seq = make_seq(c.w, c.h, 4, c.slice_height);
        session ss(seq);
        rng_t rng(c.seed);
        coded_picture i0, p1, b2;
        yuv i0_out, p1_out, i0_ext, p1_ext;
        write_picture(seq, true, spec_of(0, 30), intra_policy(), nullptr, rng, i0);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, i0, -4, i0_out));
        policy far = mixed_policy(c.w, c.h, 60);
        if (fc.chain) {
            far.pick = [](rng_t &, int, int, int st) {
                return st == 2 ? always(act::skip) : always(act::inter, 2);
            };
            far.target = [](rng_t &, vec pred, int, int, int) {
                return vec{int32_t(int64_t(pred.x) + 32767), int32_t(int64_t(pred.y) - 32767)};
            };
        }
        tally t;
        write_picture(seq, false, spec_of(1), far, nullptr, rng, p1, &t);
        EXPECT_GE(t.largest, fc.chain ? int64_t(500) * 32767 : 32767);
        ASSERT_NO_FATAL_FAILURE(decode_delayed(ss, p1, 1, p1_out));
        ASSERT_NO_FATAL_FAILURE(reference_areas(ss, rng, i0_out, p1_out, i0_ext, p1_ext));
        check_picture(p1_ext, p1, {&i0_ext, nullptr, nullptr}, "predicted picture");
        // direct mode halves the far co-located vectors
        write_picture(seq, false, spec_of(2), far, &p1.records, rng, b2);
        ASSERT_EQ(ss.feed(b2.bytes), 1);
        check_picture(ss.picture(), b2, {&p1_ext, &i0_ext, nullptr}, "bidirectional picture");
    }
}

// After a size change the queues are empty: a slice that needs a reference
// stops the picture with nothing of that slice or of later ones decoded.
TEST(EndToEndInter, SlicesWithoutAReferenceStopThePicture) {
    struct slice_spec {
        int index, type, value;
    };
    struct stop_case {
        const char *name;
        std::array<slice_spec, 3> slices; // in stream order; the first gives the picture type
        int result;                       // of the call
        int next_result;                  // of the intra picture after it
        bool stopped_picture_shown;       // the intra picture's call copies the stopped one
    };
    const stop_case cases[] = {
        {"predicted slice", {{{1, 1, 90}, {0, 0, 200}, {2, 0, 150}}}, -4, 1, true},
        {"key-predicted slice in a predicted picture",
         {{{2, 1, 150}, {0, 0, 200}, {1, 3, 90}}},
         -4,
         1,
         true},
        {"bidirectional slice", {{{1, 2, 90}, {0, 0, 200}, {2, 0, 150}}}, 1, -4, false},
        {"key-predicted picture", {{{1, 3, 90}, {0, 0, 200}, {2, 0, 150}}}, -4, -4, false},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        const sequence_header small = make_seq(32, 32, 2, 2);
        const sequence_header seq = make_seq(48, 48, 2, 2);
        session ss(small);
        ASSERT_EQ(ss.feed(flat_frame(small, true, 0, 60)), -4);
        ss.seq = seq;
        ss.out.assign(output_bytes(48, 48), 0);

        bit_writer bw;
        write_sequence_header(bw, seq);
        std::vector<uint8_t> frame = bw.bytes;
        const int picture_type = c.slices[0].type;
        for (const slice_spec &s : c.slices) {
            std::vector<uint8_t> b = flat_slice(seq, picture_type, s.index, s.type, s.value);
            frame.insert(frame.end(), b.begin(), b.end());
        }
        std::fill(ss.out.begin(), ss.out.end(), uint8_t(7));
        ASSERT_EQ(ss.feed(frame), c.result);
        // nothing is copied out of a picture that stopped
        EXPECT_TRUE(std::all_of(ss.out.begin(), ss.out.end(), [](uint8_t v) { return v == 7; }));

        ASSERT_EQ(ss.feed(flat_frame(seq, false, 0, 30)), c.next_result);
        if (c.stopped_picture_shown) {
            // slice 0 was decoded before the stop; the stopping slice and the
            // ones after it were not
            const yuv pic = ss.picture();
            for (const slice_spec &s : c.slices)
                for (int y = 16 * s.index; y < 16 * s.index + 16; y++)
                    for (int x = 0; x < 48; x++) {
                        if (s.index == 0)
                            ASSERT_EQ(pic.p[0].at(x, y), s.value);
                        else
                            ASSERT_NE(pic.p[0].at(x, y), s.value) << "slice " << s.index;
                    }
        }
        ASSERT_EQ(ss.flush(), 1);
        EXPECT_TRUE(is_flat(ss.out, 48, 48, 30));
    }
}

} // namespace
} // namespace zuldec
