/* zulparse: frames out of a byte stream, cut exactly as get_frame_length cuts them (bytes in
 * front of a frame and a tail without one are dropped), caps with the size of the sequence
 * headers, intra pictures marked as key units.
 *
 * Durations: when upstream lets the parser pull (a file), the whole stream is scanned before
 * its first frame goes out: the duration is then exact (frames times the frame duration), the
 * intra pictures are the seek index, key-unit seeks land on them, and the average bitrate is
 * known.  Otherwise the duration is estimated from the upstream size and the frames seen so
 * far, and is exact once the stream has been read from its start to its end. */
#include "gstzulparse.h"

#include "zulscan.h"
#include "zulsyntax.h"

#include <limits.h>
#include <zuldec.h>

GST_DEBUG_CATEGORY_STATIC(gst_zul_parse_debug);
#define GST_CAT_DEFAULT gst_zul_parse_debug

#define DEFAULT_FPS_N 25
#define DEFAULT_FPS_D 1
#define MAX_MIN_FRAME (64 << 20)
/* Streams up to this size are scanned whole before their first frame goes out. */
#define MAX_SCAN_BYTES (G_GUINT64_CONSTANT(1) << 30)
#define CODEC_NAME "ZulDec video"

struct _GstZulParse {
    GstBaseParse parent;
    gint width; /* announced by the last sequence header, 0 before one */
    gint height;
    gint fps_n;
    gint fps_d;
    gboolean caps_due;
    gboolean tags_due;
    gboolean scan_tried;
    ZulScan scan;          /* the whole stream, when scanned */
    gboolean scanned;      /* scan holds it */
    gint64 upstream_bytes; /* upstream's size, -1 unknown */
    gboolean from_start;   /* no seek or flush since the start: frames_seen counts from frame 0 */
    guint64 frames_seen;   /* frames handed out */
    guint64 bytes_seen;    /* the bytes they took, with those skipped in front of them */
    guint64 next_estimate; /* frames_seen at which the estimate is renewed */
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
    self->tags_due = TRUE;
    self->scan_tried = FALSE;
    zul_scan_clear(&self->scan);
    self->scanned = FALSE;
    self->upstream_bytes = -1;
    self->from_start = TRUE;
    self->frames_seen = 0;
    self->bytes_seen = 0;
    self->next_estimate = 1;
}

/* As GstBaseParse times frames: each one frame duration after the one before. */
static GstClockTime frame_duration(GstZulParse *self) {
    return gst_util_uint64_scale(GST_SECOND, (guint64)self->fps_d, (guint64)self->fps_n);
}

static GstClockTime frames_time(GstZulParse *self, guint64 frames) {
    return frames * frame_duration(self);
}

/* The scanned stream: exact duration, its intra pictures as the seek index. */
static void apply_scan(GstZulParse *self) {
    GstBaseParse *parse = GST_BASE_PARSE(self);
    guint i;
    gst_base_parse_set_duration(parse, GST_FORMAT_TIME,
                                (gint64)frames_time(self, self->scan.frames), 0);
    for (i = 0; i < self->scan.keys->len; ++i) {
        const ZulKeyUnit *k = &g_array_index(self->scan.keys, ZulKeyUnit, i);
        gst_base_parse_add_index_entry(parse, k->offset, frames_time(self, k->frame), TRUE, TRUE);
    }
    self->tags_due = TRUE;
}

/* In pull mode, with upstream's size known and not too large: the whole stream at once. */
static void try_scan(GstZulParse *self) {
    GstPad *sink = GST_BASE_PARSE_SINK_PAD(self);
    gint64 size = -1;
    self->scan_tried = TRUE;
    if (gst_pad_peer_query_duration(sink, GST_FORMAT_BYTES, &size) && size > 0)
        self->upstream_bytes = size;
    if (GST_PAD_MODE(sink) != GST_PAD_MODE_PULL || self->upstream_bytes <= 0 ||
        (guint64)self->upstream_bytes > MAX_SCAN_BYTES)
        return;
    if (!zul_scan_stream(sink, (guint64)self->upstream_bytes, &self->scan)) {
        GST_WARNING_OBJECT(self, "could not read the stream ahead; the duration is estimated");
        return;
    }
    GST_INFO_OBJECT(self, "scanned: %" G_GUINT64_FORMAT " frames, %u intra pictures",
                    self->scan.frames, self->scan.keys->len);
    self->scanned = TRUE;
    apply_scan(self);
}

