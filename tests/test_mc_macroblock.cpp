// Whole-macroblock predictions: one call for the luma block and both chroma
// blocks gives what the block-by-block predictions give, at every processor
// level this machine has, for vectors inside the picture, across its border
// and far outside it; bi-predictions of every table equal the portable one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decode/motion.h"
#include "dsp/cpu.h"
#include "dsp/cpu_levels.h"
#include "picture/picture.h"

namespace zuldec {
namespace {

// A picture with random samples in its area and its border filled as the
// border extension fills it.
picture *random_picture(std::mt19937 &rng) {
    picture *p = alloc_picture(64, 48);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int k = 0; k < 3; ++k) {
        const mc_plane m = reference_plane(*p, plane_id(k));
        uint8_t *o = const_cast<uint8_t *>(m.origin);
        for (int y = 0; y < m.eh; ++y)
            for (int x = 0; x < m.ew; ++x) o[y * m.stride + x] = uint8_t(sample(rng));
        for (int y = -picture_border; y < m.eh + picture_border; ++y)
            for (int x = -picture_border; x < m.ew + picture_border; ++x) {
                const int cx = x < 0 ? 0 : (x >= m.ew ? m.ew - 1 : x);
                const int cy = y < 0 ? 0 : (y >= m.eh ? m.eh - 1 : y);
                o[y * m.stride + x] = o[cy * m.stride + cx];
            }
    }
    return p;
}

// Destinations: a luma block and two chroma blocks in frames of guard bytes.
struct targets {
    static constexpr int stride = 48;
    std::vector<uint8_t> y = std::vector<uint8_t>(stride * 20), cr = y, cb = y;
    mb_target at() {
        return {y.data() + 2 * stride + 4, cr.data() + 2 * stride + 4, cb.data() + 2 * stride + 4,
                stride, stride};
    }
    bool operator==(const targets &o) const { return y == o.y && cr == o.cr && cb == o.cb; }
};

// vectors near the picture, at its border and far beyond it (quarter samples)
int component(std::mt19937 &rng) {
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0:
        return std::uniform_int_distribution<int>(-24, 24)(rng);
    case 1:
        return std::uniform_int_distribution<int>(-4 * 80, 4 * 80)(rng);
    case 2:
        return 4 * std::uniform_int_distribution<int>(-3, 3)(rng);
    default:
        return std::uniform_int_distribution<int>(-100000, 100000)(rng);
    }
}

TEST(McMacroblock, WholeMacroblockEqualsItsBlocks) {
    std::mt19937 rng(77);
    picture *pf = random_picture(rng), *pg = random_picture(rng);
    const reference_planes f = planes_of(*pf), g = planes_of(*pg);
    const dsp_table portable = build_dsp_table(0);
    for (const cpu_level &l : cpu_levels) {
        if (!level_runs_on(l, detect_cpu_features())) continue;
        const dsp_table dsp = build_dsp_table(l.features);
        for (int n = 0; n < 3000; ++n) {
            const int mbx = n % 4, mby = (n / 4) % 3;
            const motion_vector a{component(rng), component(rng)},
                b{component(rng), component(rng)};
            const motion_vector ca = chroma_vector(a), cb = chroma_vector(b);
            targets whole, blocks, model;
            for (auto &v : whole.y) v = uint8_t(rng());
            for (auto &v : whole.cr) v = uint8_t(rng());
            for (auto &v : whole.cb) v = uint8_t(rng());
            blocks = model = whole;
            const mb_target w = whole.at(), k = blocks.at(), m = model.at();
            mc_put_macroblock(dsp, w, f, mbx, mby, a, ca);
            mc_put_block(dsp, k.y, k.luma_stride, f.y, 16 * mbx, 16 * mby, a, 16);
            mc_put_block_pair(dsp, k.cr, k.cb, k.chroma_stride, f.cr, f.cb, 8 * mbx, 8 * mby, ca);
            ASSERT_TRUE(whole == blocks) << l.name << " put, case " << n;
            mc_bipred_macroblock(dsp, w, f, g, mbx, mby, a, b, ca, cb);
            mc_bipred_block(dsp, k.y, k.luma_stride, f.y, g.y, 16 * mbx, 16 * mby, a, b, 16);
            mc_bipred_block_pair(dsp, k.cr, k.cb, k.chroma_stride, f.cr, f.cb, g.cr, g.cb, 8 * mbx,
                                 8 * mby, ca, cb);
            ASSERT_TRUE(whole == blocks) << l.name << " bi-prediction, case " << n;
            mc_bipred_macroblock(portable, m, f, g, mbx, mby, a, b, ca, cb);
            ASSERT_TRUE(whole == model) << l.name << " against the portable table, case " << n;
        }
    }
    free_picture(pf);
    free_picture(pg);
}

// The bi-prediction is the rounded average of the two whole-block predictions.
TEST(McMacroblock, BiPredictionAveragesTheTwoPredictions) {
    std::mt19937 rng(78);
    picture *pf = random_picture(rng), *pg = random_picture(rng);
    const reference_planes f = planes_of(*pf), g = planes_of(*pg);
    const dsp_table dsp = build_dsp_table(detect_cpu_features());
    for (int n = 0; n < 2000; ++n) {
        const motion_vector a{component(rng), component(rng)}, b{component(rng), component(rng)};
        const int x = 16 * (n % 4), y = 16 * ((n / 4) % 3);
        uint8_t pa[16 * 16], pb[16 * 16], both[16 * 16];
        mc_put_block(dsp, pa, 16, f.y, x, y, a, 16);
        mc_put_block(dsp, pb, 16, g.y, x, y, b, 16);
        mc_bipred_block(dsp, both, 16, f.y, g.y, x, y, a, b, 16);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(both[i], (pa[i] + pb[i] + 1) >> 1) << "case " << n << " sample " << i;
    }
    free_picture(pf);
    free_picture(pg);
}

} // namespace
} // namespace zuldec
