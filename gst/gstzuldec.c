/* zuldec: one threaded library context per stream (zuldec_threads.h; the `threads` property,
 * 0 for one per processor).  Pictures come out in display order, the last ones at the end of the
 * stream through zuldec_drain; each one finishes the oldest pending frame and takes the smallest
 * pending timestamp, which turns timestamps counted in coding order into presentation times. */
#include "gstzuldec.h"

#include "zulsyntax.h"

#include <limits.h>
#include <string.h>
#include <zuldec.h>
#include <zuldec_threads.h>

GST_DEBUG_CATEGORY_STATIC(gst_zul_dec_debug);
#define GST_CAT_DEFAULT gst_zul_dec_debug

#define DEFAULT_THREADS 0
#define MAX_PENDING_FRAMES 64 /* frames the context can hold back, with room to spare */

enum { PROP_0, PROP_THREADS };

struct _GstZulDec {
    GstVideoDecoder parent;
    zuldec_context *context;
    gint threads; /* property: decoding threads, 0 one per processor */
    gint width;   /* size announced by the last sequence header the context took */
    gint height;
    gboolean configured;
    guint references; /* reference pictures decoded since the decoder started or changed size */
    guint8 header[ZUL_SEQUENCE_HEADER_SIZE]; /* the last sequence header the decoder took */
    gboolean have_header; /* FALSE again after a refused one: its frames have no header to go */
    gboolean refused;     /* a sequence header was refused, none taken since (seeks too) */
    gboolean header_due;  /* a fresh decoder: give it the last header with the next frame */
    GArray *pending_ts;   /* timestamps of the frames whose pictures are still to come, sorted */
    GstVideoCodecState *input_state;
    guint8 *joined; /* header + frame for a fresh decoder */
    gsize joined_size;
};

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-zul, parsed = (boolean) true"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("I420")));

G_DEFINE_TYPE(GstZulDec, gst_zul_dec, GST_TYPE_VIDEO_DECODER)
GST_ELEMENT_REGISTER_DEFINE(zuldec, "zuldec", GST_RANK_PRIMARY, GST_TYPE_ZUL_DEC)

static gboolean open_decoder(GstZulDec *self) {
    zuldec_settings settings;
    int r;
    zuldec_default_settings(&settings);
    GST_OBJECT_LOCK(self);
    settings.threads = self->threads;
    GST_OBJECT_UNLOCK(self);
    r = zuldec_open(&self->context, &settings);
    if (r != ZULDEC_SUCCESS) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Cannot create a decoder"),
                          ("zuldec_open: %s (%d)", zuldec_strerror(r), r));
        return FALSE;
    }
    GST_INFO_OBJECT(self, "decoding with %d threads, at most %d frames in flight",
                    zuldec_thread_count(self->context), zuldec_frame_delay(self->context));
    self->width = 0;
    self->height = 0;
    self->configured = FALSE;
    self->references = 0;
    self->header_due = self->have_header;
    g_array_set_size(self->pending_ts, 0);
    return TRUE;
}

static void close_decoder(GstZulDec *self) { zuldec_close(&self->context); }

static gboolean gst_zul_dec_start(GstVideoDecoder *dec) {
    GstZulDec *self = GST_ZUL_DEC(dec);
    self->have_header = FALSE;
    self->refused = FALSE;
    return open_decoder(self);
}

static gboolean gst_zul_dec_stop(GstVideoDecoder *dec) {
    GstZulDec *self = GST_ZUL_DEC(dec);
    close_decoder(self);
    g_free(self->joined);
    self->joined = NULL;
    self->joined_size = 0;
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    return TRUE;
}

/* A picture leaves at the latest when the context's frame delay is used up, and a reference
 * picture one frame late (the reordering of bidirectional pictures): the latency is the frame
 * delay in frames, at every thread count. */
static void update_latency(GstZulDec *self) {
    GstClockTime latency;
    gint n, d;
    if (self->input_state == NULL || self->context == NULL) return;
    n = GST_VIDEO_INFO_FPS_N(&self->input_state->info);
    d = GST_VIDEO_INFO_FPS_D(&self->input_state->info);
    if (n <= 0 || d <= 0) return;
    latency = gst_util_uint64_scale(
        GST_SECOND, (guint64)zuldec_frame_delay(self->context) * (guint64)d, (guint64)n);
    GST_INFO_OBJECT(self, "latency %" GST_TIME_FORMAT " (%d frames)", GST_TIME_ARGS(latency),
                    zuldec_frame_delay(self->context));
    gst_video_decoder_set_latency(GST_VIDEO_DECODER(self), latency, latency);
}

