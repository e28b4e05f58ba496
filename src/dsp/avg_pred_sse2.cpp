// Bi-prediction averaging in SSE2 registers, two rows per step.
#if defined(ZULDEC_HAVE_SSE2)

#include <emmintrin.h>

#include <cstddef>

#include "dsp/qpel.h"

namespace zuldec {

namespace {

using vec = __m128i;

inline vec load_row(const int16_t *p) { return _mm_load_si128(reinterpret_cast<const vec *>(p)); }

} // namespace

// The unsigned rounding average (a + b + 1) >> 1 equals the signed one for
// predictions 0..32767, which covers the 0..255 of the 16-bit prediction
// routines. The residual is added with signed saturation before the unsigned
// pack clips, which is exact for any 16-bit residual (sums outside the 16-bit
// range clip to 0 or 255 either way).
void avg_pred16_add8_sse2(uint8_t *dst, const int16_t *res, const int16_t *a, const int16_t *b,
                          int dst_stride, int res_stride) {
    constexpr int pred_stride = 16;
    for (int i = 0; i < 8; i += 2) {
        const vec avg0 =
            _mm_avg_epu16(load_row(a + i * pred_stride), load_row(b + i * pred_stride));
        const vec avg1 =
            _mm_avg_epu16(load_row(a + (i + 1) * pred_stride), load_row(b + (i + 1) * pred_stride));
        const vec sum0 =
            _mm_adds_epi16(avg0, load_row(res + static_cast<ptrdiff_t>(i) * res_stride));
        const vec sum1 =
            _mm_adds_epi16(avg1, load_row(res + static_cast<ptrdiff_t>(i + 1) * res_stride));
        const vec bytes = _mm_packus_epi16(sum0, sum1);
        _mm_storel_epi64(reinterpret_cast<vec *>(dst + static_cast<ptrdiff_t>(i) * dst_stride),
                         bytes);
        _mm_storel_epi64(reinterpret_cast<vec *>(dst + static_cast<ptrdiff_t>(i + 1) * dst_stride),
                         _mm_unpackhi_epi64(bytes, bytes));
    }
}

// Byte averages: the unsigned rounding average is (a + b + 1) >> 1 exactly.
void avg16_sse2(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
                int b_stride) {
    for (ptrdiff_t i = 0; i < 16; ++i) {
        const vec va = _mm_loadu_si128(reinterpret_cast<const vec *>(a + i * a_stride));
        const vec vb = _mm_loadu_si128(reinterpret_cast<const vec *>(b + i * b_stride));
        _mm_storeu_si128(reinterpret_cast<vec *>(dst + i * dst_stride), _mm_avg_epu8(va, vb));
    }
}

void avg8_sse2(uint8_t *dst, const uint8_t *a, const uint8_t *b, int dst_stride, int a_stride,
               int b_stride) {
    for (ptrdiff_t i = 0; i < 8; ++i) {
        const vec va = _mm_loadl_epi64(reinterpret_cast<const vec *>(a + i * a_stride));
        const vec vb = _mm_loadl_epi64(reinterpret_cast<const vec *>(b + i * b_stride));
        _mm_storel_epi64(reinterpret_cast<vec *>(dst + i * dst_stride), _mm_avg_epu8(va, vb));
    }
}

// The sum saturates to -32768..32767 before the unsigned pack clips it, which
// changes no clipped result.
void add_residual8_sse2(uint8_t *dst, const int16_t *res, int dst_stride) {
    const vec zero = _mm_setzero_si128();
    for (ptrdiff_t i = 0; i < 8; i += 2) {
        uint8_t *d0 = dst + i * dst_stride;
        uint8_t *d1 = d0 + dst_stride;
        const vec p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const vec *>(d0)), zero);
        const vec p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const vec *>(d1)), zero);
        const vec bytes = _mm_packus_epi16(_mm_adds_epi16(p0, load_row(res + 8 * i)),
                                           _mm_adds_epi16(p1, load_row(res + 8 * i + 8)));
        _mm_storel_epi64(reinterpret_cast<vec *>(d0), bytes);
        _mm_storel_epi64(reinterpret_cast<vec *>(d1), _mm_unpackhi_epi64(bytes, bytes));
    }
}

} // namespace zuldec

#endif // ZULDEC_HAVE_SSE2