/* Without a scan: the upstream size over the bytes per frame so far, renewed at frames 1, 2, 4,
 * 8, ... (so that the estimate gets better without a message per frame). */
static void update_estimate(GstZulParse *self) {
    guint64 frames;
    if (self->scanned || !self->from_start || self->upstream_bytes <= 0 ||
        self->frames_seen < self->next_estimate || self->bytes_seen == 0)
        return;
    self->next_estimate *= 2;
    frames = gst_util_uint64_scale_round((guint64)self->upstream_bytes, self->frames_seen,
                                         self->bytes_seen);
    gst_base_parse_set_duration(GST_BASE_PARSE(self), GST_FORMAT_TIME,
                                (gint64)frames_time(self, MAX(frames, self->frames_seen)), 0);
}

static void push_tags(GstZulParse *self) {
    GstTagList *tags = gst_tag_list_new(GST_TAG_VIDEO_CODEC, CODEC_NAME, NULL);
    if (self->scanned && self->scan.frames > 0) {
        const GstClockTime d = frames_time(self, self->scan.frames);
        const guint64 bits = gst_util_uint64_scale(self->scan.bytes * 8, GST_SECOND, MAX(d, 1));
        const guint bitrate = (guint)MIN(bits, (guint64)G_MAXUINT);
        gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_BITRATE, bitrate,
                         GST_TAG_NOMINAL_BITRATE, bitrate, NULL);
    }
    gst_base_parse_merge_tags(GST_BASE_PARSE(self), tags, GST_TAG_MERGE_REPLACE);
    gst_tag_list_unref(tags);
    self->tags_due = FALSE;
}

static gboolean gst_zul_parse_stop(GstBaseParse *parse) {
    reset(GST_ZUL_PARSE(parse));
    return TRUE;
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
        if (self->scanned) apply_scan(self);
    }
    return TRUE;
}

/* After a flush the frames seen no longer count from the start. */
static gboolean gst_zul_parse_sink_event(GstBaseParse *parse, GstEvent *event) {
    GstZulParse *self = GST_ZUL_PARSE(parse);
    const gboolean eos = GST_EVENT_TYPE(event) == GST_EVENT_EOS;
    gboolean ok;
    if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) self->from_start = FALSE;
    ok = GST_BASE_PARSE_CLASS(gst_zul_parse_parent_class)->sink_event(parse, event);
    /* the last frames went out draining: read from start to end, the count is exact */
    if (eos && !self->scanned && self->from_start && self->frames_seen > 0)
        gst_base_parse_set_duration(parse, GST_FORMAT_TIME,
                                    (gint64)frames_time(self, self->frames_seen), 0);
    return ok;
}

/* A key-unit seek lands on an intra picture of the scanned stream: the one shown before the
 * target (KEY_UNIT, with SNAP_BEFORE or without a snap flag), after it (SNAP_AFTER) or the
 * nearer one (both); the segment then starts at that picture's presentation time, and decoding
 * at the picture (the index holds its decoding time). */
