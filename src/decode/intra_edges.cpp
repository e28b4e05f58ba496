#include "decode/intra_edges.h"

#include <cstddef>
#include <cstring>

#include "dsp/intra_pred.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "dsp/intra_pred_mb_x86.h"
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

void clear_luma_edges(uint8_t *e) {
    const __m128i z = _mm_setzero_si128();
    store16(e, z);
    store16(e + 48, z);
    // last, so that the loads of prepare_luma_edges find each in one store
    store16(e + 4, z);
    store16(e + 20, z);
    store16(e + 36, z);
}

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
void clear_luma_edges(uint8_t *e) { std::memset(e, 0, 64); }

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
    const __m128i smoothed = smooth3(prev, x, next);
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
#endif

} // namespace zuldec