static gboolean gst_zul_dec_set_format(GstVideoDecoder *dec, GstVideoCodecState *state) {
    GstZulDec *self = GST_ZUL_DEC(dec);
    g_clear_pointer(&self->input_state, gst_video_codec_state_unref);
    self->input_state = gst_video_codec_state_ref(state);
    update_latency(self);
    return TRUE;
}

/* After a seek the library's decoder still holds pictures from before it: start afresh. */
static gboolean gst_zul_dec_flush(GstVideoDecoder *dec) {
    GstZulDec *self = GST_ZUL_DEC(dec);
    close_decoder(self);
    if (!open_decoder(self)) return FALSE;
    update_latency(self);
    return TRUE;
}

static void push_ts(GstZulDec *self, GstClockTime ts) {
    guint i = self->pending_ts->len;
    if (!GST_CLOCK_TIME_IS_VALID(ts)) return;
    g_array_append_val(self->pending_ts, ts);
    while (i > 0 && g_array_index(self->pending_ts, GstClockTime, i - 1) > ts) {
        g_array_index(self->pending_ts, GstClockTime, i) =
            g_array_index(self->pending_ts, GstClockTime, i - 1);
        --i;
    }
    g_array_index(self->pending_ts, GstClockTime, i) = ts;
}

static GstClockTime pop_ts(GstZulDec *self) {
    GstClockTime ts;
    if (self->pending_ts->len == 0) return GST_CLOCK_TIME_NONE;
    ts = g_array_index(self->pending_ts, GstClockTime, 0);
    g_array_remove_index(self->pending_ts, 0);
    return ts;
}

/* A frame that will never show a picture.  Pictures leave in display order with the smallest
 * pending timestamps, so the smallest one goes with it: dropped frames are those at the start
 * of a stream and the bidirectional pictures that precede their intra picture after a seek. */
static GstFlowReturn drop(GstZulDec *self, GstVideoCodecFrame *frame) {
    pop_ts(self);
    return gst_video_decoder_drop_frame(GST_VIDEO_DECODER(self), frame);
}

static GstClockTime frame_ts(GstVideoCodecFrame *frame) {
    return GST_CLOCK_TIME_IS_VALID(frame->pts) ? frame->pts : frame->dts;
}

/* One plane into the output frame; odd sizes get their last column and row repeated to fill
 * I420's rounded-up chroma planes. */
static void copy_plane(const guint8 *src, gint src_stride, gint w, gint h, guint8 *dst, gint stride,
                       gint dw, gint dh) {
    gint y;
    for (y = 0; y < dh; ++y) {
        guint8 *row = dst + (gsize)y * (gsize)stride;
        if (h == 0 || w == 0) {
            memset(row, 128, (gsize)dw);
            continue;
        }
        memcpy(row, src + (gsize)MIN(y, h - 1) * (gsize)src_stride, (gsize)w);
        if (dw > w) memset(row + w, row[w - 1], (gsize)(dw - w));
    }
}

static gboolean ensure_output_state(GstZulDec *self, gint w, gint h) {
    GstVideoDecoder *dec = GST_VIDEO_DECODER(self);
    GstVideoCodecState *out = gst_video_decoder_get_output_state(dec);
    gboolean ok = TRUE;
    if (out == NULL || GST_VIDEO_INFO_WIDTH(&out->info) != w ||
        GST_VIDEO_INFO_HEIGHT(&out->info) != h) {
        GstVideoCodecState *state;
        GST_INFO_OBJECT(self, "output %dx%d", w, h);
        state = gst_video_decoder_set_output_state(dec, GST_VIDEO_FORMAT_I420, (guint)w, (guint)h,
                                                   self->input_state);
        gst_video_codec_state_unref(state);
        ok = gst_video_decoder_negotiate(dec);
    }
    if (out != NULL) gst_video_codec_state_unref(out);
    return ok;
}

