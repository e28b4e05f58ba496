#include "picture.h"

#include <cstring>

namespace zuldec::cli {

namespace {

// Copies a w x h plane into a dw x dh one (dw >= w, dh >= h), repeating the last column and
// row; a plane with no samples becomes mid-grey.
uint8_t *copy_plane(const uint8_t *src, size_t w, size_t h, size_t dw, size_t dh, uint8_t *dst) {
    if (w == 0 || h == 0) {
        std::memset(dst, 128, dw * dh);
        return dst + dw * dh;
    }
    for (size_t y = 0; y < dh; ++y) {
        const uint8_t *row = src + (y < h ? y : h - 1) * w;
        uint8_t *d = dst + y * dw;
        std::memcpy(d, row, w);
        for (size_t x = w; x < dw; ++x) d[x] = row[w - 1];
    }
    return dst + dw * dh;
}

} // namespace

void pad_to_even(const picture_ref &pic, bool pad_luma, std::vector<uint8_t> &out) {
    const size_t w = static_cast<size_t>(pic.width);
    const size_t h = static_cast<size_t>(pic.height);
    const size_t lw = pad_luma ? (w + 1) / 2 * 2 : w;
    const size_t lh = pad_luma ? (h + 1) / 2 * 2 : h;
    const size_t cw = w / 2;
    const size_t ch = h / 2;
    const size_t pcw = (w + 1) / 2;
    const size_t pch = (h + 1) / 2;
    out.resize(lw * lh + 2 * pcw * pch);
    uint8_t *d = copy_plane(pic.data, w, h, lw, lh, out.data());
    const uint8_t *u = pic.data + w * h;
    d = copy_plane(u, cw, ch, pcw, pch, d);
    copy_plane(u + cw * ch, cw, ch, pcw, pch, d);
}

} // namespace zuldec::cli
