/* zulparse and zuldec in GStreamer's check harness, against the library used directly.
 * Environment: ZULDEC_SAMPLE (the bundled sample), ZULDEC_KEY_STREAM (a stream with an intra
 * picture every 10). */
#include "register.h"

#include <glib/gstdio.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>
#include <stdio.h>
#include <string.h>
#include <zuldec.h>
#include <zuldec_threads.h>

/* Runs the elements registered by gst_zuldec_register_elements and compares what they put out,
   byte for byte, with what the library's own calls give for the same stream. cut_frames supplies
   the expected frame boundaries and reference_pictures the expected pictures; the tests feed the
   same bytes through a harness or a launched pipeline and compare buffers, times, flags, caps and
   warnings. main must register the elements before the suite runs, because the tests create them
   by name. Expected times are multiples of FRAME_NS, 40 ms at 25 pictures a second, so picture 29
   belongs at 1.16 s. */
#define FRAME_NS (GST_SECOND / 25)

/* One expected picture, owning its bytes. The size is kept with each picture because it can change
   within a stream, and the plane offsets in check_i420 are worked out from it. */
typedef struct {
    gint width;
    gint height;
    /* The three planes packed one after another with no row padding, picture_size(width, height)
       bytes in all. */
    GBytes *bytes;
} picture;

/* Fails the running test when the variable is unset or the file cannot be read, so callers need
   not test for NULL. The GBytes takes over the loaded block without a copy, and the caller
   releases it. */
static GBytes *read_file(const gchar *env) {
    const gchar *path = g_getenv(env);
    gchar *data = NULL;
    gsize size = 0;
    fail_unless(path != NULL, "%s is not set", env);
    fail_unless(g_file_get_contents(path, &data, &size, NULL), "cannot read %s", path);
    return g_bytes_new_take(data, size);
}

/* Frames as the command-line tool cuts a whole stream. */
static GPtrArray *cut_frames(GBytes *stream) {
    /* The frames are slices that hold a reference on the stream's memory, so the array stays valid
       after the caller drops its own reference to the stream. */
    GPtrArray *frames = g_ptr_array_new_with_free_func((GDestroyNotify)g_bytes_unref);
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(stream, &size);
    gsize pos = 0;
    while (size - pos > 4) {
        int lead = 0;
        const int len = (int)(size - pos);
        /* Both results count from pos, not from the start of the stream: lead is the number of
           bytes to skip in front of the frame and end is where the frame stops. With lead 6 and
           end 1006 the slice is 1000 bytes long and pos moves on by 1006. */
        int end = get_frame_length(data + pos, len, &lead);
        /* Fewer than five bytes after the skipped part cannot make a frame, so a remainder that is
           only junk adds nothing to the array. */
        if (lead + 5 > len) break;
        g_ptr_array_add(frames,
                        g_bytes_new_from_bytes(stream, pos + (gsize)lead, (gsize)(end - lead)));
        pos += (gsize)end;
    }
    return frames;
}

/* Bytes of a packed 4:2:0 picture as the library writes it, with the chroma sides rounded down.
   176x144 gives 25344 + 2 * 88 * 72 = 38016; 175x143 gives 25025 + 2 * 87 * 71 = 37379. The
   elements' I420 output rounds up instead, which is why odd sizes need check_i420 rather than
   buffer_equals. */
static gsize picture_size(gint w, gint h) {
    return (gsize)w * (gsize)h + 2 * (gsize)(w / 2) * (gsize)(h / 2);
}

/* Element destructor for the array of reference_pictures: the bytes have to be released before the
   struct that points to them. */
static void free_picture(gpointer p) {
    g_bytes_unref(((picture *)p)->bytes);
    g_free(p);
}

/* Copies the picture out of buf, because reference_pictures hands the same buffer to the next
   library call, which may overwrite it. The array takes ownership of the new entry. */
static void add_picture(GPtrArray *out, const guint8 *buf, gint w, gint h) {
    picture *p = g_new0(picture, 1);
    p->width = w;
    p->height = h;
    p->bytes = g_bytes_new(buf, picture_size(w, h));
    g_ptr_array_add(out, p);
}

/* Every picture of the stream in display order, from the library itself, flushed before a new
 * size as the command-line tool does (the new size would drop the picture still due); a call
 * that copies nothing (its picture could not be decoded) gives none. */
static GPtrArray *reference_pictures(GBytes *stream) {
    GPtrArray *frames = cut_frames(stream);
    GPtrArray *out = g_ptr_array_new_with_free_func(free_picture);
    zuldec_decoder *dec = create_decoder();
    /* 32 MiB: a 4096x4096 picture in 4:2:0 takes 1.5 bytes per pixel, or 24 MiB, so one buffer
       serves whatever size the stream switches to and is never reallocated. */
    const gsize capacity = 4096 * 4096 * 2;
    guint8 *buf = g_malloc0(capacity);
    zuldec_frame_info info;
    gint w = 0, h = 0;
    gboolean configured = FALSE;
    guint i;
    for (i = 0; i < frames->len; ++i) {
        gsize size = 0;
        const guint8 *f = g_bytes_get_data(frames->pdata[i], &size);
        guint8 head[16] = {0};
        int nw = 0, nh = 0, r;
        /* get_frame_params is given no length, so it gets a zero-padded copy of 16 bytes: a frame
           shorter than that is then not read past its end. */
        memcpy(head, f, MIN(size, sizeof head));
        const gboolean sized = get_frame_params(head, &nw, &nh) == 1;
        /* The flush has to come before the decode call and the picture has to be stored with the
           old w and h, since what comes out still belongs to the previous size. The configured
           flag keeps the first header, with nothing decoded before it, from causing a flush. */
        if (sized && configured && (nw != w || nh != h) &&
            zuldec_flush_into(dec, buf, capacity, &info) == ZULDEC_OK && info.copied)
            add_picture(out, buf, w, h);
        /* The status is handled before the picture is stored: w and h must already hold the new
           size when add_picture works out how many bytes to copy. */
        r = zuldec_decode_into(dec, f, (int)size, NULL, buf, capacity, &info);
        if (r == ZULDEC_NO_MEMORY) {
            /* With the flag cleared, the next header counts as a first one and is not preceded by
               a flush. */
            configured = FALSE; /* the decoder is as new */
        } else if (sized && r != ZULDEC_NOT_CONFIGURED) {
            w = nw;
            h = nh;
            configured = TRUE;
        }
        if (r == ZULDEC_OK && info.copied) add_picture(out, buf, w, h);
    }
    /* The decoder still holds one picture after the last frame because of reordering. Without this
       flush the 30 frames of the sample would not give the 30 pictures the tests expect. */
    if (zuldec_flush_into(dec, buf, capacity, &info) == ZULDEC_OK && info.copied)
        add_picture(out, buf, w, h);
    free_decoder(dec);
    g_free(buf);
    g_ptr_array_unref(frames);
    return out;
}

