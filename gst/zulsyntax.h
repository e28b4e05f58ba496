/* The few header fields the GStreamer elements read straight from a frame's bytes. */
#ifndef GST_ZUL_SYNTAX_H
#define GST_ZUL_SYNTAX_H

#include <glib.h>

G_BEGIN_DECLS

#define ZUL_SEQUENCE_HEADER_SIZE 12

enum {
    ZUL_TYPE_UNKNOWN = -1,
    ZUL_TYPE_INTRA = 0,
    ZUL_TYPE_PREDICTED = 1,
    ZUL_TYPE_BIDIRECTIONAL = 2,
    ZUL_TYPE_KEY_PREDICTED = 3
};

/* TRUE when the frame opens with a whole sequence header; its size through the library's
 * get_frame_params (width and height may be NULL). */
gboolean zul_sequence_size(const guint8 *data, gsize size, gint *width, gint *height);

/* Coding type of the frame's first slice, ZUL_TYPE_UNKNOWN without a readable one there. */
gint zul_picture_type(const guint8 *data, gsize size);

/* Bytes of one picture as the decoder writes it. */
gsize zul_picture_bytes(gint width, gint height);

G_END_DECLS

#endif
