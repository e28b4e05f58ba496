#include "decode/intra_edges.h"

#include <cstddef>

#include "dsp/intra_pred.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/intra_pred_mb_x86.h"
#endif

namespace zuldec {

#if defined(__SSE2__)
namespace {

inline __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Bytes 0..7 of the result: p[0], p[stride], ... p[7 * stride], in reverse order when Reverse.
template <bool Reverse> inline __m128i column8(const uint8_t *p, ptrdiff_t stride) {
    uint32_t lo = 0, hi = 0;
    for (int j = 0; j < 4; ++j) {
        const int a = Reverse ? 7 - j : j, b = Reverse ? 3 - j : 4 + j;
        lo |= uint32_t(p[a * stride]) << (8 * j);
        hi |= uint32_t(p[b * stride]) << (8 * j);
    }
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(lo)), _mm_cvtsi32_si128(int(hi)));
}

// v with byte 0 replaced by b.
inline __m128i with_first(__m128i v, int b) {
    return _mm_or_si128(_mm_andnot_si128(_mm_cvtsi32_si128(0xff), v), _mm_cvtsi32_si128(b));
}

} // namespace

// The buffer is gathered and smoothed in registers and stored once: written
// byte by byte and read back in 16-byte loads, it would wait for every one of
// those stores to reach the cache. The smoothing is the one of the whole
// macroblock routines.
void prepare_luma_edges(uint8_t *e, const uint8_t *blk, int stride, const luma_neighbours &f) {
    intra_mb_x86::luma_edges v;
    v.v0 = load16(e + 4);
    v.v1 = load16(e + 20);
    v.v2 = load16(e + 36);
    __m128i row = _mm_setzero_si128(), col = _mm_setzero_si128();
    if (f.top) {
        const uint8_t *above = blk - stride;
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(above));
        const __m128i tr = f.top_right
                               ? _mm_loadl_epi64(reinterpret_cast<const __m128i *>(above + 8))
                               : _mm_set1_epi8(static_cast<char>(above[7]));
        row = _mm_unpacklo_epi64(t, tr); // e[21..36]
    }
    if (f.left) {
        col = intra_mb_x86::column_from_picture(blk, stride, f.bottom_left); // e[4..19]
        e[2] = e[3] = static_cast<uint8_t>(_mm_cvtsi128_si32(col));
    }
    intra_mb_x86::update_edges(v, f.top, row, f.left, col,
                               [&] { return _mm_cvtsi32_si128(blk[-stride - 1]); });
    store16(e + 4, v.v0);
    store16(e + 20, v.v1);
    store16(e + 36, v.v2);
}
#else
void prepare_luma_edges(uint8_t *e, const uint8_t *blk, int stride, const luma_neighbours &f) {
    prepare_luma_edges_ref(e, blk, stride, f.top, f.top_right, f.left, f.bottom_left);
}
#endif

#if defined(__SSE2__)
// As the luma buffer: gathered and smoothed in registers, stored in whole
// 16-byte rows.
void prepare_chroma_edges(uint8_t *e, const uint8_t *blk, int stride, bool top, bool left,
                          bool top_left) {
    const __m128i zero = _mm_setzero_si128();
    __m128i v0 = zero;   // e[4..19]
    __m128i v1 = zero;   // e[20..35]
    __m128i tail = zero; // e[28] and what follows it: e[29..36] repeat e[28]
    int corner = 0, last = 0, before_last = 0;
    if (top) {
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(blk - stride));
        last = blk[7 - stride];
        before_last = blk[6 - stride];
        const __m128i fill = _mm_set1_epi8(static_cast<char>(last));
        v1 = _mm_slli_si128(_mm_unpacklo_epi64(t, fill), 1); // e[21..35]
        tail = fill;
        corner = blk[-stride];
    }
    if (left) {
        const __m128i l = column8<true>(blk - 1, stride); // e[12..19]
        v0 = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(blk[7 * stride - 1])), l);
        corner = blk[-1];
    }
    if (top_left) corner = blk[-stride - 1];
    v1 = with_first(v1, corner);

    // [1 2 1] over e[12..28], the first entry its own left neighbour
    const __m128i x = _mm_or_si128(_mm_srli_si128(v0, 8), _mm_slli_si128(v1, 8)); // e[12..27]
    const __m128i prev =
        _mm_or_si128(_mm_slli_si128(x, 1), _mm_and_si128(x, _mm_cvtsi32_si128(0xff)));
    const __m128i next = _mm_or_si128(_mm_srli_si128(v0, 9), _mm_slli_si128(v1, 7));
    const __m128i smoothed = intra_mb_x86::smooth3(prev, x, next);
    // e[27], e[28], e[29] are the last sample twice and the one before it
    tail = with_first(tail, top ? (before_last + 3 * last + 2) >> 2 : 0);

    store16(e, _mm_or_si128(_mm_slli_si128(_mm_move_epi64(v0), 4), _mm_slli_si128(smoothed, 12)));
    store16(e + 16, _mm_or_si128(_mm_srli_si128(smoothed, 4), _mm_slli_si128(tail, 12)));
    store16(e + 32, _mm_and_si128(_mm_srli_si128(tail, 3), _mm_set_epi32(0, 0, 0xff, -1)));
    store16(e + 48, zero);
}
#else
void prepare_chroma_edges(uint8_t *e, const uint8_t *blk, int stride, bool top, bool left,
                          bool top_left) {
    prepare_chroma_edges_ref(e, blk, stride, top, left, top_left);
}
#endif

} // namespace zuldec