/* Pushes the bytes in pieces of chunk bytes, then the end of the stream. */
static void push_stream(GstHarness *h, const guint8 *data, gsize size, gsize chunk) {
    /* Each piece is a copy that the harness takes over, so the caller keeps its data. The last
       piece may be shorter: 10 bytes in chunks of 4 go in as 4, 4 and 2. The event at the end
       makes the element give out what it still holds, so the tests can count on a complete result. */
    gsize pos;
    for (pos = 0; pos < size; pos += chunk) {
        const gsize n = MIN(chunk, size - pos);
        fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(data + pos, n)),
                               GST_FLOW_OK);
    }
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
}

/* Takes what is queued at this moment and does not wait for more, so whatever makes the element
   drain, such as the end of the stream, has to be pushed first. The array owns the buffers and may
   be empty, but is never NULL. */
static GPtrArray *pull_all(GstHarness *h) {
    GPtrArray *out = g_ptr_array_new_with_free_func((GDestroyNotify)gst_buffer_unref);
    GstBuffer *b;
    while ((b = gst_harness_try_pull(h)) != NULL) g_ptr_array_add(out, b);
    return out;
}

/* The sizes are compared first, so a buffer that merely begins with the wanted bytes does not
   pass. */
static gboolean buffer_equals(GstBuffer *buf, GBytes *want) {
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(want, &size);
    return gst_buffer_get_size(buf) == size && gst_buffer_memcmp(buf, 0, data, size) == 0;
}

/* Reads the two-bit picture type out of the raw frame, independently of the flags zulparse sets; 0
   is what the tests take as intra. The frame must be long enough to hold the bytes indexed here,
   as the frames of the bundled streams are. */
static gint picture_type(GBytes *frame) {
    gsize size = 0;
    const guint8 *f = g_bytes_get_data(frame, &size);
    /* A frame that opens with a sequence header, marked by 0x08 in its fourth byte, has its
       picture header 12 bytes further on. */
    gsize pos = (size >= 12 && f[3] == 0x08) ? 12 : 0;
    /* Two 0xFF bytes after the four-byte start code push the type field three bytes back. Behind a
       sequence header the field is thus at byte 12 + 4 + 2 = 18, or at 21 in the longer form. */
    gsize field = pos + 4 + ((f[pos + 4] == 0xFF && f[pos + 5] == 0xFF) ? 5 : 2);
    return f[field] >> 6;
}

/* The caps last set on the harness's receiving pad, or NULL when none have arrived. The caller
   owns the reference, and after a size change only the newest caps can be seen here. */
static GstCaps *output_caps(GstHarness *h) { return gst_pad_get_current_caps(h->sinkpad); }

/* Expects the same cuts from zulparse however the input is split into buffers, with cut_frames
   over the whole stream as the reference. Each chunk size gets a fresh harness, so no parser state
   carries over between rounds. */
GST_START_TEST(test_parse_cuts_frames_as_get_frame_length) {
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(sample, &size);
    /* Holds three 0xFF bytes in a row followed by 0x00, which must not be taken for a frame: the
       count would then be 31 instead of 30. */
    static const guint8 junk_front[] = {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
    static const guint8 junk_tail[] = {0xFF, 0xFF, 0x01};
    /* With 1 and 7 bytes a start code is spread over several buffers and the parser has to join
       them; with the large pieces one buffer holds several frames and has to be cut more than
       once. */
    const gsize chunks[] = {1, 7, 4096, 1 << 20};
    GByteArray *stream = g_byte_array_new();
    GBytes *whole;
    GPtrArray *frames;
    guint c, i;

    g_byte_array_append(stream, junk_front, sizeof junk_front);
    g_byte_array_append(stream, data, (guint)size);
    g_byte_array_append(stream, junk_tail, sizeof junk_tail);
    whole = g_bytes_new(stream->data, stream->len);
    frames = cut_frames(whole); /* the tail goes with the last frame, as it does for the tool */
    fail_unless_equals_int(frames->len, 30);
    /* The last frame starts at byte 34981 of the sample and runs to its end, plus the three junk
       bytes. Both this and the frame count are tied to the bundled sample and change if it is
       replaced. */
    fail_unless_equals_uint64(g_bytes_get_size(frames->pdata[29]), size - 34981 + 3);
    for (c = 0; c < G_N_ELEMENTS(chunks); ++c) {
        GstHarness *h = gst_harness_new("zulparse");
        GPtrArray *out;
        GstCaps *caps;
        const GstStructure *s;
        gint w = 0, ht = 0, n = 0, d = 0;
        gboolean parsed = FALSE;
        /* No framerate is given here, so the 25/1 and the 40 ms durations checked below are what
           the parser falls back on by itself. */
        gst_harness_set_src_caps_str(h, "video/x-zul");
        push_stream(h, stream->data, stream->len, chunks[c]);
        out = pull_all(h);
        fail_unless_equals_int(out->len, frames->len);
        for (i = 0; i < out->len; ++i) {
            GstBuffer *b = out->pdata[i];
            fail_unless(buffer_equals(b, frames->pdata[i]), "chunk %u frame %u", c, i);
            /* only the first frame of the sample is intra */
            fail_unless_equals_int(GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT), i > 0);
            fail_unless_equals_uint64(GST_BUFFER_DURATION(b), FRAME_NS);
        }
        /* Read while the harness is still alive, since the caps come from its pad. The structure s
           belongs to the caps and must not be used once they are released. */
        caps = output_caps(h);
        s = gst_caps_get_structure(caps, 0);
        fail_unless(gst_structure_has_name(s, "video/x-zul"));
        fail_unless(gst_structure_get_int(s, "width", &w) && w == 176);
        fail_unless(gst_structure_get_int(s, "height", &ht) && ht == 144);
        fail_unless(gst_structure_get_fraction(s, "framerate", &n, &d) && n == 25 && d == 1);
        fail_unless(gst_structure_get_boolean(s, "parsed", &parsed) && parsed);
        gst_caps_unref(caps);
        g_ptr_array_unref(out);
        gst_harness_teardown(h);
    }
    /* The frames array can outlive or precede its stream here, as each slice keeps the shared
       memory alive by its own reference. */
    g_byte_array_unref(stream);
    g_ptr_array_unref(frames);
    g_bytes_unref(whole);
    g_bytes_unref(sample);
}
GST_END_TEST

GST_START_TEST(test_parse_takes_upstream_framerate_and_marks_intra_key_units) {
    /* The counterpart of the default rate above: a rate that upstream does state has to reach both
       the buffer durations and the output caps unchanged. */
    GBytes *stream = read_file("ZULDEC_KEY_STREAM");
    GPtrArray *frames = cut_frames(stream);
    GstHarness *h = gst_harness_new("zulparse");
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(stream, &size);
    /* 1001/30000 of a second is 33366666.67 ns, and the scaling rounds down to 33366666. The
       expected value uses the same whole-number rounding as the comparison needs; a floating-point
       value could differ by one. */
    const GstClockTime frame_ns = gst_util_uint64_scale(GST_SECOND, 1001, 30000);
    GPtrArray *out;
    GstCaps *caps;
    gint n = 0, d = 0;
    guint i, keys = 0;

    gst_harness_set_src_caps_str(h, "video/x-zul, framerate=(fraction)30000/1001");
    push_stream(h, data, size, 4096);
    out = pull_all(h);
    fail_unless_equals_int(out->len, frames->len);
    for (i = 0; i < out->len; ++i) {
        GstBuffer *b = out->pdata[i];
        const gboolean intra = picture_type(frames->pdata[i]) == 0;
        /* The flag marks frames that are not key units, so its negation must equal intra exactly:
           a missing flag on a predicted frame fails just as a wrong one on an intra frame does. */
        fail_unless_equals_int(!GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_DELTA_UNIT), intra);
        keys += intra;
        fail_unless_equals_uint64(GST_BUFFER_DURATION(b), frame_ns);
    }
    /* Frames 0, 10 and 19. The fixed number makes sure the loop really met intra frames, as the
       comparison alone would also pass on a stream without them. */
    fail_unless_equals_int(keys, 3);
    caps = output_caps(h);
    fail_unless(gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &n, &d));
    fail_unless_equals_int(n, 30000);
    fail_unless_equals_int(d, 1001);
    gst_caps_unref(caps);
    g_ptr_array_unref(out);
    gst_harness_teardown(h);
    g_ptr_array_unref(frames);
    g_bytes_unref(stream);
}
GST_END_TEST

