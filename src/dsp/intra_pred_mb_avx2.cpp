// The luma and chroma blocks of an intra macroblock: the SSE2 code built for AVX2, with its
// byte shuffles and broadcasts.
#if defined(ZULDEC_HAVE_AVX2)

#include "dsp/intra_pred.h"
#include "dsp/intra_pred_mb_x86.h"

namespace zuldec {

void intra_luma_mb_avx2(uint8_t *mb, int stride, const int16_t *res, uint32_t modes,
                        uint32_t flags) {
    intra_mb_x86::intra_luma_mb(mb, stride, res, modes, flags);
}

void intra_chroma_mb_avx2(uint8_t *cr, uint8_t *cb, int stride, const int16_t *res, int mode,
                          uint32_t flags) {
    intra_mb_x86::intra_chroma_mb(cr, cb, stride, res, mode, flags);
}

} // namespace zuldec

#endif // ZULDEC_HAVE_AVX2
