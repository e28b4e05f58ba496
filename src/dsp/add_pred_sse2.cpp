// Clipped residual addition in SSE2, two 8-value rows per step.
#if defined(ZULDEC_HAVE_SSE2)

#include <emmintrin.h>

#include "dsp/intra_pred.h"

namespace zuldec {

namespace {

using vec = __m128i;

inline vec load_row(const int16_t *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }

inline void store_row(uint8_t *d, vec bytes) {
    _mm_storel_epi64(reinterpret_cast<vec *>(d), bytes);
}

} // namespace

// The sum saturates to -32768..32767 before the unsigned pack clips it to
// 0..255. Saturation changes only sums beyond the 16-bit range, and those clip
// to 0 or 255 either way, so the result equals the exact clipped sum for every
// pair of 16-bit inputs. Only 8x8 is vectorised; any other size is passed on to
// the portable routine.
void add_pred16_clip_sse2(const int16_t *res, int res_stride, const int16_t *pred, int pred_stride,
                          uint8_t *dst, int dst_stride, int width, int height) {
    if (width != 8 || height != 8) {
        add_pred16_clip_ref(res, res_stride, pred, pred_stride, dst, dst_stride, width, height);
        return;
    }
    for (int y = 0; y < 8; y += 2) {
        const vec s0 =
            _mm_adds_epi16(load_row(res + y * res_stride), load_row(pred + y * pred_stride));
        const vec s1 = _mm_adds_epi16(load_row(res + (y + 1) * res_stride),
                                      load_row(pred + (y + 1) * pred_stride));
        const vec bytes = _mm_packus_epi16(s0, s1);
        store_row(dst + y * dst_stride, bytes);
        store_row(dst + (y + 1) * dst_stride, _mm_unpackhi_epi64(bytes, bytes));
    }
}

} // namespace zuldec

#endif // ZULDEC_HAVE_SSE2