static const gint thread_counts[] = {1, 2, 4, 0};

/* A loop test: Check runs it once per index and supplies __i__, here a position in thread_counts.
   The pictures must be the same for each thread count, so one reference made by the plain library
   calls serves them all. */
GST_START_TEST(test_decode_equals_the_library_in_display_order) {
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    GPtrArray *want = reference_pictures(sample);
    gchar *desc = g_strdup_printf("zulparse ! zuldec threads=%d", thread_counts[__i__]);
    GstHarness *h = gst_harness_new_parse(desc);
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(sample, &size);
    GPtrArray *out;
    GstVideoInfo info;
    GstCaps *caps;
    guint i;

    gst_harness_set_src_caps_str(h, "video/x-zul");
    push_stream(h, data, size, 4096);
    out = pull_all(h);
    fail_unless_equals_int(want->len, 30);
    fail_unless_equals_int(out->len, want->len);
    for (i = 0; i < out->len; ++i) {
        GstBuffer *b = out->pdata[i];
        fail_unless(buffer_equals(b, ((picture *)want->pdata[i])->bytes), "picture %u", i);
        /* The buffers pushed in carry no times, so these come from the parser's frame rate and
           must follow display order, not the order of the frames in the stream: picture 5 is due
           at 200 ms. */
        fail_unless_equals_uint64(GST_BUFFER_PTS(b), i * FRAME_NS);
        fail_unless_equals_uint64(GST_BUFFER_DURATION(b), FRAME_NS);
    }
    caps = output_caps(h);
    /* Reads the raw format back from the caps, so the layout announced downstream is checked as
       well as the bytes. The rate of 25 has to survive from the parser through the decoder. */
    fail_unless(gst_video_info_from_caps(&info, caps));
    fail_unless_equals_int(GST_VIDEO_INFO_FORMAT(&info), GST_VIDEO_FORMAT_I420);
    fail_unless_equals_int(GST_VIDEO_INFO_WIDTH(&info), 176);
    fail_unless_equals_int(GST_VIDEO_INFO_HEIGHT(&info), 144);
    fail_unless_equals_int(GST_VIDEO_INFO_FPS_N(&info), 25);
    gst_caps_unref(caps);
    g_ptr_array_unref(out);
    gst_harness_teardown(h);
    g_free(desc);
    g_ptr_array_unref(want);
    g_bytes_unref(sample);
}
GST_END_TEST

/* The I420 frame holds the picture, odd sizes with the last chroma column and row repeated. */
static void check_i420(GstBuffer *buf, GstCaps *caps, const picture *want) {
    GstVideoInfo info;
    GstVideoFrame frame;
    const guint8 *src = g_bytes_get_data(want->bytes, NULL);
    const gint w = want->width, h = want->height;
    gint p, x, y;
    /* The caps must describe this very buffer: the plane offsets and strides used for the mapping
       are derived from them, and they have to be of the picture's own size. */
    fail_unless(gst_video_info_from_caps(&info, caps));
    fail_unless_equals_int(GST_VIDEO_INFO_WIDTH(&info), w);
    fail_unless_equals_int(GST_VIDEO_INFO_HEIGHT(&info), h);
    fail_unless(gst_video_frame_map(&frame, &info, buf, GST_MAP_READ));
    for (p = 0; p < 3; ++p) {
        /* Plane sizes on the library's side. For 175x143 a chroma plane is 87x71 there but 88x72
           in the I420 frame. */
        const gint pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
        /* Start of plane p in the packed picture. For 175x143 the second plane begins at 25025 and
           the third at 25025 + 87 * 71 = 31202. */
        const guint8 *plane = src + (p == 0 ? 0 : (gsize)w * h + (gsize)(p - 1) * pw * ph);
        const guint8 *dst = GST_VIDEO_FRAME_PLANE_DATA(&frame, p);
        /* Rows in the video frame can be padded: a 175-pixel luma row usually sits in a 176-byte
           stride. Positions therefore go through the stride on this side and through pw on the
           other. */
        const gint stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, p);
        fail_unless_equals_int(GST_VIDEO_FRAME_COMP_WIDTH(&frame, p), p == 0 ? w : (w + 1) / 2);
        fail_unless_equals_int(GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p), p == 0 ? h : (h + 1) / 2);
        /* Runs over the larger frame and clamps the source position, which expresses the
           repetition: at 175x143 chroma column 87 is compared with source column 86, and row 71
           with row 70. For even sizes the clamp changes nothing. */
        for (y = 0; y < GST_VIDEO_FRAME_COMP_HEIGHT(&frame, p); ++y)
            for (x = 0; x < GST_VIDEO_FRAME_COMP_WIDTH(&frame, p); ++x)
                fail_unless_equals_int(dst[y * stride + x],
                                       plane[MIN(y, ph - 1) * pw + MIN(x, pw - 1)]);
    }
    gst_video_frame_unmap(&frame);
}

/* Runs once per thread count. Two sizes in one stream test the hand-over between them: the
   pictures of the first size must all come out before the caps of the second. */
