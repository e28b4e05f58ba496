// Decoded pictures: three planes with 64-sample borders and the per-block
// side information of the macroblock layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/coding_type.h"

namespace zuldec {

inline constexpr int picture_border = 64;

enum block_kind : int32_t {
    kind_inter = 0,
    kind_inter_16x8 = 1,
    kind_inter_8x16 = 2,
    kind_skip = 4,
    kind_intra = 7,
};

// Side information of one 8x8 luma block, kept with the picture for later
// macroblocks, later pictures and the deblocking filter.
struct block_record {
    block_kind kind;
    int32_t mv_x, mv_y; // quarter samples
};

// The coding type of a picture not decoded into yet.
inline constexpr coding_type unset_coding_type = coding_type(-1);

struct picture {
    uint8_t *y;
    // Chroma planes in the order the macroblock data codes them: Cr, then Cb.
    // Pictures are handed out as Y, Cb, Cr.
    uint8_t *cr;
    uint8_t *cb;
    block_record *block_info;        // index by * W8 + bx
    int32_t *block_ref;              // -1 intra, else the reference selector
    zuldec::coding_type coding_type; // unset_coding_type until first decoded into
    int32_t width, height;
    int32_t W8, H8;
    int32_t luma_stride;
    int32_t chroma_stride;
    uint64_t serial; // identifies the samples held; moves with the buffers
    // slice positions of the picture held and how many were decoded from its
    // own data; move with the buffers
    int32_t slices, decoded_slices;
};

// Bytes of a picture handed out: luma, then two (w / 2) x (h / 2) chroma planes.
constexpr uint64_t output_picture_bytes(int w, int h) {
    return uint64_t(w) * uint64_t(h) + 2 * uint64_t(w / 2) * uint64_t(h / 2);
}

struct plane_geometry {
    int luma_stride;
    int chroma_stride;
    int chroma_width;  // w / 2, plus 4 when w / 8 is odd
    int chroma_height; // h / 2, plus 4 when h / 8 is odd
    int luma_rows;     // rows allocated for luma, borders included
    int chroma_rows;
};

plane_geometry picture_geometry(int w, int h);

// Records of the side arrays: enough for every index the macroblock layer
// forms with by * W8 + bx, including the ones past the last row and column
// that macroblocks of pictures with odd block counts reach.
int side_array_records(int W8, int H8);

// Null when memory cannot be had. Planes and side arrays are zero-filled.
picture *alloc_picture(int w, int h);
void free_picture(picture *p);

// The three zero-filled planes of a w x h picture (origins), as alloc_picture
// makes them; false and nothing allocated when memory cannot be had.
bool alloc_picture_planes(int w, int h, uint8_t *&y, uint8_t *&cr, uint8_t *&cb);
// Releases planes made by alloc_picture_planes; null planes are ignored.
void free_picture_planes(int w, uint8_t *y, uint8_t *cr, uint8_t *cb);
// Bytes of one plane buffer, borders included, from its first border row.
size_t plane_buffer_bytes(int w, int h, bool chroma);
uint8_t *plane_buffer_start(uint8_t *origin, int stride);

// Extended area: the part of a picture that counts as decoded, for motion
// compensation, border extension and slice concealment alike. It is the
// picture itself, except at width 264: there the format counts the eight luma
// samples (four chroma) that the macroblocks decode beyond the picture, to the
// right and below, as part of it. No other width does so (a width of 200,
// whose macroblocks also reach 8 samples further, does not); streams of that
// width decode exactly only with the rule, so it is kept as it is.
constexpr int extended_margin(int width) { return width == 264 ? 8 : 0; }
inline int extended_width(const picture &p, bool chroma) {
    const int extra = extended_margin(p.width);
    return chroma ? p.width / 2 + extra / 2 : p.width + extra;
}
inline int extended_height(const picture &p, bool chroma) {
    const int extra = extended_margin(p.width);
    return chroma ? p.height / 2 + extra / 2 : p.height + extra;
}

} // namespace zuldec
