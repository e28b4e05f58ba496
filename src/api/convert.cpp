#include "api/convert.h"

#include <cstddef>

#include "common/int_math.h"

namespace zuldec {

namespace {

// chroma terms of one 2 x 2 block, offsets of Y = 16 and Cb = Cr = 128 folded in
struct chroma_terms {
    int r, g, b;
};

inline chroma_terms make_terms(int cb, int cr) {
    return {102 * cr - 14240, -25 * cb - 52 * cr + 8672, 129 * cb - 17696};
}

inline void put_pixel(uint8_t *d, int luma, const chroma_terms &t) {
    const int y = 74 * luma;
    d[1] = uint8_t(clip255((y + t.b) >> 6));
    d[2] = uint8_t(clip255((y + t.g) >> 6));
    d[3] = uint8_t(clip255((y + t.r) >> 6));
}

// One output row from one luma row and its chroma row (cw samples, cw >= 1):
// an odd last column takes the last chroma sample.
inline void convert_row(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *d,
                        int width) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        const chroma_terms t = make_terms(cb[i], cr[i]);
        put_pixel(d + 8 * i, y[2 * i], t);
        put_pixel(d + 8 * i + 4, y[2 * i + 1], t);
    }
    if (width & 1) put_pixel(d + 8 * pairs, y[2 * pairs], make_terms(cb[pairs - 1], cr[pairs - 1]));
}

// Two output rows sharing one chroma row: one chroma fetch per 2 x 2 block.
inline void convert_row_pair(const uint8_t *y0, const uint8_t *y1, const uint8_t *cb,
                             const uint8_t *cr, uint8_t *d0, uint8_t *d1, int width) {
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
        const chroma_terms t = make_terms(cb[i], cr[i]);
        put_pixel(d0 + 8 * i, y0[2 * i], t);
        put_pixel(d0 + 8 * i + 4, y0[2 * i + 1], t);
        put_pixel(d1 + 8 * i, y1[2 * i], t);
        put_pixel(d1 + 8 * i + 4, y1[2 * i + 1], t);
    }
    if (width & 1) {
        const chroma_terms t = make_terms(cb[pairs - 1], cr[pairs - 1]);
        put_pixel(d0 + 8 * pairs, y0[2 * pairs], t);
        put_pixel(d1 + 8 * pairs, y1[2 * pairs], t);
    }
}

} // namespace

int convert_yv12_to_rgb32_impl(const uint8_t *src, uint8_t *dst, int width, int height,
                               int y_stride, int c_stride, int dst_stride) {
    if (height <= 0) return 0;
    if (!src || !dst || width <= 0) return height;

    const ptrdiff_t ys = y_stride, cs = c_stride, ds = dst_stride;
    const int cw = width / 2, ch = height / 2;
    if (cw == 0 || ch == 0) { // one sample wide or high: no chroma at all
        const chroma_terms grey = make_terms(128, 128);
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x) put_pixel(dst + r * ds + 4 * x, src[r * ys + x], grey);
        return height;
    }
    const uint8_t *cb = src + height * ys;
    const uint8_t *cr = cb + ch * cs;

    for (int r = 0; r < ch; ++r) {
        const uint8_t *y0 = src + 2 * r * ys;
        uint8_t *d0 = dst + 2 * r * ds;
        convert_row_pair(y0, y0 + ys, cb + r * cs, cr + r * cs, d0, d0 + ds, width);
    }
    if (height & 1) // the last row takes the last chroma row
        convert_row(src + 2 * ch * ys, cb + (ch - 1) * cs, cr + (ch - 1) * cs, dst + 2 * ch * ds,
                    width);
    return height;
}

} // namespace zuldec