/* A picture of the context leaves with the oldest pending frame; the reference goes. */
static GstFlowReturn push_picture(GstZulDec *self, zuldec_picture *pic) {
    GstVideoDecoder *dec = GST_VIDEO_DECODER(self);
    GstVideoCodecFrame *frame = gst_video_decoder_get_oldest_frame(dec);
    GstVideoFrame vframe;
    GstVideoCodecState *state;
    gboolean mapped;
    GstFlowReturn ret = GST_FLOW_OK;
    const gint w = pic->width, h = pic->height;
    gint p;

    if (frame == NULL) {
        GST_WARNING_OBJECT(self, "a picture without a pending frame, dropped");
        goto done;
    }
    frame->pts = pop_ts(self);
    if (pic->concealed_slices > 0)
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Data lost: slices concealed"),
                            ("%d slices of the picture at %" GST_TIME_FORMAT " were concealed",
                             pic->concealed_slices, GST_TIME_ARGS(frame->pts)));
    if (w <= 0 || h <= 0) {
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Picture without samples dropped"),
                            ("the stream announces %dx%d", w, h));
        ret = gst_video_decoder_drop_frame(dec, frame);
        goto done;
    }
    if (!ensure_output_state(self, w, h)) {
        gst_video_decoder_drop_frame(dec, frame);
        ret = GST_FLOW_NOT_NEGOTIATED;
        goto done;
    }
    ret = gst_video_decoder_allocate_output_frame(dec, frame);
    if (ret != GST_FLOW_OK) {
        gst_video_decoder_drop_frame(dec, frame);
        goto done;
    }
    state = gst_video_decoder_get_output_state(dec);
    mapped = gst_video_frame_map(&vframe, &state->info, frame->output_buffer, GST_MAP_WRITE);
    gst_video_codec_state_unref(state);
    if (!mapped) {
        gst_video_decoder_drop_frame(dec, frame);
        ret = GST_FLOW_ERROR;
        goto done;
    }
    for (p = 0; p < 3; ++p)
        copy_plane(pic->data[p], pic->stride[p], p == 0 ? w : w / 2, p == 0 ? h : h / 2,
                   GST_VIDEO_FRAME_PLANE_DATA(&vframe, p), GST_VIDEO_FRAME_PLANE_STRIDE(&vframe, p),
                   GST_VIDEO_FRAME_COMP_WIDTH(&vframe, p), GST_VIDEO_FRAME_COMP_HEIGHT(&vframe, p));
    gst_video_frame_unmap(&vframe);
    ret = gst_video_decoder_finish_frame(dec, frame);
done:
    zuldec_picture_unref(pic);
    return ret;
}

/* Every picture the context has ready. */
static GstFlowReturn push_ready(GstZulDec *self) {
    zuldec_picture pic;
    GstFlowReturn ret = GST_FLOW_OK;
    while (zuldec_get_picture(self->context, &pic) == ZULDEC_SUCCESS) {
        GstFlowReturn r = push_picture(self, &pic);
        if (r != GST_FLOW_OK && ret == GST_FLOW_OK) ret = r;
    }
    return ret;
}

/* A frame whose picture cannot be decoded shows nothing: frames beyond what the context can
 * hold back lost theirs and would otherwise wait until the end of the stream. */
static void drop_surplus(GstZulDec *self, guint keep) {
    GstVideoDecoder *dec = GST_VIDEO_DECODER(self);
    GList *frames = gst_video_decoder_get_frames(dec);
    guint n = g_list_length(frames);
    GList *l = frames;
    for (; n > keep && l != NULL; --n, l = l->next) {
        GST_DEBUG_OBJECT(self, "frame %u shows no picture, dropped",
                         ((GstVideoCodecFrame *)l->data)->system_frame_number);
        drop(self, gst_video_codec_frame_ref(l->data));
    }
    g_list_free_full(frames, (GDestroyNotify)gst_video_codec_frame_unref);
}

