#include "picture/picture.h"

#include <cstddef>
#include <new>

#include "common/aligned_alloc.h"
#include "zuldec.h"

namespace zuldec {

namespace {

// Width plus both 64-sample borders, rounded up to a multiple of 64: 264 gives 455 / 64 * 64 =
// 448, while 256 gives exactly 384.
constexpr int bordered_stride(int w) { return (w + 191) / 64 * 64; }

// rows allocated around a plane of h rows: 64 above, 8 below for a half
// macroblock, 64 below that
constexpr int bordered_rows(int h) { return h + 136; }

// The 64 extra bytes lie after the last row; plane_buffer_bytes does not count them.
size_t plane_bytes(int rows, int stride) { return size_t(rows) * size_t(stride) + 64; }

uint8_t *plane_origin(uint8_t *buffer, int stride) {
    return buffer + ptrdiff_t(picture_border) * stride + picture_border;
}

uint8_t *plane_buffer(uint8_t *origin, int stride) {
    return origin - ptrdiff_t(picture_border) * stride - picture_border;
}

// The Cb plane's buffer starts this far into its allocation. Both chroma planes have the same
// size, so without it the same sample of the two planes would lie at the same place in their
// pages (the allocations are page aligned), and the routines working on both planes at once
// (the deblocking filter's chroma edges above all) would see their loads from one plane held
// up by stores to the other that only share the address bits below 4096.
constexpr size_t cb_lead = 2048 + 64;

uint8_t *alloc_cb_buffer(const plane_geometry &g) {
    auto *b = static_cast<uint8_t *>(
        alloc_aligned64_zero(plane_bytes(g.chroma_rows, g.chroma_stride) + cb_lead));
    return b ? b + cb_lead : nullptr;
}

void free_cb_buffer(uint8_t *buffer) {
    if (buffer) free_aligned64(buffer - cb_lead);
}

} // namespace

plane_geometry picture_geometry(int w, int h) {
    plane_geometry g;
    // A macroblock spans two 8-sample luma columns, so with an odd number of columns the last one
    // reaches 4 chroma samples further: width 264 has 33 columns and gives 132 + 4 = 136.
    g.chroma_width = w / 2 + ((w / 8) % 2 != 0 ? 4 : 0);
    g.chroma_height = h / 2 + ((h / 8) % 2 != 0 ? 4 : 0);
    g.luma_stride = bordered_stride(w);
    g.chroma_stride = bordered_stride(g.chroma_width);
    g.luma_rows = bordered_rows(h);
    g.chroma_rows = bordered_rows(g.chroma_height);
    return g;
}

// With odd W8 or H8 the last macroblock writes column W8 and row H8, and
// motion-vector prediction looks up to two records right of the block above.
int side_array_records(int W8, int H8) { return (W8 + 2) * (H8 + 3); }

picture *alloc_picture(int w, int h) {
    if (w < 0 || h < 0 || w > ZULDEC_MAX_DIMENSION || h > ZULDEC_MAX_DIMENSION) return nullptr;
    void *mem = alloc_aligned64(sizeof(picture));
    if (!mem) return nullptr;
    const plane_geometry g = picture_geometry(w, h);
    auto *p = new (mem) picture{};
    p->coding_type = unset_coding_type;
    p->width = w;
    p->height = h;
    p->W8 = w / 8;
    p->H8 = h / 8;
    p->luma_stride = g.luma_stride;
    p->chroma_stride = g.chroma_stride;
    p->serial = 0;

    const size_t records = size_t(side_array_records(p->W8, p->H8));
    auto *y = static_cast<uint8_t *>(alloc_aligned64_zero(plane_bytes(g.luma_rows, g.luma_stride)));
    if (y) p->y = plane_origin(y, g.luma_stride);
    auto *cr =
        static_cast<uint8_t *>(alloc_aligned64_zero(plane_bytes(g.chroma_rows, g.chroma_stride)));
    if (cr) p->cr = plane_origin(cr, g.chroma_stride);
    uint8_t *cb = alloc_cb_buffer(g);
    if (cb) p->cb = plane_origin(cb, g.chroma_stride);
    p->block_info =
        static_cast<block_record *>(alloc_aligned64_zero(records * sizeof(block_record)));
    p->block_ref = static_cast<int32_t *>(alloc_aligned64_zero(records * sizeof(int32_t)));
    if (!p->y || !p->cr || !p->cb || !p->block_info || !p->block_ref) {
        free_picture(p);
        return nullptr;
    }
    return p;
}

void free_picture(picture *p) {
    if (!p) return;
    if (p->y) free_aligned64(plane_buffer(p->y, p->luma_stride));
    if (p->cr) free_aligned64(plane_buffer(p->cr, p->chroma_stride));
    if (p->cb) free_cb_buffer(plane_buffer(p->cb, p->chroma_stride));
    free_aligned64(p->block_info);
    free_aligned64(p->block_ref);
    p->~picture();
    free_aligned64(p);
}

bool alloc_picture_planes(int w, int h, uint8_t *&y, uint8_t *&cr, uint8_t *&cb) {
    y = cr = cb = nullptr;
    if (w < 0 || h < 0 || w > ZULDEC_MAX_DIMENSION || h > ZULDEC_MAX_DIMENSION) return false;
    const plane_geometry g = picture_geometry(w, h);
    auto *by =
        static_cast<uint8_t *>(alloc_aligned64_zero(plane_bytes(g.luma_rows, g.luma_stride)));
    auto *bcr =
        static_cast<uint8_t *>(alloc_aligned64_zero(plane_bytes(g.chroma_rows, g.chroma_stride)));
    uint8_t *bcb = alloc_cb_buffer(g);
    if (!by || !bcr || !bcb) {
        free_aligned64(by);
        free_aligned64(bcr);
        free_cb_buffer(bcb);
        return false;
    }
    y = plane_origin(by, g.luma_stride);
    cr = plane_origin(bcr, g.chroma_stride);
    cb = plane_origin(bcb, g.chroma_stride);
    return true;
}

void free_picture_planes(int w, uint8_t *y, uint8_t *cr, uint8_t *cb) {
    const plane_geometry g = picture_geometry(w, 0);
    if (y) free_aligned64(plane_buffer(y, g.luma_stride));
    if (cr) free_aligned64(plane_buffer(cr, g.chroma_stride));
    if (cb) free_cb_buffer(plane_buffer(cb, g.chroma_stride));
}

size_t plane_buffer_bytes(int w, int h, bool chroma) {
    const plane_geometry g = picture_geometry(w, h);
    return chroma ? size_t(g.chroma_rows) * size_t(g.chroma_stride)
                  : size_t(g.luma_rows) * size_t(g.luma_stride);
}

uint8_t *plane_buffer_start(uint8_t *origin, int stride) { return plane_buffer(origin, stride); }

} // namespace zuldec