GST_START_TEST(test_decode_renegotiates_at_size_changes_and_pads_odd_sizes) {
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(sample, &size);
    GByteArray *joined = g_byte_array_new();
    GBytes *stream;
    GPtrArray *want, *out;
    gchar *desc = g_strdup_printf("zulparse ! zuldec threads=%d", thread_counts[__i__]);
    GstHarness *h = gst_harness_new_parse(desc);
    GstEvent *ev;
    guint i, changes = 0;

    /* the sample, then the sample announcing 175x143: the decoder lays out its macroblocks
     * for that size, the library's pictures are the reference */
    g_byte_array_append(joined, data, (guint)size);
    g_byte_array_append(joined, data, (guint)size);
    /* Bytes 4 to 7 of a sequence header hold width and height, each with the high byte first. Only
       the first frame of the second copy is changed, which is enough because the sample has its
       sequence header there. */
    joined->data[size + 4] = 0;
    joined->data[size + 5] = 175;
    joined->data[size + 6] = 0;
    joined->data[size + 7] = 143;
    /* Turns the array into the GBytes without keeping joined, which must not be touched from here
       on. */
    stream = g_byte_array_free_to_bytes(joined);
    want = reference_pictures(stream);
    /* every picture, the last of the first size included */
    fail_unless_equals_int(want->len, 60);

    gst_harness_set_src_caps_str(h, "video/x-zul");
    /* From here data and size describe the joined stream. The old size was still needed above to
       find the header of the second copy. */
    data = g_bytes_get_data(stream, &size);
    push_stream(h, data, size, 4096);
    out = pull_all(h);
    fail_unless_equals_int(out->len, want->len);
    /* Other events such as the stream start, the segment and the end of the stream are in the same
       queue, so only those that carry caps are counted. Each pulled event belongs to the test and
       is released here. */
    while ((ev = gst_harness_try_pull_event(h)) != NULL) {
        changes += GST_EVENT_TYPE(ev) == GST_EVENT_CAPS;
        gst_event_unref(ev);
    }
    fail_unless_equals_int(changes, 2); /* 176x144, then 175x143 */
    for (i = 0; i < out->len; ++i) {
        const picture *p = want->pdata[i];
        /* The caps are built by hand for each picture, because the pad now only has those of the
           second size and the first 30 buffers could not be mapped with them. */
        GstCaps *caps =
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                p->width, "height", G_TYPE_INT, p->height, NULL);
        fail_unless_equals_int(p->width, i < 30 ? 176 : 175);
        check_i420(out->pdata[i], caps, p);
        /* the picture drained at the change takes its own time: none is shifted */
        fail_unless_equals_uint64(GST_BUFFER_PTS(out->pdata[i]), i * FRAME_NS);
        gst_caps_unref(caps);
    }
    g_ptr_array_unref(out);
    gst_harness_teardown(h);
    g_free(desc);
    g_ptr_array_unref(want);
    g_bytes_unref(stream);
    g_bytes_unref(sample);
}
GST_END_TEST

static guint count_warnings(GstBus *bus) {
    /* Popping removes the messages, so each call counts only what was posted since the one before.
       Messages of other types are thrown away on the way, and an error message fails the test
       instead of being counted. */
    guint n = 0;
    GstMessage *m;
    while ((m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING | GST_MESSAGE_ERROR)) != NULL) {
        fail_if(GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR, "error posted");
        ++n;
        gst_message_unref(m);
    }
    return n;
}

/* Works on zuldec alone: with no parser in front, the damaged data reaches the decoder exactly as
   pushed. Three stages share one element, so the last one also shows that the earlier ones left
   nothing behind in it. */
GST_START_TEST(test_decode_warns_on_damaged_input_and_goes_on) {
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    GPtrArray *frames = cut_frames(sample);
    GPtrArray *want = reference_pictures(sample);
    GstHarness *h = gst_harness_new("zuldec");
    GstBus *bus = gst_bus_new();
    /* The fixed seed gives the same noise on each run, so a failure can be repeated. */
    GRand *rand = g_rand_new_with_seed(14);
    GPtrArray *out;
    guint i;

    /* An element on its own has no pipeline to collect its messages; with this bus its warnings
       can be read by count_warnings. */
    gst_element_set_bus(h->element, bus);
    gst_harness_set_src_caps_str(h, "video/x-zul, parsed=(boolean)true, width=176, height=144, "
                                    "framerate=(fraction)25/1");
    /* predicted frames before any sequence header, and noise */
    for (i = 1; i < 10; i += 3)
        gst_harness_push(h, gst_buffer_new_wrapped_bytes(g_bytes_ref(frames->pdata[i])));
    /* The loop above pushes frames 1, 4 and 7, and each one has to warn. The size in the caps does
       not replace the sequence header. */
    fail_unless_equals_int(count_warnings(bus), 3);
    for (i = 0; i < 200; ++i) {
        guint8 noise[300];
        /* The upper bound is exclusive, so a buffer has 1 to 299 bytes and the fill loop stays
           inside the array. */
        const guint n = (guint)g_rand_int_range(rand, 1, sizeof noise);
        guint k;
        for (k = 0; k < n; ++k) noise[k] = (guint8)g_rand_int_range(rand, 0, 256);
        /* Odd rounds begin with a start code, so that the noise gets past the search for one and
           reaches the reading of the headers; even rounds stay purely random. */
        if (n > 4 && (i & 1)) memcpy(noise, "\xff\xff\xff\x40", 4);
        fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(noise, n)), GST_FLOW_OK);
    }
    /* Noise may warn but must not bring out a picture, which would also upset the count of the
       real ones below. */
    fail_unless(gst_harness_try_pull(h) == NULL);
    /* How many warnings the noise causes is not fixed. The call empties the bus, so that the check
       for zero after the real stream counts that stream alone, and it still fails on an error
       message. */
    count_warnings(bus);
    /* then the stream itself decodes as the library decodes it */
    for (i = 0; i < frames->len; ++i) {
        GstBuffer *b = gst_buffer_new_wrapped_bytes(g_bytes_ref(frames->pdata[i]));
        /* Done by hand because there is no zulparse here to set the flag. Only frame 0 of the
           sample is intra. */
        if (i > 0) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_DELTA_UNIT);
        fail_unless_equals_int(gst_harness_push(h, b), GST_FLOW_OK);
    }
    gst_harness_push_event(h, gst_event_new_eos());
    out = pull_all(h);
    fail_unless_equals_int(out->len, want->len);
    for (i = 0; i < out->len; ++i)
        fail_unless(buffer_equals(out->pdata[i], ((picture *)want->pdata[i])->bytes), "%u", i);
    fail_unless_equals_int(count_warnings(bus), 0);
    g_ptr_array_unref(out);

    /* a frame cut short mid-stream is concealed and reported, with no harm to the rest */
    {
        /* A second element with its own bus keeps this case apart from the noise above. Its caps
           give no size or rate, so the decoder has to take the size from the stream. */
        GstHarness *h2 = gst_harness_new("zuldec");
        GstBus *bus2 = gst_bus_new();
        gst_element_set_bus(h2->element, bus2);
        gst_harness_set_src_caps_str(h2, "video/x-zul, parsed=(boolean)true");
        for (i = 0; i < frames->len; ++i) {
            GBytes *f = frames->pdata[i];
            /* Frame 7 keeps its first half: the headers remain, the rest of the picture data is
               missing. */
            GstBuffer *b = i == 7 ? gst_buffer_new_wrapped_bytes(
                                        g_bytes_new_from_bytes(f, 0, g_bytes_get_size(f) / 2))
                                  : gst_buffer_new_wrapped_bytes(g_bytes_ref(f));
            fail_unless_equals_int(gst_harness_push(h2, b), GST_FLOW_OK);
        }
        gst_harness_push_event(h2, gst_event_new_eos());
        out = pull_all(h2);
        /* The cut frame still counts as a picture, so the number stays 30. Of the contents only
           picture 0, shown before the damage, is compared, since later pictures may be predicted
           from the concealed one. */
        fail_unless_equals_int(out->len, 30);
        fail_unless(buffer_equals(out->pdata[0], ((picture *)want->pdata[0])->bytes));
        fail_unless_equals_int(count_warnings(bus2), 1);
        g_ptr_array_unref(out);
        /* The element is detached from the bus before the bus is released and the harness is taken
           down. */
        gst_element_set_bus(h2->element, NULL);
        gst_object_unref(bus2);
        gst_harness_teardown(h2);
    }
    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    g_rand_free(rand);
    gst_harness_teardown(h);
    g_ptr_array_unref(want);
    g_ptr_array_unref(frames);
    g_bytes_unref(sample);
}
GST_END_TEST

