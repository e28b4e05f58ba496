/*
 * Pads each plane of a picture by repeating its edge samples outward, in place. The entry points
 * build a plane_area for each plane and pass it to the side, top and bottom helpers. Side borders
 * must be filled first, because the top and bottom copies take whole rows, corners included.
 */
#include "picture/border.h"

#include <cstddef>
#include <cstring>

namespace zuldec {

namespace {

constexpr int B = picture_border;

struct plane_area {
    uint8_t *origin;
    ptrdiff_t stride;
    int ew, eh; // extended area
};

// Plane 0 is luma, 1 is Cr and 2 is Cb. The size is the extended one, so at width 264 replication
// starts 8 luma or 4 chroma samples beyond the picture.
plane_area area_of(picture &p, int plane) {
    const bool chroma = plane != 0;
    uint8_t *o = plane == 0 ? p.y : (plane == 1 ? p.cr : p.cb);
    return {o, chroma ? p.chroma_stride : p.luma_stride, extended_width(p, chroma),
            extended_height(p, chroma)};
}

// Left and right borders of rows first .. end - 1 of the area.
void extend_sides(const plane_area &a, int first, int end) {
    if (a.ew <= 0 || a.eh <= 0) return;
    if (first < 0) first = 0;
    if (end > a.eh) end = a.eh;
    for (int y = first; y < end; ++y) {
        uint8_t *row = a.origin + y * a.stride;
        std::memset(row - B, row[0], B);
        std::memset(row + a.ew, row[a.ew - 1], B);
    }
}

// Rows above copy the first row, its side borders included.
void extend_top(const plane_area &a) {
    if (a.ew <= 0 || a.eh <= 0) return;
    const uint8_t *top = a.origin - B;
    for (int y = 1; y <= B; ++y)
        std::memcpy(a.origin - y * a.stride - B, top, size_t(a.ew) + 2 * B);
}

// Rows below copy the last row, its side borders included.
void extend_bottom(const plane_area &a) {
    if (a.ew <= 0 || a.eh <= 0) return;
    const uint8_t *bottom = a.origin + (a.eh - 1) * a.stride - B;
    // For a 264 x 264 picture eh is 272: row 271 is copied to rows 272 to 335, and 335 is the last
    // row that bordered_rows leaves room for.
    for (int y = 1; y <= B; ++y)
        std::memcpy(a.origin + (a.eh - 1 + y) * a.stride - B, bottom, size_t(a.ew) + 2 * B);
}

} // namespace

void extend_borders(picture &p) {
    for (int plane = 0; plane < 3; ++plane) {
        const plane_area a = area_of(p, plane);
        extend_sides(a, 0, a.eh);
        extend_top(a);
        extend_bottom(a);
    }
}

void extend_border_rows(picture &p, int luma_first, int luma_end, int chroma_first,
                        int chroma_end) {
    // End rows are exclusive, and both chroma planes share one range.
    extend_sides(area_of(p, 0), luma_first, luma_end);
    extend_sides(area_of(p, 1), chroma_first, chroma_end);
    extend_sides(area_of(p, 2), chroma_first, chroma_end);
}

void extend_border_top(picture &p) {
    for (int plane = 0; plane < 3; ++plane) extend_top(area_of(p, plane));
}

void extend_border_bottom(picture &p) {
    for (int plane = 0; plane < 3; ++plane) extend_bottom(area_of(p, plane));
}

} // namespace zuldec
