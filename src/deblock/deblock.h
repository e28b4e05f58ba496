// In-loop deblocking filter, run once over every decoded picture.
#pragma once

#include <cstdint>

namespace zuldec {

// ref_a / ref_b: block_info of the reference pictures, or null (then every
// block reads as kind -1 with vector (0, 0)).
void deblock_picture(int H8, uint8_t *y, uint8_t *u, uint8_t *v, int luma_stride, int chroma_stride,
                     int W8, int slice_height, int coding_type, const int32_t *block_info,
                     const int32_t *ref_a, const int32_t *ref_b, int qp);

// The same filter with SSE2 edge filters, sample for sample the same result. Where SSE2 code
// is not built it is deblock_picture itself. It reads no sample outside the picture area.
void deblock_picture_sse2(int H8, uint8_t *y, uint8_t *u, uint8_t *v, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const int32_t *block_info, const int32_t *ref_a, const int32_t *ref_b,
                          int qp);

} // namespace zuldec
