/* The whole stream read ahead from upstream, frame by frame as get_frame_length cuts it: how
 * many frames it has and where its intra pictures (the key units) begin. */
#ifndef GST_ZUL_SCAN_H
#define GST_ZUL_SCAN_H

#include <gst/gst.h>

G_BEGIN_DECLS

typedef struct {
    guint64 offset; /* of the frame's first byte, bytes in front of it skipped */
    guint64 frame;  /* its number in stream order, from 0 */
    guint64 shown;  /* its place in display order: the bidirectional pictures right after it in
                       the stream (those between the reference before it and itself) come
                       first */
} ZulKeyUnit;

typedef struct {
    guint64 frames; /* frames of the whole stream */
    guint64 bytes;  /* the stream's size */
    GArray *keys;   /* ZulKeyUnit, in stream order */
} ZulScan;

/* Pulls bytes [0, size) through pad (a sink pad in pull mode) and fills scan; FALSE when a pull
 * fails (scan is then empty).  The frames are those zulparse hands out. */
gboolean zul_scan_stream(GstPad *pad, guint64 size, ZulScan *scan);

void zul_scan_clear(ZulScan *scan);

G_END_DECLS

#endif
