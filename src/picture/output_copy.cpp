/*
 * Copies row ranges of a bordered picture to their fixed places in one packed buffer, so separate
 * calls can fill it piece by piece.
 */
#include "picture/output_copy.h"

#include <cstddef>
#include <cstring>

namespace zuldec {

void copy_out_lines(const picture &p, uint8_t *out, int first, int end, int cfirst, int cend) {
    // Leaves out the 4 extra chroma columns allocated when w / 8 is odd: w = 24 gives 12, not 16.
    const size_t w = size_t(p.width), cw = w / 2;
    uint8_t *out_cb = out + w * size_t(p.height);
    uint8_t *out_cr = out_cb + cw * size_t(p.height / 2);
    for (int r = first; r < end; ++r) std::memcpy(out + size_t(r) * w, p.y + r * p.luma_stride, w);
    for (int r = cfirst; r < cend; ++r) {
        std::memcpy(out_cb + size_t(r) * cw, p.cb + r * p.chroma_stride, cw);
        std::memcpy(out_cr + size_t(r) * cw, p.cr + r * p.chroma_stride, cw);
    }
}

} // namespace zuldec