static GstBuffer *frame_buffer(GBytes *frame) {
    return gst_buffer_new_wrapped_bytes(g_bytes_ref(frame));
}

/* A sequence header announcing a size above 4096: one warning, the decoder forgets its size and
 * drops frames until a header it takes, also after a seek (the refused header is not sent
 * again), then decodes as the library does. */
GST_START_TEST(test_decode_refused_size_warns_once_and_goes_on) {
    /* Runs once per thread count and in three stages on one element: a good run followed by a
       refused one, a flush into the middle of the refused run, and a good run again. */
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    GPtrArray *frames = cut_frames(sample);
    GPtrArray *want = reference_pictures(sample);
    gchar *desc = g_strdup_printf("zuldec threads=%d", thread_counts[__i__]);
    GstHarness *h = gst_harness_new_parse(desc);
    GstBus *bus = gst_bus_new();
    GByteArray *big = g_byte_array_new();
    GBytes *refused;
    GPtrArray *out;
    GstSegment segment;
    gsize size = 0;
    const guint8 *first = g_bytes_get_data(frames->pdata[0], &size);
    guint i;

    /* Changes a copy, since frame 0 shares the memory of the sample and is pushed again unaltered
       in the last stage. */
    g_byte_array_append(big, first, (guint)size);
    big->data[4] = 0x10; /* 4097 wide */
    big->data[5] = 0x01;
    refused = g_byte_array_free_to_bytes(big);
    gst_element_set_bus(h->element, bus);
    gst_harness_set_src_caps_str(h, "video/x-zul, parsed=(boolean)true");
    for (i = 0; i < frames->len; ++i)
        fail_unless_equals_int(gst_harness_push(h, frame_buffer(frames->pdata[i])), GST_FLOW_OK);
    /* the sample again, announcing 4097x144, for ten frames */
    fail_unless_equals_int(gst_harness_push(h, frame_buffer(refused)), GST_FLOW_OK);
    for (i = 1; i < 10; ++i)
        fail_unless_equals_int(gst_harness_push(h, frame_buffer(frames->pdata[i])), GST_FLOW_OK);
    /* Ten frames went in but one warning comes out: the header reports the problem and the nine
       frames after it are dropped without a word. */
    fail_unless_equals_int(count_warnings(bus), 1);
    /* the first run came out whole, its last picture drained before the refused header */
    out = pull_all(h);
    fail_unless_equals_int(out->len, 30);
    for (i = 0; i < out->len; ++i)
        fail_unless(buffer_equals(out->pdata[i], ((picture *)want->pdata[i])->bytes), "%u", i);
    g_ptr_array_unref(out);

    /* a seek into the refused run: its frames go to a fresh decoder without a header */
    fail_unless(gst_harness_push_event(h, gst_event_new_flush_start()));
    /* The flush clears the segment together with the data under way, so a new one has to follow
       before any buffer is pushed. */
    fail_unless(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
    gst_segment_init(&segment, GST_FORMAT_TIME);
    fail_unless(gst_harness_push_event(h, gst_event_new_segment(&segment)));
    for (i = 10; i < frames->len; ++i)
        fail_unless_equals_int(gst_harness_push(h, frame_buffer(frames->pdata[i])), GST_FLOW_OK);
    /* Headerless frames warn in test_decode_warns_on_damaged_input_and_goes_on, but not here,
       because the refusal was already reported before the flush. The 20 frames pushed must bring
       neither warnings nor pictures. */
    fail_unless_equals_int(count_warnings(bus), 0);
    fail_unless(gst_harness_try_pull(h) == NULL);
    /* a header the decoder takes: the stream decodes again */
    for (i = 0; i < frames->len; ++i)
        fail_unless_equals_int(gst_harness_push(h, frame_buffer(frames->pdata[i])), GST_FLOW_OK);
    gst_harness_push_event(h, gst_event_new_eos());
    out = pull_all(h);
    fail_unless_equals_int(out->len, want->len);
    for (i = 0; i < out->len; ++i)
        fail_unless(buffer_equals(out->pdata[i], ((picture *)want->pdata[i])->bytes), "%u", i);
    fail_unless_equals_int(count_warnings(bus), 0);
    g_ptr_array_unref(out);

    gst_element_set_bus(h->element, NULL);
    gst_object_unref(bus);
    gst_harness_teardown(h);
    g_free(desc);
    g_bytes_unref(refused);
    g_ptr_array_unref(want);
    g_ptr_array_unref(frames);
    g_bytes_unref(sample);
}
GST_END_TEST

typedef struct {
    /* Holds one reference per buffer, in the order the sink received them; the array's free
       function gives them back. */
    GPtrArray *buffers;
} collected;

/* Called in the sink's streaming thread. The extra reference is needed because the sink gives up
   its own after the signal. There is no lock, so the tests read the array only once the pipeline
   is back in the NULL state. */
static void on_handoff(GstElement *sink, GstBuffer *buf, GstPad *pad, gpointer user) {
    collected *c = user;
    (void)sink;
    (void)pad;
    g_ptr_array_add(c->buffers, gst_buffer_ref(buf));
}

/* Blocks until the message arrives, for 20 seconds at most, which stays below the 60 seconds set
   for a test case. Errors are in the filter too, so that a broken pipeline fails at once instead
   of running into the timeout. */
static void wait_for(GstElement *pipeline, GstMessageType type) {
    GstBus *bus = gst_element_get_bus(pipeline);
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, type | GST_MESSAGE_ERROR);
    fail_unless(m != NULL, "timed out");
    fail_if(GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR, "pipeline error");
    gst_message_unref(m);
    gst_object_unref(bus);
}

/* The stream from the intra picture at frame `key` on, with the stream's first sequence header
 * in front: what a decoder holds after a seek to that key unit. */
static GBytes *from_key_unit(GBytes *stream, guint key) {
    GPtrArray *frames = cut_frames(stream);
    GByteArray *out = g_byte_array_new();
    const guint8 *first = g_bytes_get_data(frames->pdata[0], NULL);
    const guint8 *at = g_bytes_get_data(frames->pdata[key], NULL);
    guint i;
    /* A 0x08 in the fourth byte marks a sequence header. Without the 12 bytes copied here the
       reference decoder would not know the size and would decode nothing from this point on. */
    if (at[3] != 0x08) g_byte_array_append(out, first, 12); /* it has no header of its own */
    for (i = key; i < frames->len; ++i) {
        gsize size = 0;
        const guint8 *f = g_bytes_get_data(frames->pdata[i], &size);
        g_byte_array_append(out, f, (guint)size);
    }
    g_ptr_array_unref(frames);
    return g_byte_array_free_to_bytes(out);
}

/* The key stream: intra pictures at frames 0, 10 and 19, shown as pictures 0, 12 and 21 (the
 * two bidirectional pictures after each in the stream come first). */
