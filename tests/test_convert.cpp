// Planar 4:2:0 to 32-bit pixel conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "api/convert.h"

using namespace zuldec;

namespace {

struct bgr {
    int b, g, r;
};

// One pixel converted on its own: a 2 x 2 picture of one luma value.
bgr convert_one(int y, int cb, int cr) {
    const uint8_t src[6] = {uint8_t(y), uint8_t(y),  uint8_t(y),
                            uint8_t(y), uint8_t(cb), uint8_t(cr)};
    uint8_t dst[16];
    std::memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(convert_yv12_to_rgb32_impl(src, dst, 2, 2, 2, 1, 8), 2);
    for (int i = 4; i < 16; ++i) EXPECT_EQ(dst[i], dst[i % 4]);
    EXPECT_EQ(dst[0], 0xAA);
    return {dst[1], dst[2], dst[3]};
}

// A picture in exactly sized heap blocks, so that the sanitizer reports any
// access outside the planes or the destination.
struct test_picture {
    int w, h, y_stride, c_stride, dst_stride;
    size_t src_bytes, dst_bytes;
    std::unique_ptr<uint8_t[]> src, dst;

    test_picture(int width, int height, int ys, int cs, int ds)
        : w(width), h(height), y_stride(ys), c_stride(cs), dst_stride(ds) {
        // luma rows, the whole Cb plane, then Cr up to its last used sample
        src_bytes = size_t(h * ys + (has_chroma() ? ch() * cs + (ch() - 1) * cs + cw() : 0));
        dst_bytes = size_t((h - 1) * ds + 4 * w);
        src.reset(new uint8_t[src_bytes]);
        dst.reset(new uint8_t[dst_bytes]);
        for (size_t i = 0; i < src_bytes; ++i) src[i] = uint8_t(i * 37 + 11);
        std::memset(dst.get(), 0xAA, dst_bytes);
    }
    // chroma as decode() lays it out: (w / 2) x (h / 2) per plane
    int cw() const { return w / 2; }
    int ch() const { return h / 2; }
    bool has_chroma() const { return cw() > 0 && ch() > 0; }
    size_t chroma_at(int plane, int x, int y) const {
        const int cx = std::min(x / 2, cw() - 1), cy = std::min(y / 2, ch() - 1);
        return size_t(h * y_stride + (plane * ch() + cy) * c_stride + cx);
    }
    int luma(int x, int y) const { return src[size_t(y * y_stride + x)]; }
    int cb(int x, int y) const { return has_chroma() ? src[chroma_at(0, x, y)] : 128; }
    int cr(int x, int y) const { return has_chroma() ? src[chroma_at(1, x, y)] : 128; }
    const uint8_t *pixel(int x, int y) const { return dst.get() + y * dst_stride + 4 * x; }
    int run() {
        return convert_yv12_to_rgb32_impl(src.get(), dst.get(), w, h, y_stride, c_stride,
                                          dst_stride);
    }
};

} // namespace

TEST(Convert, ColourExamples) {
    struct {
        int y, cb, cr;
        bgr want;
    } const cases[] = {
        {16, 128, 128, {0, 0, 0}},     {235, 128, 128, {253, 253, 253}}, {17, 128, 128, {1, 1, 1}},
        {100, 200, 60, {242, 124, 0}}, {255, 255, 255, {255, 123, 255}}, {0, 0, 0, {0, 135, 0}},
    };
    for (const auto &c : cases) {
        const bgr got = convert_one(c.y, c.cb, c.cr);
        EXPECT_EQ(got.b, c.want.b) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(got.g, c.want.g) << c.y << " " << c.cb << " " << c.cr;
        EXPECT_EQ(got.r, c.want.r) << c.y << " " << c.cb << " " << c.cr;
    }
}

// Every pixel equals its own luma converted with the chroma pair of its
// 2 x 2 block; byte 0 and the bytes between rows are never written. Chroma is
// (w / 2) x (h / 2) as decode() writes it: an odd last column or row takes the
// nearest chroma sample, one sample wide or high has no chroma (grey).
TEST(Convert, LayoutAndOddSizes) {
    struct {
        int w, h, y_stride, c_stride, dst_stride;
    } const cases[] = {
        {2, 2, 2, 1, 8},  {6, 4, 8, 5, 32}, {16, 8, 16, 8, 64}, {1, 1, 1, 1, 4},
        {3, 2, 3, 2, 12}, {2, 3, 2, 1, 8},  {5, 5, 7, 3, 24},   {7, 1, 7, 4, 28},
        {1, 6, 1, 1, 4},  {9, 7, 9, 5, 40}, {3, 3, 3, 1, 12},   {17, 9, 17, 8, 68},
    };
    for (const auto &c : cases) {
        test_picture t(c.w, c.h, c.y_stride, c.c_stride, c.dst_stride);
        EXPECT_EQ(t.run(), c.h);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const bgr want = convert_one(t.luma(x, y), t.cb(x, y), t.cr(x, y));
                const uint8_t *px = t.pixel(x, y);
                ASSERT_EQ(px[0], 0xAA);
                ASSERT_EQ(px[1], want.b) << c.w << "x" << c.h << " (" << x << ", " << y << ")";
                ASSERT_EQ(px[2], want.g) << c.w << "x" << c.h << " (" << x << ", " << y << ")";
                ASSERT_EQ(px[3], want.r) << c.w << "x" << c.h << " (" << x << ", " << y << ")";
            }
            if (y + 1 < c.h) {
                for (int i = 4 * c.w; i < c.dst_stride; ++i)
                    ASSERT_EQ(t.dst[size_t(y * c.dst_stride + i)], 0xAA) << y << " " << i;
            }
        }
    }
}

TEST(Convert, NothingToConvert) {
    test_picture t(4, 4, 4, 2, 16);
    const std::vector<uint8_t> before(t.dst.get(), t.dst.get() + t.dst_bytes);
    auto untouched = [&] { return std::memcmp(before.data(), t.dst.get(), t.dst_bytes) == 0; };

    EXPECT_EQ(convert_yv12_to_rgb32_impl(t.src.get(), t.dst.get(), 4, 0, 4, 2, 16), 0);
    EXPECT_EQ(convert_yv12_to_rgb32_impl(t.src.get(), t.dst.get(), 4, -2, 4, 2, 16), 0);
    EXPECT_EQ(convert_yv12_to_rgb32_impl(t.src.get(), t.dst.get(), 0, 4, 4, 2, 16), 4);
    EXPECT_EQ(convert_yv12_to_rgb32_impl(t.src.get(), t.dst.get(), -4, 3, 4, 2, 16), 3);
    EXPECT_EQ(convert_yv12_to_rgb32_impl(nullptr, t.dst.get(), 4, 4, 4, 2, 16), 4);
    EXPECT_EQ(convert_yv12_to_rgb32_impl(t.src.get(), nullptr, 4, 4, 4, 2, 16), 4);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(t.run(), 4);
    EXPECT_FALSE(untouched());
}