static GstEvent *snap_to_key_unit(GstZulParse *self, GstEvent *seek) {
    gdouble rate;
    GstFormat format;
    GstSeekFlags flags;
    GstSeekType start_type, stop_type;
    gint64 start, stop;
    GstClockTime before = GST_CLOCK_TIME_NONE, after = GST_CLOCK_TIME_NONE, at;
    GstEvent *snapped;
    guint i;
    gst_event_parse_seek(seek, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
    if (!self->scanned || format != GST_FORMAT_TIME || !(flags & GST_SEEK_FLAG_KEY_UNIT) ||
        start_type != GST_SEEK_TYPE_SET || rate <= 0.0 || start < 0 || self->scan.keys->len == 0)
        return NULL;
    for (i = 0; i < self->scan.keys->len; ++i) {
        const GstClockTime t =
            frames_time(self, g_array_index(self->scan.keys, ZulKeyUnit, i).shown);
        if (t <= (GstClockTime)start) before = t;
        if (t >= (GstClockTime)start) {
            after = t;
            break;
        }
    }
    if ((flags & GST_SEEK_FLAG_SNAP_AFTER) && !(flags & GST_SEEK_FLAG_SNAP_BEFORE))
        at = GST_CLOCK_TIME_IS_VALID(after) ? after : before;
    else if ((flags & GST_SEEK_FLAG_SNAP_AFTER) && GST_CLOCK_TIME_IS_VALID(after) &&
             (!GST_CLOCK_TIME_IS_VALID(before) ||
              after - (GstClockTime)start < (GstClockTime)start - before))
        at = after;
    else
        at = GST_CLOCK_TIME_IS_VALID(before) ? before : after;
    GST_DEBUG_OBJECT(self, "key-unit seek to %" GST_TIME_FORMAT " lands at %" GST_TIME_FORMAT,
                     GST_TIME_ARGS((GstClockTime)start), GST_TIME_ARGS(at));
    flags &= ~(GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE | GST_SEEK_FLAG_SNAP_AFTER);
    snapped = gst_event_new_seek(rate, format, flags | GST_SEEK_FLAG_ACCURATE, GST_SEEK_TYPE_SET,
                                 (gint64)at, stop_type, stop);
    gst_event_set_seqnum(snapped, gst_event_get_seqnum(seek));
    return snapped;
}

static gboolean gst_zul_parse_src_event(GstBaseParse *parse, GstEvent *event) {
    GstZulParse *self = GST_ZUL_PARSE(parse);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
        GstEvent *snapped = snap_to_key_unit(self, event);
        self->from_start = FALSE;
        if (snapped != NULL) {
            gst_event_unref(event);
            event = snapped;
        }
    }
    return GST_BASE_PARSE_CLASS(gst_zul_parse_parent_class)->src_event(parse, event);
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

    if (!self->scan_tried) try_scan(self);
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
        self->bytes_seen += (guint64)*skipsize;
        goto done;
    }
    if (lead > 0) {
        GST_LOG_OBJECT(self, "%d bytes in front of a frame skipped", lead);
        *skipsize = lead;
        self->bytes_seen += (guint64)lead;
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
    if (self->tags_due) push_tags(self);

    type = zul_picture_type(map.data, (gsize)end);
    if (type == ZUL_TYPE_INTRA)
        GST_BUFFER_FLAG_UNSET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    else
        GST_BUFFER_FLAG_SET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    gst_buffer_unmap(frame->buffer, &map);
    ++self->frames_seen;
    self->bytes_seen += (guint64)end;
    update_estimate(self);
    return gst_base_parse_finish_frame(parse, frame, end);

done:
    gst_buffer_unmap(frame->buffer, &map);
    return ret;
}

static void gst_zul_parse_finalize(GObject *object) {
    zul_scan_clear(&GST_ZUL_PARSE(object)->scan);
    G_OBJECT_CLASS(gst_zul_parse_parent_class)->finalize(object);
}

static void gst_zul_parse_class_init(GstZulParseClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseParseClass *parse_class = GST_BASE_PARSE_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(gst_zul_parse_debug, "zulparse", 0, "ZulDec stream parser");
    object_class->finalize = gst_zul_parse_finalize;
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "ZulDec stream parser", "Codec/Parser/Video",
        "Cuts a ZulDec byte stream into frames", "ZulDec developers");
    parse_class->start = GST_DEBUG_FUNCPTR(gst_zul_parse_start);
    parse_class->stop = GST_DEBUG_FUNCPTR(gst_zul_parse_stop);
    parse_class->sink_event = GST_DEBUG_FUNCPTR(gst_zul_parse_sink_event);
    parse_class->src_event = GST_DEBUG_FUNCPTR(gst_zul_parse_src_event);
    parse_class->set_sink_caps = GST_DEBUG_FUNCPTR(gst_zul_parse_set_sink_caps);
    parse_class->handle_frame = GST_DEBUG_FUNCPTR(gst_zul_parse_handle_frame);
}

static void gst_zul_parse_init(GstZulParse *self) {
    self->scan.keys = NULL;
    reset(self);
    GST_PAD_SET_ACCEPT_INTERSECT(GST_BASE_PARSE_SINK_PAD(self));
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_BASE_PARSE_SINK_PAD(self));
}
