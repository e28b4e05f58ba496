/* zulparse: frames out of a byte stream, cut exactly as get_frame_length cuts them (bytes in
 * front of a frame and a tail without one are dropped), caps with the size of the sequence
 * headers, intra pictures marked as key units. */
#include "gstzulparse.h"

#include "zulsyntax.h"

#include <limits.h>
#include <zuldec.h>

GST_DEBUG_CATEGORY_STATIC(gst_zul_parse_debug);
#define GST_CAT_DEFAULT gst_zul_parse_debug

#define DEFAULT_FPS_N 25
#define DEFAULT_FPS_D 1
#define MAX_MIN_FRAME (64 << 20)

struct _GstZulParse {
    GstBaseParse parent;
    gint width; /* announced by the last sequence header, 0 before one */
    gint height;
    gint fps_n;
    gint fps_d;
    gboolean caps_due;
};

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-zul"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-zul, parsed = (boolean) true, "
                    "width = (int) [ 0, 65535 ], height = (int) [ 0, 65535 ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));

G_DEFINE_TYPE(GstZulParse, gst_zul_parse, GST_TYPE_BASE_PARSE)
GST_ELEMENT_REGISTER_DEFINE(zulparse, "zulparse", GST_RANK_PRIMARY, GST_TYPE_ZUL_PARSE)

static void reset(GstZulParse *self) {
    self->width = 0;
    self->height = 0;
    self->fps_n = DEFAULT_FPS_N;
    self->fps_d = DEFAULT_FPS_D;
    self->caps_due = TRUE;
}

static gboolean gst_zul_parse_start(GstBaseParse *parse) {
    GstZulParse *self = GST_ZUL_PARSE(parse);
    reset(self);
    gst_base_parse_set_min_frame_size(parse, 1);
    /* Bidirectional pictures come after the references they lie between: times counted in
     * coding order are decoding times, not presentation times. */
    gst_base_parse_set_pts_interpolation(parse, FALSE);
    gst_base_parse_set_frame_rate(parse, self->fps_n, self->fps_d, 0, 0);
    return TRUE;
}

static gboolean gst_zul_parse_set_sink_caps(GstBaseParse *parse, GstCaps *caps) {
    GstZulParse *self = GST_ZUL_PARSE(parse);
    const GstStructure *s = gst_caps_get_structure(caps, 0);
    gint n = 0, d = 0;
    if (gst_structure_get_fraction(s, "framerate", &n, &d) && n > 0 && d > 0) {
        self->fps_n = n;
        self->fps_d = d;
        self->caps_due = TRUE;
        gst_base_parse_set_frame_rate(parse, n, d, 0, 0);
    }
    return TRUE;
}

static void push_caps(GstZulParse *self) {
    GstCaps *caps = gst_caps_new_simple("video/x-zul", "parsed", G_TYPE_BOOLEAN, TRUE, "framerate",
                                        GST_TYPE_FRACTION, self->fps_n, self->fps_d, NULL);
    if (self->width > 0 || self->height > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, self->width, "height", G_TYPE_INT,
                            self->height, NULL);
    GST_DEBUG_OBJECT(self, "caps %" GST_PTR_FORMAT, (gpointer)caps);
    gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(self), caps);
    gst_caps_unref(caps);
    self->caps_due = FALSE;
}

static GstFlowReturn gst_zul_parse_handle_frame(GstBaseParse *parse, GstBaseParseFrame *frame,
                                                gint *skipsize) {
    GstZulParse *self = GST_ZUL_PARSE(parse);
    const gboolean draining = GST_BASE_PARSE_DRAINING(parse);
    GstMapInfo map;
    GstFlowReturn ret = GST_FLOW_OK;
    int len, lead = 0, end;
    gint width = 0, height = 0, type;

    if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    gst_base_parse_set_min_frame_size(parse, 1);
    len = map.size > INT_MAX ? INT_MAX : (int)map.size;
    if (len <= 4) {
        /* too short to hold a frame: wait for more, or drop the tail */
        if (draining) *skipsize = len;
        goto done;
    }
    end = get_frame_length(map.data, len, &lead);
    end = CLAMP(end, 0, len);
    lead = CLAMP(lead, 0, end);
    /* The head scan stops at a start code no later than len - 5; when it found none it
     * counted every byte up to len - 4. */
    if (lead + 5 > len) {
        *skipsize = draining ? len : len - 4; /* a start code may begin in the last 4 bytes */
        goto done;
    }
    if (lead > 0) {
        GST_LOG_OBJECT(self, "%d bytes in front of a frame skipped", lead);
        *skipsize = lead;
        goto done;
    }
    if (end == len && !draining) {
        /* The frame may go on past these bytes.  Every look scans it from its start: ask for
         * half as much again next time, so that a large frame arriving in small pieces is
         * scanned a few times, not once per piece. */
        gst_base_parse_set_min_frame_size(parse, (guint)MIN((gint64)len + len / 2, MAX_MIN_FRAME));
        goto done;
    }

    if (zul_sequence_size(map.data, (gsize)end, &width, &height) &&
        (width != self->width || height != self->height)) {
        GST_INFO_OBJECT(self, "picture size %dx%d", width, height);
        self->width = width;
        self->height = height;
        self->caps_due = TRUE;
    }
    if (self->caps_due) push_caps(self);

    type = zul_picture_type(map.data, (gsize)end);
    if (type == ZUL_TYPE_INTRA)
        GST_BUFFER_FLAG_UNSET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    else
        GST_BUFFER_FLAG_SET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_buffer_unmap(frame->buffer, &map);
    return gst_base_parse_finish_frame(parse, frame, end);

done:
    gst_buffer_unmap(frame->buffer, &map);
    return ret;
}

static void gst_zul_parse_class_init(GstZulParseClass *klass) {
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseParseClass *parse_class = GST_BASE_PARSE_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(gst_zul_parse_debug, "zulparse", 0, "ZulDec stream parser");
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "ZulDec stream parser", "Codec/Parser/Video",
        "Cuts a ZulDec byte stream into frames", "ZulDec developers");
    parse_class->start = GST_DEBUG_FUNCPTR(gst_zul_parse_start);
    parse_class->set_sink_caps = GST_DEBUG_FUNCPTR(gst_zul_parse_set_sink_caps);
    parse_class->handle_frame = GST_DEBUG_FUNCPTR(gst_zul_parse_handle_frame);
}

static void gst_zul_parse_init(GstZulParse *self) {
    reset(self);
    GST_PAD_SET_ACCEPT_INTERSECT(GST_BASE_PARSE_SINK_PAD(self));
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_BASE_PARSE_SINK_PAD(self));
}
