#include "zulscan.h"

#include "zulsyntax.h"

#include <limits.h>
#include <string.h>
#include <zuldec.h>

#define CHUNK (1 << 20)

void zul_scan_clear(ZulScan *scan) {
    if (scan->keys != NULL) g_array_free(scan->keys, TRUE);
    scan->keys = NULL;
    scan->frames = 0;
    scan->bytes = 0;
}

/* Appends up to MAX(CHUNK, what buf holds) bytes at offset to buf, so that a frame much larger
 * than a chunk is scanned a few times, not once per chunk; FALSE on a failed pull.  *eof once
 * size is reached. */
static gboolean pull(GstPad *pad, guint64 *offset, guint64 size, GByteArray *buf, gboolean *eof) {
    GstBuffer *b = NULL;
    GstMapInfo map;
    const guint64 room = MIN((guint64)MAX(CHUNK, buf->len), (guint64)G_MAXINT / 2);
    const guint want = (guint)MIN(room, size - *offset);
    if (want == 0) {
        *eof = TRUE;
        return TRUE;
    }
    if (gst_pad_pull_range(pad, *offset, want, &b) != GST_FLOW_OK) return FALSE;
    if (!gst_buffer_map(b, &map, GST_MAP_READ)) {
        gst_buffer_unref(b);
        return FALSE;
    }
    g_byte_array_append(buf, map.data, (guint)map.size);
    *offset += map.size;
    if (map.size == 0 || *offset >= size) *eof = TRUE;
    gst_buffer_unmap(b, &map);
    gst_buffer_unref(b);
    return TRUE;
}

gboolean zul_scan_stream(GstPad *pad, guint64 size, ZulScan *scan) {
    GByteArray *buf = g_byte_array_new();
    guint64 offset = 0; /* stream offset of the next byte to pull */
    guint64 start = 0;  /* stream offset of buf->data[begin] */
    gsize begin = 0;
    gboolean eof = FALSE;
    gboolean ok = TRUE;
    gboolean after_key = FALSE; /* only bidirectional pictures since the last intra picture */

    zul_scan_clear(scan);
    scan->keys = g_array_new(FALSE, FALSE, sizeof(ZulKeyUnit));
    scan->bytes = size;
    for (;;) {
        const gsize avail = buf->len - begin;
        int len, lead = 0, end;
        if (!eof && avail < 5) {
            if (!(ok = pull(pad, &offset, size, buf, &eof))) break;
            continue;
        }
        if (avail <= 4) break;
        len = avail > INT_MAX ? INT_MAX : (int)avail;
        end = get_frame_length(buf->data + begin, len, &lead);
        end = CLAMP(end, 0, len);
        lead = CLAMP(lead, 0, end);
        if (lead + 5 > len) { /* no start code: keep the last four bytes */
            if (eof) break;
            begin += avail - 4;
            start += avail - 4;
        } else if (end == len && !eof) {
            /* the frame may go on past what has been read */
        } else {
            const guint8 *frame = buf->data + begin + lead;
            const gint type = zul_picture_type(frame, (gsize)(end - lead));
            if (type == ZUL_TYPE_INTRA) {
                const ZulKeyUnit key = {start + (guint64)lead, scan->frames, scan->frames};
                g_array_append_val(scan->keys, key);
                after_key = TRUE;
            } else if (type == ZUL_TYPE_BIDIRECTIONAL && after_key) {
                ++g_array_index(scan->keys, ZulKeyUnit, scan->keys->len - 1).shown;
            } else {
                after_key = FALSE;
            }
            ++scan->frames;
            begin += (gsize)end;
            start += (guint64)end;
            continue;
        }
        /* more bytes: drop what is done first */
        if (begin > 0) {
            g_byte_array_remove_range(buf, 0, (guint)begin);
            begin = 0;
        }
        if (!(ok = pull(pad, &offset, size, buf, &eof))) break;
    }
    g_byte_array_unref(buf);
    if (!ok) zul_scan_clear(scan);
    return ok;
}
