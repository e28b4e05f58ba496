// The source window of an 8x8 motion-compensated block: every sample it
// offers equals the reference sample at clamped coordinates, wherever the
// vector points (inside, across the border, far outside, at 32-bit extremes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "decode/motion.h"
#include "picture/picture.h"

using namespace zuldec;

namespace {

// rows -2..+10 and columns -2..+15 around the integer position, as the
// interpolation and the 16-byte loads read them
constexpr int reach_before = 2, reach_after_x = 15, reach_after_y = 10;

} // namespace

TEST(McSource, WindowHoldsTheClampedReferenceSamples) {
    for (auto [w, h] : {std::pair{16, 16}, std::pair{48, 32}, std::pair{264, 16}}) {
        picture *p = alloc_picture(w, h);
        ASSERT_NE(p, nullptr);
        const mc_plane plane = reference_plane(*p, plane_id::y);
        const int ew = plane.ew, eh = plane.eh;
        // the area and its border as the border extension leaves them
        for (int y = -picture_border; y < eh + picture_border; ++y)
            for (int x = -picture_border; x < ew + picture_border; ++x) {
                const int cx = std::clamp(x, 0, ew - 1), cy = std::clamp(y, 0, eh - 1);
                p->y[y * plane.stride + x] = uint8_t(cx * 7 + cy * 13 + 1);
            }
        std::vector<int64_t> xs, ys;
        for (int64_t v : {INT64_C(-2147483648), INT64_C(-100000), INT64_C(-1000)}) {
            xs.push_back(v);
            ys.push_back(v);
        }
        for (int v = -picture_border - 40; v < ew + picture_border + 40; v += 3) xs.push_back(v);
        for (int v = -picture_border - 20; v < eh + picture_border + 20; v += 2) ys.push_back(v);
        for (int64_t v : {INT64_C(1000), INT64_C(100000), INT64_C(2147483647)}) {
            xs.push_back(v);
            ys.push_back(v);
        }
        for (int64_t y : ys)
            for (int64_t x : xs) {
                mc_scratch s;
                int stride = 0;
                const uint8_t *src = mc_source(plane, x, y, s, stride);
                for (int r = -reach_before; r <= reach_after_y; ++r)
                    for (int c = -reach_before; c <= reach_after_x; ++c) {
                        const int64_t cx = std::clamp<int64_t>(x + c, 0, ew - 1);
                        const int64_t cy = std::clamp<int64_t>(y + r, 0, eh - 1);
                        ASSERT_EQ(src[r * stride + c], uint8_t(cx * 7 + cy * 13 + 1))
                            << w << "x" << h << " at (" << x << ", " << y << ") + (" << c << ", "
                            << r << ")";
                    }
            }
        free_picture(p);
    }
}
