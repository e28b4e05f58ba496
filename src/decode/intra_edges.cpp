#include "decode/intra_edges.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuldec {

namespace {

// [1 2 1] smoothing of e[first..last] from the unsmoothed values; the first
// entry weighs itself three times. last - first is a multiple of 16.
#if defined(__SSE2__)
// (a + 2b + c + 2) >> 2 for bytes: avg(b, floor((a + c) / 2)) rounds the same
// way (with a + c odd, a + 2b + c + 1 is even, so the extra 1 never carries)
inline __m128i smooth3(__m128i a, __m128i b, __m128i c) {
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, c), _mm_set1_epi8(1));
    return _mm_avg_epu8(_mm_sub_epi8(_mm_avg_epu8(a, c), odd), b);
}

template <int first, int last> void smooth_edges(uint8_t *e) {
    static_assert((last - first) % 16 == 0);
    constexpr int n = (last - first) / 16;
    __m128i out[n];
    for (int k = 0; k < n; ++k) {
        const uint8_t *p = e + first + 16 * k;
        const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
        __m128i prev;
        if (k == 0) // the first entry is its own left neighbour
            prev =
                _mm_or_si128(_mm_slli_si128(cur, 1), _mm_and_si128(cur, _mm_cvtsi32_si128(0xff)));
        else
            prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 1));
        out[k] = smooth3(prev, cur, next);
    }
    e[last] = uint8_t((e[last - 1] + 2 * e[last] + e[last + 1] + 2) >> 2);
    for (int k = 0; k < n; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(e + first + 16 * k), out[k]);
}
#else
template <int first, int last> void smooth_edges(uint8_t *e) {
    int prev = e[first];
    e[first] = uint8_t((3 * e[first] + e[first + 1] + 2) >> 2);
    for (int i = first + 1; i <= last; ++i) {
        int cur = e[i];
        e[i] = uint8_t((prev + 2 * cur + e[i + 1] + 2) >> 2);
        prev = cur;
    }
}
#endif

} // namespace

luma_neighbours intra_neighbour_flags(int bx, int by, int W8, int H8, int slice_height) {
    luma_neighbours f;
    f.top = by >= 1;
    f.top_right = (bx + 1 < W8 && by >= 1 && by % 2 == 0) || (bx % 2 == 0 && by % 2 == 1);
    f.left = bx >= 1;
    f.bottom_left = bx >= 1 && bx % 2 == 0 && by % 2 == 0 && by - 1 < H8 - 2;
    // the first block row of a slice sees nothing above it
    if (by > 0 && by % slice_height == 0) f.top = f.top_right = false;
    return f;
}

void prepare_luma_edges(uint8_t *e, const uint8_t *blk, int stride, const luma_neighbours &f) {
    if (f.top) {
        const uint8_t *above = blk - stride;
        std::memcpy(e + 21, above, 8);
        if (f.top_right)
            std::memcpy(e + 29, above + 8, 8);
        else
            std::memset(e + 29, e[28], 8);
        e[37] = e[38] = e[36];
        e[20] = e[21];
    }
    if (f.left) {
        for (int j = 0; j < 8; ++j) e[19 - j] = blk[j * stride - 1];
        if (f.bottom_left)
            for (int j = 0; j < 8; ++j) e[11 - j] = blk[(8 + j) * stride - 1];
        else
            std::memset(e + 4, e[12], 8);
        e[3] = e[2] = e[4];
        e[20] = e[19];
    }
    if (f.top && f.left) e[20] = blk[-stride - 1];
    smooth_edges<4, 36>(e);
}

void prepare_chroma_edges(uint8_t *e, const uint8_t *blk, int stride, bool top, bool left,
                          bool top_left) {
    std::memset(e, 0, 64);
    if (top) {
        std::memcpy(e + 21, blk - stride, 8);
        std::memset(e + 29, e[28], 8);
        e[20] = e[21];
    }
    if (left) {
        for (int j = 0; j < 8; ++j) e[19 - j] = blk[j * stride - 1];
        std::memset(e + 4, e[12], 8);
        e[20] = e[19];
    }
    if (top_left) e[20] = blk[-stride - 1];
    smooth_edges<12, 28>(e);
}

} // namespace zuldec