static GstFlowReturn gst_zul_dec_handle_frame(GstVideoDecoder *dec, GstVideoCodecFrame *frame) {
    GstZulDec *self = GST_ZUL_DEC(dec);
    GstMapInfo map;
    const guint8 *data;
    gsize size;
    gint new_w = 0, new_h = 0;
    gboolean has_size;
    GstFlowReturn ret = GST_FLOW_OK;
    gint type;
    int r;

    if (!gst_buffer_map(frame->input_buffer, &map, GST_MAP_READ)) {
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    if (map.size > INT_MAX - ZUL_SEQUENCE_HEADER_SIZE) {
        gst_buffer_unmap(frame->input_buffer, &map);
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Frame too large, dropped"), (NULL));
        return gst_video_decoder_drop_frame(dec, frame);
    }
    if (GST_BUFFER_FLAG_IS_SET(frame->input_buffer, GST_BUFFER_FLAG_CORRUPTED))
        GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Frame arrived damaged"),
                            ("frame %u is flagged corrupted; missing slices are concealed",
                             frame->system_frame_number));
    push_ts(self, frame_ts(frame));
    data = map.data;
    size = map.size;
    type = zul_picture_type(data, size);
    if (type == ZUL_TYPE_BIDIRECTIONAL && self->references < 2) {
        /* it lies between a reference this decoder never saw and the next one */
        GST_DEBUG_OBJECT(self, "bidirectional frame %u without two references, dropped",
                         frame->system_frame_number);
        gst_buffer_unmap(frame->input_buffer, &map);
        return drop(self, frame);
    }
    has_size = zul_sequence_size(data, size, &new_w, &new_h);
    if (has_size) {
        /* A new size drops every picture the decoder holds: the ones still due come out first. */
        if (self->configured && (new_w != self->width || new_h != self->height) &&
            zuldec_drain(self->context) == ZULDEC_SUCCESS) {
            ret = push_ready(self);
            /* every frame sent has shown its picture now: those still waiting show none */
            drop_surplus(self, 1);
            if (ret != GST_FLOW_OK) {
                gst_buffer_unmap(frame->input_buffer, &map);
                drop(self, frame);
                return ret;
            }
        }
    } else if (self->header_due && self->have_header) {
        /* a fresh decoder after a seek: the stream's size comes with the frame */
        if (self->joined_size < size + ZUL_SEQUENCE_HEADER_SIZE) {
            g_free(self->joined);
            self->joined_size = size + ZUL_SEQUENCE_HEADER_SIZE;
            self->joined = g_malloc(self->joined_size);
        }
        memcpy(self->joined, self->header, ZUL_SEQUENCE_HEADER_SIZE);
        memcpy(self->joined + ZUL_SEQUENCE_HEADER_SIZE, data, size);
        data = self->joined;
        size += ZUL_SEQUENCE_HEADER_SIZE;
        has_size = zul_sequence_size(data, size, &new_w, &new_h);
    }
    self->header_due = FALSE;

    while ((r = zuldec_send_frame(self->context, data, (int)size, NULL)) == ZULDEC_AGAIN) {
        /* as many pictures wait as the context holds back: take one */
        zuldec_picture pic;
        if (zuldec_get_picture(self->context, &pic) == ZULDEC_SUCCESS) {
            GstFlowReturn pr = push_picture(self, &pic);
            if (pr != GST_FLOW_OK && ret == GST_FLOW_OK) ret = pr;
        }
    }
    if (has_size && r != ZULDEC_NO_MEMORY && r != ZULDEC_NOT_CONFIGURED) {
        if (new_w != self->width || new_h != self->height) self->references = 0;
        self->width = new_w;
        self->height = new_h;
        self->configured = TRUE;
        self->refused = FALSE;
        if (data == map.data) memcpy(self->header, data, ZUL_SEQUENCE_HEADER_SIZE);
        self->have_header = TRUE;
    } else if (r == ZULDEC_NO_MEMORY) {
        /* The decoder is as new: it takes frames again after an accepted sequence header.  The
         * frames up to then belong to the refused size, so no header goes in front of them
         * after a seek either. */
        self->width = self->height = 0;
        self->configured = FALSE;
        self->references = 0;
        self->have_header = FALSE;
    }
    gst_buffer_unmap(frame->input_buffer, &map);

    switch (r) {
    case ZULDEC_SUCCESS: {
        GstFlowReturn pr;
        if (type != ZUL_TYPE_BIDIRECTIONAL && type != ZUL_TYPE_UNKNOWN) ++self->references;
        /* The frame stays pending in the base class until a picture finishes it (pictures take
         * the oldest pending frame): this reference, the one handed to us, goes now. */
        gst_video_codec_frame_unref(frame);
        pr = push_ready(self);
        if (pr != GST_FLOW_OK && ret == GST_FLOW_OK) ret = pr;
        drop_surplus(self, MAX_PENDING_FRAMES);
        return ret;
    }
    case ZULDEC_NO_MEMORY:
        if (has_size)
            GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Frame dropped: picture size refused"),
                                ("the decoder takes sizes up to %d, frame %u announces %dx%d; "
                                 "frames are dropped until a sequence header it takes",
                                 ZULDEC_MAX_DIMENSION, frame->system_frame_number, new_w, new_h));
        else
            GST_ELEMENT_WARNING(self, STREAM, DECODE, ("Frame dropped: out of memory"),
                                ("frame %u", frame->system_frame_number));
        self->refused = TRUE;
        break;
    default:
        if (self->refused) /* told once, with the refused header */
            GST_DEBUG_OBJECT(self,
                             "frame %u dropped: no sequence header taken since the "
                             "refused one",
                             frame->system_frame_number);
        else if (self->configured)
            GST_ELEMENT_WARNING(
                self, STREAM, DECODE, ("Frame rejected by the decoder"),
                ("frame %u: %s (%d)", frame->system_frame_number, zuldec_strerror(r), r));
        else
            GST_ELEMENT_WARNING(self, STREAM, DECODE,
                                ("Frame dropped: no sequence header received yet"),
                                ("frame %u", frame->system_frame_number));
        break;
    }
    drop(self, frame);
    return ret;
}

