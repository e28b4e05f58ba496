/* A ZulDec stream opens with a sequence start code (FF FF FF 08), a 12-byte sequence header and
 * the picture start code (FF FF FF 40) of its first frame.  That pattern with a size the
 * decoder takes is certain at the start, likely a little later (junk in front).  The pattern
 * with a size the decoder refuses still makes a ZulDec stream (the decoder drops such frames
 * and goes on at the next header it takes): likely at the start, possible later on.  A lone
 * sequence start code at byte 0 with a sane size is possible. */
#include "zultypefind.h"

#define SCAN_BYTES (64 * 1024)
#define HEADER 12

static gboolean sequence_code(const guint8 *p) {
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0x08;
}

static gboolean picture_code(const guint8 *p) {
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0x40;
}

static gboolean sane_size(const guint8 *p) {
    const guint w = (guint)(p[4] << 8 | p[5]);
    const guint h = (guint)(p[6] << 8 | p[7]);
    return w > 0 && h > 0 && w <= 4096 && h <= 4096;
}

static void zul_type_find(GstTypeFind *tf, gpointer user_data) {
    GstCaps *caps = user_data;
    const guint8 *data = NULL;
    guint64 length = gst_type_find_get_length(tf);
    guint avail = SCAN_BYTES;
    guint fallback = 0; /* the best of the weaker findings */
    guint i;

    if (length > 0 && length < avail) avail = (guint)length;
    while (avail >= HEADER + 4 && (data = gst_type_find_peek(tf, 0, avail)) == NULL) avail /= 2;
    if (avail < HEADER + 4 || data == NULL) {
        data = gst_type_find_peek(tf, 0, HEADER);
        if (data != NULL && sequence_code(data) && sane_size(data))
            gst_type_find_suggest(tf, GST_TYPE_FIND_POSSIBLE, caps);
        return;
    }
    for (i = 0; i + HEADER + 4 <= avail; ++i) {
        if (!sequence_code(data + i)) continue;
        if (picture_code(data + i + HEADER)) {
            if (sane_size(data + i)) {
                gst_type_find_suggest(tf, i == 0 ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY,
                                      caps);
                return;
            }
            fallback = MAX(fallback, i == 0 ? GST_TYPE_FIND_LIKELY : GST_TYPE_FIND_POSSIBLE);
        } else if (i == 0 && sane_size(data)) {
            fallback = MAX(fallback, GST_TYPE_FIND_POSSIBLE);
        }
    }
    if (fallback > 0) gst_type_find_suggest(tf, fallback, caps);
}

static gboolean zul_type_find_register(GstPlugin *plugin) {
    GstCaps *caps = gst_caps_new_empty_simple("video/x-zul");
    gboolean ok = gst_type_find_register(plugin, "video/x-zul", GST_RANK_PRIMARY, zul_type_find,
                                         "zul", caps, caps, (GDestroyNotify)gst_caps_unref);
    return ok;
}

GST_TYPE_FIND_REGISTER_DEFINE_CUSTOM(zul, zul_type_find_register)
