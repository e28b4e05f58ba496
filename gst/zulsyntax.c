/*
 * Reads the size, coding type and picture byte count from plain bytes and numbers, with no decoder
 * instance. The type lookup runs the size check first, since a sequence header moves the picture
 * header back 12 bytes.
 */
#include "zulsyntax.h"

#include <string.h>
#include <zuldec.h>

gboolean zul_sequence_size(const guint8 *data, gsize size, gint *width, gint *height) {
    guint8 padded[16] = {0};
    int w = 0, h = 0;
    if (size < ZUL_SEQUENCE_HEADER_SIZE || data[0] != 0xFF || data[1] != 0xFF || data[2] != 0xFF ||
        data[3] != 0x08)
        return FALSE;
    /* get_frame_params reads 14 bytes whatever the frame's length */
    memcpy(padded, data, MIN(size, sizeof padded));
    if (get_frame_params(padded, &w, &h) != 1) return FALSE;
    if (width) *width = w;
    if (height) *height = h;
    return TRUE;
}

gint zul_picture_type(const guint8 *data, gsize size) {
    gsize pos = zul_sequence_size(data, size, NULL, NULL) ? ZUL_SEQUENCE_HEADER_SIZE : 0;
    gsize field;
    /* Six bytes past pos cover the start code and both bytes tested for the escape. */
    if (size < pos + 6 || data[pos] != 0xFF || data[pos + 1] != 0xFF || data[pos + 2] != 0xFF ||
        (data[pos + 3] & 0xC0) != 0x40)
        return ZUL_TYPE_UNKNOWN;
    /* After a sequence header field starts at 16, so the slice byte is 18, or 21 when escaped. */
    field = pos + 4;
    if (data[field] == 0xFF && data[field + 1] == 0xFF)
        field += 5; /* escaped 24-bit length */
    else
        field += 2;
    if (size <= field) return ZUL_TYPE_UNKNOWN;
    return data[field] >> 6;
}

gsize zul_picture_bytes(gint width, gint height) {
    if (width <= 0 || height <= 0) return 0;
    /* Chroma halves round down: 5 x 3 gives 15 + 2 * 2 * 1 = 19. */
    return (gsize)width * (gsize)height + 2 * (gsize)(width / 2) * (gsize)(height / 2);
}