/* End of stream: the last pictures out, then nothing is pending any more.  (Only at the end:
 * a frame decoded after a drain would show the last picture again.) */
static GstFlowReturn gst_zul_dec_finish(GstVideoDecoder *dec) {
    GstZulDec *self = GST_ZUL_DEC(dec);
    GstFlowReturn ret = GST_FLOW_OK;
    GList *frames, *l;
    if (self->context != NULL && zuldec_drain(self->context) == ZULDEC_SUCCESS)
        ret = push_ready(self);
    frames = gst_video_decoder_get_frames(dec);
    for (l = frames; l != NULL; l = l->next) {
        GstVideoCodecFrame *f = l->data;
        gst_video_decoder_release_frame(dec, gst_video_codec_frame_ref(f));
    }
    g_list_free_full(frames, (GDestroyNotify)gst_video_codec_frame_unref);
    g_array_set_size(self->pending_ts, 0);
    return ret;
}

static void gst_zul_dec_set_property(GObject *object, guint id, const GValue *value,
                                     GParamSpec *pspec) {
    GstZulDec *self = GST_ZUL_DEC(object);
    switch (id) {
    case PROP_THREADS:
        GST_OBJECT_LOCK(self);
        self->threads = g_value_get_int(value); /* taken by the next context */
        GST_OBJECT_UNLOCK(self);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

static void gst_zul_dec_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstZulDec *self = GST_ZUL_DEC(object);
    switch (id) {
    case PROP_THREADS:
        GST_OBJECT_LOCK(self);
        g_value_set_int(value, self->threads);
        GST_OBJECT_UNLOCK(self);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

static void gst_zul_dec_finalize(GObject *object) {
    GstZulDec *self = GST_ZUL_DEC(object);
    g_array_free(self->pending_ts, TRUE);
    G_OBJECT_CLASS(gst_zul_dec_parent_class)->finalize(object);
}

static void gst_zul_dec_class_init(GstZulDecClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstVideoDecoderClass *dec_class = GST_VIDEO_DECODER_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(gst_zul_dec_debug, "zuldec", 0, "ZulDec video decoder");
    object_class->finalize = gst_zul_dec_finalize;
    object_class->set_property = gst_zul_dec_set_property;
    object_class->get_property = gst_zul_dec_get_property;
    g_object_class_install_property(
        object_class, PROP_THREADS,
        g_param_spec_int("threads", "Threads",
                         "Decoding threads (0: one per processor, 1: on the streaming thread); "
                         "taken when decoding starts",
                         0, 256, DEFAULT_THREADS,
                         G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY));
    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "ZulDec video decoder", "Codec/Decoder/Video",
        "Decodes ZulDec video into I420 pictures", "ZulDec developers");
    dec_class->start = GST_DEBUG_FUNCPTR(gst_zul_dec_start);
    dec_class->stop = GST_DEBUG_FUNCPTR(gst_zul_dec_stop);
    dec_class->set_format = GST_DEBUG_FUNCPTR(gst_zul_dec_set_format);
    dec_class->flush = GST_DEBUG_FUNCPTR(gst_zul_dec_flush);
    dec_class->handle_frame = GST_DEBUG_FUNCPTR(gst_zul_dec_handle_frame);
    dec_class->finish = GST_DEBUG_FUNCPTR(gst_zul_dec_finish);
}

static void gst_zul_dec_init(GstZulDec *self) {
    GstVideoDecoder *dec = GST_VIDEO_DECODER(self);
    self->pending_ts = g_array_new(FALSE, FALSE, sizeof(GstClockTime));
    self->threads = DEFAULT_THREADS;
    gst_video_decoder_set_packetized(dec, TRUE);
    gst_video_decoder_set_needs_format(dec, TRUE);
    gst_video_decoder_set_needs_sync_point(dec, TRUE);
    gst_video_decoder_set_use_default_pad_acceptcaps(dec, TRUE);
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(dec));
}