typedef struct {
    GstSeekFlags flags;
    guint target;      /* picture the seek asks for */
    guint first;       /* picture shown first after it */
    guint key;         /* the frame decoding starts at (an intra picture) */
    guint key_picture; /* the picture that frame shows */
} seek_case;

/* Picture 18 lies between the key pictures 12 and 21, at distances 6 and 3, so the nearest is 21;
   for picture 14 they are 2 and 7, so it is 12. An accurate seek to 18 also starts decoding at
   frame 10, but pictures 12 to 17 are decoded without being shown. */
static const seek_case seek_cases[] = {
    {GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE, 18, 12, 10, 12},
    {GST_SEEK_FLAG_KEY_UNIT, 18, 12, 10, 12},
    {GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_AFTER, 18, 21, 19, 21},
    {GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST, 18, 21, 19, 21},
    {GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_NEAREST, 14, 12, 10, 12},
    {GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE, 5, 0, 0, 0},
    {GST_SEEK_FLAG_ACCURATE, 18, 18, 10, 12},
    {GST_SEEK_FLAG_ACCURATE, 25, 25, 19, 21},
};

/* After a seek the pictures are those of the library decoding the stream from the key unit on,
 * from the picture the seek lands on to the end, at their own times. */
GST_START_TEST(test_seek_lands_where_its_flags_say) {
    /* Runs once per entry of seek_cases, on a real pipeline because the seek has to travel from
       the sink up to the file source. */
    const seek_case *sc = &seek_cases[__i__];
    GBytes *stream = read_file("ZULDEC_KEY_STREAM");
    GBytes *tail = from_key_unit(stream, sc->key);
    GPtrArray *want = reference_pictures(tail);
    gchar *desc = g_strdup_printf("filesrc location=\"%s\" ! zulparse ! zuldec ! "
                                  "fakesink name=sink signal-handoffs=true sync=false",
                                  g_getenv("ZULDEC_KEY_STREAM"));
    GstElement *pipeline = gst_parse_launch(desc, NULL);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    collected c = {g_ptr_array_new_with_free_func((GDestroyNotify)gst_buffer_unref)};
    guint i;

    fail_unless(pipeline != NULL);
    /* Checks the table against the stream. From frame 10 there are 20 frames but only 18 pictures,
       as the two bidirectional ones after the intra picture lack their earlier reference and are
       not given out: 18 + 12 = 30. */
    fail_unless_equals_int(want->len + sc->key_picture, 30);
    /* The seek needs a pipeline that has finished prerolling. The handler is connected only after
       that and the seek flushes, so what was prerolled from the start of the file is not among the
       collected buffers. */
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    fail_unless_equals_int(gst_element_get_state(pipeline, NULL, NULL, 20 * GST_SECOND),
                           GST_STATE_CHANGE_SUCCESS);
    g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &c);
    fail_unless(gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | sc->flags,
                                        sc->target * FRAME_NS));
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    wait_for(pipeline, GST_MESSAGE_EOS);
    /* Stops the streaming threads, after which the collected buffers can be read from this thread. */
    gst_element_set_state(pipeline, GST_STATE_NULL);

    /* From the first picture shown to the end: a seek that lands on picture 21 leaves 9 buffers. */
    fail_unless_equals_int(c.buffers->len, 30 - sc->first);
    for (i = 0; i < c.buffers->len; ++i) {
        GstBuffer *b = c.buffers->pdata[i];
        const guint shown = sc->first + i;
        fail_unless_equals_uint64(GST_BUFFER_PTS(b), shown * FRAME_NS);
        /* The reference starts at the key picture, not at picture 0, so the index is shifted. In
           the accurate seek to 18 the first buffer is compared with entry 18 - 12 = 6. */
        fail_unless(buffer_equals(b, ((picture *)want->pdata[shown - sc->key_picture])->bytes),
                    "picture %u", shown);
    }
    g_ptr_array_unref(c.buffers);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    g_free(desc);
    g_ptr_array_unref(want);
    g_bytes_unref(tail);
    g_bytes_unref(stream);
}
GST_END_TEST

/* Once prerolled, the duration is exact (frames times the frame duration) through zulparse and
 * through playbin; the stream tags name the codec and the bitrate.  A parser that cannot read
 * ahead (after a queue) estimates, and is exact at the end of the stream. */
static GstElement *prerolled(const gchar *desc) {
    GstElement *pipeline = gst_parse_launch(desc, NULL);
    fail_unless(pipeline != NULL, "%s", desc);
    /* The change to PAUSED goes on in the background, and the state call waits until the sink has
       its first buffer. Asked earlier, the pipeline might not know its duration yet. The caller
       has to set the state back to NULL before releasing the pipeline. */
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    fail_unless_equals_int(gst_element_get_state(pipeline, NULL, NULL, 20 * GST_SECOND),
                           GST_STATE_CHANGE_SUCCESS);
    return pipeline;
}

/* Fails the test when the pipeline cannot answer, so callers always get the value of a successful
   query. */
static gint64 duration_of(GstElement *pipeline) {
    gint64 d = -1;
    fail_unless(gst_element_query_duration(pipeline, GST_FORMAT_TIME, &d), "no duration");
    return d;
}

