// In-loop deblocking filter, run once over every decoded picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/picture.h"

namespace zuldec {

// cr, cb: the chroma planes, in the order the macroblock data codes them. block_info: the
// picture's records, W8 x H8. ref_a / ref_b: those of the reference pictures, or null (then every
// block reads as a block of no kind, not intra, with vector (0, 0)).
void deblock_picture(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                     int chroma_stride, int W8, int slice_height, int coding_type,
                     const block_record *block_info, const block_record *ref_a,
                     const block_record *ref_b, int qp);

// The same filter with SSE2 edge filters, sample for sample the same result. Where SSE2 code
// is not built it is deblock_picture itself. It reads no sample outside the picture area.
void deblock_picture_sse2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp);

// The whole-picture forms of the three filters, as the primitive table holds them: H8, W8,
// planes, strides and coding type from cur, side information from the pictures.
void deblock_ref(picture &cur, const picture *ref_a, const picture *ref_b, int slice_height,
                 int qp);
void deblock_sse2(picture &cur, const picture *ref_a, const picture *ref_b, int slice_height,
                  int qp);
void deblock_avx2(picture &cur, const picture *ref_a, const picture *ref_b, int slice_height,
                  int qp);

// The same filter with AVX2 luma edge filters; where AVX2 code is not built it is
// deblock_picture_sse2.
void deblock_picture_avx2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp);

#if defined(ZULDEC_HAVE_SSE2)
// Single SSE2 edges for the AVX2 filter: one luma edge (16 lines), or the chroma edge of both
// planes, with the thresholds of its plane (alpha and beta at least 1) prepared once.
struct alignas(16) deblock_sse2_limits {
    unsigned char storage[112];
};
void prepare_deblock_limits_sse2(deblock_sse2_limits &out, int alpha, int beta, int tc);
void deblock_luma_edge_sse2(bool vertical, uint8_t *s, ptrdiff_t stride, const int (&bs)[2],
                            const deblock_sse2_limits &l);
void deblock_chroma_edges_sse2(bool vertical, uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
                               const int (&bs)[2], const deblock_sse2_limits &l);
#endif

// Macroblock rows first_row .. end_row - 1 only, exactly as the whole-picture pass filters them
// once the rows above are done: a picture deblocked row by row, in order, is the picture
// deblocked at once. The raw forms of the three filters, and the same for a picture with the
// filter of a table entry (deblock_ref, deblock_sse2 or deblock_avx2).
void deblock_picture_rows(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp, int first_row, int end_row);
void deblock_picture_rows_sse2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                               int chroma_stride, int W8, int slice_height, int coding_type,
                               const block_record *block_info, const block_record *ref_a,
                               const block_record *ref_b, int qp, int first_row, int end_row);
void deblock_picture_rows_avx2(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                               int chroma_stride, int W8, int slice_height, int coding_type,
                               const block_record *block_info, const block_record *ref_a,
                               const block_record *ref_b, int qp, int first_row, int end_row);
using whole_deblock = void (*)(picture &cur, const picture *ref_a, const picture *ref_b,
                               int slice_height, int qp);
void deblock_rows(whole_deblock filter, picture &cur, const picture *ref_a, const picture *ref_b,
                  int slice_height, int qp, int first_row, int end_row);

} // namespace zuldec
