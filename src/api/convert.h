// Planar 4:2:0 to 32-bit pixels behind convert_yv12_to_rgb32.
#pragma once

#include <cstdint>

namespace zuldec {

// Input at src: height luma rows of y_stride bytes, then the Cb plane, then
// the Cr plane, each (height + 1) / 2 rows of c_stride bytes with
// (width + 1) / 2 samples used. Cb starts at src + height * y_stride and Cr
// right behind the whole Cb plane, at Cb + (height + 1) / 2 * c_stride (for
// even heights that is Cb + height * c_stride / 2).
//
// Output pixel (x, y) is the four bytes at dst + y * dst_stride + 4 * x:
// byte 0 is left as it is, then blue, green, red. Each 2 x 2 block shares
// one chroma pair; with an odd width or height the last column or row is
// converted on its own with the chroma of its block, and nothing outside
// the planes and the destination is touched.
//
// Returns the rows written: height, or 0 when height <= 0. A null pointer or
// a width <= 0 writes nothing and still returns height.
int convert_yv12_to_rgb32_impl(const uint8_t *src, uint8_t *dst, int width, int height,
                               int y_stride, int c_stride, int dst_stride);

} // namespace zuldec
