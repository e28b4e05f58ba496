#include "picture/border.h"

#include <cstddef>
#include <cstring>

namespace zuldec {

namespace {

constexpr int B = picture_border;

// Fills the borders around the ew x eh area at origin o by replicating its
// outermost samples.
void extend_plane(uint8_t *o, ptrdiff_t stride, int ew, int eh) {
    if (ew <= 0 || eh <= 0) return;
    const size_t w = size_t(ew);
    for (int y = 0; y < eh; ++y) {
        uint8_t *row = o + y * stride;
        std::memset(row - B, row[0], B);
        std::memset(row + ew, row[ew - 1], B);
    }
    // rows above and below copy the first and last row, corners included
    const uint8_t *top = o - B;
    const uint8_t *bottom = o + (eh - 1) * stride - B;
    for (int y = 1; y <= B; ++y) {
        std::memcpy(o - y * stride - B, top, w + 2 * B);
        std::memcpy(o + (eh - 1 + y) * stride - B, bottom, w + 2 * B);
    }
}

} // namespace

void extend_borders(picture &p) {
    const int lw = extended_width(p, false), lh = extended_height(p, false);
    const int cw = extended_width(p, true), ch = extended_height(p, true);
    extend_plane(p.y, p.luma_stride, lw, lh);
    extend_plane(p.cr, p.chroma_stride, cw, ch);
    extend_plane(p.cb, p.chroma_stride, cw, ch);
}

} // namespace zuldec
