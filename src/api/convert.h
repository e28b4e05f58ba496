// Planar 4:2:0 to 32-bit pixels behind convert_yv12_to_rgb32.
#pragma once

#include <cstdint>

namespace zuldec {

// Input at src, laid out as decode() writes a picture: height luma rows of
// y_stride bytes, then the Cb plane and the Cr plane, each height / 2 rows of
// c_stride bytes with width / 2 samples used. Cb starts at
// src + height * y_stride and Cr right behind the h / 2 rows of Cb.
//
// Output pixel (x, y) is the four bytes at dst + y * dst_stride + 4 * x:
// byte 0 is left as it is, then blue, green, red. Pixel (x, y) takes the
// chroma sample at column min(x / 2, width / 2 - 1) and row
// min(y / 2, height / 2 - 1), so an odd last column or row repeats the last
// chroma sample; a picture one sample wide or high has no chroma and converts
// with Cb = Cr = 128. Nothing outside the planes and the destination is touched.
//
// Returns the rows written: height, or 0 when height <= 0. A null pointer or
// a width <= 0 writes nothing and still returns height.
int convert_yv12_to_rgb32_impl(const uint8_t *src, uint8_t *dst, int width, int height,
                               int y_stride, int c_stride, int dst_stride);

} // namespace zuldec