GST_START_TEST(test_duration_and_tags_after_preroll) {
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    /* A directory of its own keeps test runs that happen at the same time from overwriting each
       other's long file. */
    gchar *dir = g_dir_make_tmp("zulgst-XXXXXX", NULL);
    gchar *long_path = g_build_filename(dir, "long.zul", NULL);
    gchar *uri, *desc;
    GByteArray *joined = g_byte_array_new();
    GstElement *p;
    GstBus *bus;
    GstMessage *m;
    gchar *codec = NULL;
    guint bitrate = 0, k;
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(sample, &size);

    /* the sample 8 times over: 240 frames at 25/1, 9.600 s */
    for (k = 0; k < 8; ++k) g_byte_array_append(joined, data, (guint)size);
    fail_unless(g_file_set_contents(long_path, (const gchar *)joined->data, joined->len, NULL));

    desc = g_strdup_printf("filesrc location=\"%s\" ! zulparse ! zuldec ! fakesink", long_path);
    p = prerolled(desc);
    fail_unless_equals_int64(duration_of(p), 240 * FRAME_NS);
    bus = gst_element_get_bus(p);
    /* Tags can arrive in several messages. The string is taken once, since each fetch allocates a
       new copy, while the bitrate is overwritten so that the last value counts. It is compared
       with bits over time: 240 frames at 25 a second last 9.6 s, and multiplying by 25 before
       dividing by 240 keeps the sum in whole numbers. */
    while ((m = gst_bus_pop_filtered(bus, GST_MESSAGE_TAG)) != NULL) {
        GstTagList *tags = NULL;
        gst_message_parse_tag(m, &tags);
        if (codec == NULL) gst_tag_list_get_string(tags, GST_TAG_VIDEO_CODEC, &codec);
        gst_tag_list_get_uint(tags, GST_TAG_NOMINAL_BITRATE, &bitrate);
        gst_tag_list_unref(tags);
        gst_message_unref(m);
    }
    fail_unless_equals_string(codec, "ZulDec video");
    /* every byte of the file over its duration */
    fail_unless_equals_int(bitrate, (guint)((guint64)joined->len * 8 * 25 / 240));
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    g_free(desc);

    /* playbin takes a URI, not a path, and picks the parser and decoder by itself. The sample
       alone has 30 frames, so 1.2 s is expected. */
    uri = gst_filename_to_uri(g_getenv("ZULDEC_SAMPLE"), NULL);
    desc = g_strdup_printf("playbin uri=\"%s\" flags=0x1 video-sink=fakesink", uri);
    p = prerolled(desc);
    fail_unless_equals_int64(duration_of(p), 30 * FRAME_NS);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    g_free(desc);

    /* push mode: an estimate after preroll (from the few frames seen by then), exact at the
     * end */
    desc = g_strdup_printf("filesrc location=\"%s\" ! queue ! zulparse ! zuldec ! fakesink "
                           "sync=false",
                           long_path);
    p = prerolled(desc);
    /* Any positive value will do, since the estimate depends on which frames have passed by the
       time of the query. */
    fail_unless(duration_of(p) > 0);
    /* The exact duration is asked for after the end of the stream but before the state goes to
       NULL, where the elements would have dropped what they learned. */
    gst_element_set_state(p, GST_STATE_PLAYING);
    wait_for(p, GST_MESSAGE_EOS);
    fail_unless_equals_int64(duration_of(p), 240 * FRAME_NS);
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
    g_free(desc);

    /* the discoverer sees the same */
    {
        /* The discoverer builds and runs its own pipeline, so this also shows that the elements
           can be found and linked without being named. */
        GstDiscoverer *disc = gst_discoverer_new(20 * GST_SECOND, NULL);
        gchar *long_uri = gst_filename_to_uri(long_path, NULL);
        GstDiscovererInfo *info = gst_discoverer_discover_uri(disc, long_uri, NULL);
        GList *videos;
        fail_unless(info != NULL);
        fail_unless_equals_int(gst_discoverer_info_get_result(info), GST_DISCOVERER_OK);
        fail_unless_equals_uint64(gst_discoverer_info_get_duration(info), 240 * FRAME_NS);
        videos = gst_discoverer_info_get_video_streams(info);
        fail_unless_equals_int(g_list_length(videos), 1);
        fail_unless_equals_int(
            gst_discoverer_video_info_get_width(GST_DISCOVERER_VIDEO_INFO(videos->data)), 176);
        gst_discoverer_stream_info_list_free(videos);
        gst_discoverer_info_unref(info);
        g_object_unref(disc);
        g_free(long_uri);
    }

    /* The file goes first, because a directory can only be removed when it is empty. */
    g_unlink(long_path);
    g_rmdir(dir);
    g_free(long_path);
    g_free(dir);
    g_free(uri);
    g_free(codec);
    g_byte_array_unref(joined);
    g_bytes_unref(sample);
}
GST_END_TEST

/* The latency the decoder reports is its frame delay: the frames the context may hold before a
 * picture must be taken, the one of reordering included. */
GST_START_TEST(test_decode_reports_its_latency) {
    /* Runs once per thread count. The expected delay is asked from a context opened with the same
       thread setting, so the test holds no assumption about how threads change it. */
    const gint threads = thread_counts[__i__];
    gchar *desc = g_strdup_printf("zuldec threads=%d", threads);
    GstHarness *h = gst_harness_new_parse(desc);
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    GPtrArray *frames = cut_frames(sample);
    zuldec_settings s;
    zuldec_context *c = NULL;
    gint delay;
    zuldec_default_settings(&s);
    s.threads = threads;
    fail_unless_equals_int(zuldec_open(&c, &s), ZULDEC_SUCCESS);
    delay = zuldec_frame_delay(c);
    zuldec_close(&c);
    /* Reordering alone holds back one frame, so a delay of zero would be wrong even with a single
       thread. */
    fail_unless(delay >= 1);
    gst_harness_set_src_caps_str(h, "video/x-zul, parsed=(boolean)true, width=176, height=144, "
                                    "framerate=(fraction)25/1");
    /* The latency is asked for only after caps and a frame have gone in: the delay is counted in
       frames and needs the rate from the caps to become a time. A delay of one frame makes 40 ms
       at 25/1. */
    fail_unless_equals_int(gst_harness_push(h, frame_buffer(frames->pdata[0])), GST_FLOW_OK);
    fail_unless_equals_uint64(gst_harness_query_latency(h), (guint64)delay * FRAME_NS);
    gst_harness_teardown(h);
    g_ptr_array_unref(frames);
    g_bytes_unref(sample);
    g_free(desc);
}
GST_END_TEST

/* The peak memory of the process in bytes (VmHWM). */
static guint64 peak_memory(void) {
    gchar *status = NULL;
    guint64 kb = 0;
    const gchar *line;
    /* Available on Linux only; elsewhere the test fails here. The value is the highest resident
       size so far, so memory that was taken and given back in between still shows. */
    fail_unless(g_file_get_contents("/proc/self/status", &status, NULL, NULL));
    line = strstr(status, "VmHWM:");
    fail_unless(line != NULL);
    fail_unless(sscanf(line, "VmHWM: %" G_GUINT64_FORMAT, &kb) == 1);
    g_free(status);
    /* The kernel states the figure in units of 1024 bytes. */
    return kb * 1024;
}

/* Every frame is released once its picture is out: over a long stream the peak memory stays
 * where the first frames took it (a frame kept per picture would add 38 KB each). */
GST_START_TEST(test_decode_memory_stays_flat_over_a_long_stream) {
    /* Feeds the same 30 frames again and again through one element, so growth can only come from
       what is kept between frames. The size stays the same, and each round starts with the intra
       frame. */
    gchar *desc = g_strdup_printf("zuldec threads=%d", thread_counts[__i__]);
    GstHarness *h = gst_harness_new_parse(desc);
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    GPtrArray *frames = cut_frames(sample);
    guint64 early = 0;
    guint round, i, pictures = 0;
    GstBuffer *b;
#if defined(ZULDEC_SANITIZED)
    const guint rounds = 2; /* the quarantine keeps freed memory: only the pictures are checked */
#else
    const guint rounds = 80;
#endif
    gst_harness_set_src_caps_str(h, "video/x-zul, parsed=(boolean)true, width=176, height=144, "
                                    "framerate=(fraction)25/1");
    for (round = 0; round < rounds; ++round) {
        /* By now 300 frames have gone through, so buffers, pools and threads are set up and count
           as the base. The 16 MiB allowed on top hold about 441 pictures of 38016 bytes, far fewer
           than the 2100 still to come. */
        if (round == 10) early = peak_memory();
        for (i = 0; i < frames->len; ++i) {
            fail_unless_equals_int(gst_harness_push(h, frame_buffer(frames->pdata[i])),
                                   GST_FLOW_OK);
            /* Emptied after each frame, as output left waiting in the harness would itself make
               the memory grow. */
            while ((b = gst_harness_try_pull(h)) != NULL) {
                gst_buffer_unref(b);
                ++pictures;
            }
        }
    }
    gst_harness_push_event(h, gst_event_new_eos());
    while ((b = gst_harness_try_pull(h)) != NULL) {
        gst_buffer_unref(b);
        ++pictures;
    }
    /* Pictures still held at the end of one round have to come out in the next, so no round may
       lose any: 80 rounds give 2400. */
    fail_unless_equals_int(pictures, rounds * 30);
    /* With two rounds the measure at round 10 is never taken. Taking it now makes the comparison
       below hold without saying anything about memory. */
    if (rounds < 80) early = peak_memory();
    /* 2100 frames after the first measure: kept, they would take over 80 MB */
    fail_unless(peak_memory() < early + 16 * 1024 * 1024,
                "peak %" G_GUINT64_FORMAT " MB after %" G_GUINT64_FORMAT " MB", peak_memory() >> 20,
                early >> 20);
    gst_harness_teardown(h);
    g_ptr_array_unref(frames);
    g_bytes_unref(sample);
    g_free(desc);
}
GST_END_TEST

