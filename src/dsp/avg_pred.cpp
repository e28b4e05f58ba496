// Bi-prediction averaging and the end-of-motion-compensation housekeeping of
// the portable primitive set.
#include <cstddef>

#include "common/int_math.h"
#include "dsp/qpel.h"

namespace zuldec {

// The predictions are 0..255, so their rounded average needs no clip of its
// own; only the sum with the residual is clipped.
void avg_pred16_add8_ref(uint8_t *dst, const int16_t *res, const int16_t *a, const int16_t *b,
                         int dst_stride, int res_stride) {
    constexpr int pred_stride = 16;
    for (int i = 0; i < 8; ++i) {
        uint8_t *d = dst + static_cast<ptrdiff_t>(i) * dst_stride;
        const int16_t *r = res + static_cast<ptrdiff_t>(i) * res_stride;
        const int16_t *pa = a + i * pred_stride;
        const int16_t *pb = b + i * pred_stride;
        for (int j = 0; j < 8; ++j) {
            d[j] = static_cast<uint8_t>(clip255(r[j] + ((pa[j] + pb[j] + 1) >> 1)));
        }
    }
}

// The portable routines leave no processor state behind.
void clear_mmx_state_none() {}

} // namespace zuldec