/* The typefinder takes a stream whose first sequence header announces a size the decoder
 * refuses (it goes on at the next header it takes), and looks past junk in front. */
GST_START_TEST(test_typefinder_takes_refused_first_headers_and_junk) {
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    gsize size = 0;
    const guint8 *data = g_bytes_get_data(sample, &size);
    GByteArray *refused = g_byte_array_new();
    GByteArray *junk = g_byte_array_new();
    GstCaps *caps;
    GstTypeFindProbability p = GST_TYPE_FIND_NONE;
    guint k;

    /* three runs announcing 5000x144, beyond what the typefinder looks at, then the sample */
    for (k = 0; k < 3; ++k) {
        g_byte_array_append(refused, data, (guint)size);
        refused->data[k * size + 4] = 0x13;
        refused->data[k * size + 5] = 0x88;
    }
    g_byte_array_append(refused, data, (guint)size);
    caps = gst_type_find_helper_for_data(NULL, refused->data, refused->len, &p);
    fail_unless(caps != NULL &&
                gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-zul"));
    /* A lower bar than the full certainty expected of the untouched sample below, because the
       first header announces a size that is refused. */
    fail_unless(p >= GST_TYPE_FIND_LIKELY);
    gst_caps_unref(caps);

    /* 6000 bytes of 0x01 contain no 0xFF, so no start code can be found before the real one at
       offset 6000. */
    for (k = 0; k < 6000; ++k) g_byte_array_append(junk, (const guint8 *)"\x01", 1);
    g_byte_array_append(junk, data, (guint)size);
    caps = gst_type_find_helper_for_data(NULL, junk->data, junk->len, &p);
    fail_unless(caps != NULL &&
                gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-zul"));
    gst_caps_unref(caps);

    caps = gst_type_find_helper_for_data(NULL, data, size, &p);
    fail_unless(caps != NULL);
    fail_unless_equals_int(p, GST_TYPE_FIND_MAXIMUM);
    gst_caps_unref(caps);
    g_byte_array_unref(refused);
    g_byte_array_unref(junk);
    g_bytes_unref(sample);
}
GST_END_TEST

GST_START_TEST(test_typefinder_and_decodebin) {
    /* Nothing here names zulparse or zuldec: the typefinder has to recognise the file and
       decodebin has to pick the elements from the registry. */
    GBytes *sample = read_file("ZULDEC_SAMPLE");
    GPtrArray *want = reference_pictures(sample);
    gchar *desc = g_strdup_printf("filesrc location=\"%s\" ! decodebin ! "
                                  "fakesink name=sink signal-handoffs=true sync=false",
                                  g_getenv("ZULDEC_SAMPLE"));
    GstElement *pipeline = gst_parse_launch(desc, NULL);
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    collected c = {g_ptr_array_new_with_free_func((GDestroyNotify)gst_buffer_unref)};
    guint i;
    /* Connected before the pipeline starts, since here the pictures from the very first one on are
       to be collected. */
    g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &c);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    wait_for(pipeline, GST_MESSAGE_EOS);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    fail_unless_equals_int(c.buffers->len, want->len);
    for (i = 0; i < want->len; ++i)
        fail_unless(buffer_equals(c.buffers->pdata[i], ((picture *)want->pdata[i])->bytes));
    g_ptr_array_unref(c.buffers);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    g_free(desc);
    g_ptr_array_unref(want);
    g_bytes_unref(sample);
}
GST_END_TEST

static Suite *zuldec_suite(void) {
    Suite *s = suite_create("zuldec");
    TCase *parse = tcase_create("parse");
    TCase *dec = tcase_create("decode");
    TCase *pipe = tcase_create("pipeline");
    tcase_add_test(parse, test_parse_cuts_frames_as_get_frame_length);
    tcase_add_test(parse, test_parse_takes_upstream_framerate_and_marks_intra_key_units);
    /* The end of the range is exclusive, so __i__ runs from 0 to 3 and stays inside thread_counts.
       An entry added there is picked up without a change here. */
    tcase_add_loop_test(dec, test_decode_equals_the_library_in_display_order, 0,
                        G_N_ELEMENTS(thread_counts));
    tcase_add_loop_test(dec, test_decode_renegotiates_at_size_changes_and_pads_odd_sizes, 0,
                        G_N_ELEMENTS(thread_counts));
    tcase_add_loop_test(dec, test_decode_refused_size_warns_once_and_goes_on, 0,
                        G_N_ELEMENTS(thread_counts));
    tcase_add_test(dec, test_decode_warns_on_damaged_input_and_goes_on);
    tcase_add_loop_test(dec, test_decode_reports_its_latency, 0, G_N_ELEMENTS(thread_counts));
    /* Only the first two entries, 1 and 2 threads: each run decodes 2400 frames. */
    tcase_add_loop_test(dec, test_decode_memory_stays_flat_over_a_long_stream, 0, 2);
    tcase_add_loop_test(pipe, test_seek_lands_where_its_flags_say, 0, G_N_ELEMENTS(seek_cases));
    tcase_add_test(pipe, test_duration_and_tags_after_preroll);
    tcase_add_test(pipe, test_typefinder_and_decodebin);
    tcase_add_test(parse, test_typefinder_takes_refused_first_headers_and_junk);
    /* The limit applies to each test, and to each pass of a loop test, separately. It has to stay
       above the 20 seconds that wait_for and prerolled may spend on a single wait. */
    tcase_set_timeout(parse, 60);
    tcase_set_timeout(dec, 60);
    tcase_set_timeout(pipe, 60);
    suite_add_tcase(s, parse);
    suite_add_tcase(s, dec);
    suite_add_tcase(s, pipe);
    return s;
}

int main(int argc, char **argv) {
    Suite *s;
    /* Has to come first, as it initialises GStreamer. The elements are then registered from within
       the program, so the tests need no installed plugin. */
    gst_check_init(&argc, &argv);
    if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "zuldec",
                                    "ZulDec elements", gst_zuldec_register_elements, "0",
                                    GST_LICENSE_UNKNOWN, "zuldec", "zuldec", "ZulDec")) {
        g_printerr("cannot register the elements\n");
        return 1;
    }
    s = zuldec_suite();
    /* The result becomes the exit status, so failed checks make the program end with a value other
       than zero. */
    return gst_check_run_suite(s, "zuldec", __FILE__);
}
