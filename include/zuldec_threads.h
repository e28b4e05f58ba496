/** @file zuldec_threads.h
 * ZulDec threaded interface: one stream decoded by several threads, pictures
 * handed out by reference instead of copied.
 *
 * A second interface beside the nine functions of zuldec.h, which stay as they
 * are (synchronous, no thread).  Its pictures are exactly those of decode()
 * and zuldec_flush() on the same calls, in the same order, at every thread
 * count:
 *
 * @code
 *   zuldec_settings s;
 *   zuldec_default_settings(&s);        (s.threads = 0: one per processor)
 *   zuldec_context *c;
 *   if (zuldec_open(&c, &s) != ZULDEC_SUCCESS) ...;
 *   for each frame (as cut by get_frame_length):
 *       while (zuldec_send_frame(c, data, size, NULL) == ZULDEC_AGAIN)
 *           take one picture (below);
 *       while (zuldec_get_picture(c, &pic) == ZULDEC_SUCCESS) {
 *           use pic.data[0..2] with pic.stride[0..2];
 *           zuldec_picture_unref(&pic);
 *       }
 *   zuldec_drain(c);
 *   while (zuldec_get_picture(c, &pic) == ZULDEC_SUCCESS) { use; unref; }
 *   zuldec_close(&c);
 * @endcode
 *
 * Which pictures come out: one for every decode() call that copies a picture
 * (result 1 with the output written), in that order, and at zuldec_drain() the
 * one zuldec_flush() would copy.  Where decode() returns 1 without copying (the
 * picture step failed after an output picture was chosen; a host's buffer
 * keeps the previous picture), nothing comes out: a picture is never handed
 * out twice and none is made up.
 *
 * Every build of the library has it: Linux (32 and 64 bits) and ZulDec.dll
 * (32- and 64-bit Windows), which exports these functions by name beside the
 * others and calls them as zuldec.h says (__cdecl).
 *
 * Threads: one context must be driven by one host thread at a time (the
 * decoder's own threads are its business); pictures may be read and
 * unreferenced from any thread.  Each picture stays valid, unchanged, until
 * zuldec_picture_unref(), also after zuldec_close(). */
#ifndef ZULDEC_THREADS_H
#define ZULDEC_THREADS_H

#include <stdint.h>

#include "zuldec.h"

#ifdef __cplusplus
extern "C" {
#endif

/** @name Results
 * Besides these, zuldec_send_frame() answers ZULDEC_NOT_CONFIGURED
 * (-1: no sequence header yet, the frame was dropped as decode() drops it) and
 * ZULDEC_NO_MEMORY (-2: a refused sequence header, as decode() refuses it, or
 * memory could not be had).
 * @{ */
/** Done. */
#define ZULDEC_SUCCESS 0
/** zuldec_send_frame(): the frame was not taken; take a picture first.
 * zuldec_get_picture(): no picture yet; send more frames (or drain). */
#define ZULDEC_AGAIN -11
/** A null pointer, a negative count or size, or a setting out of range: nothing done. */
#define ZULDEC_INVALID_ARGUMENT -22
/** @} */

/** @name Limits
 * Most decoding threads and frames in flight a context takes: larger
 * settings are clamped to them.
 * @{ */
#define ZULDEC_MAX_THREADS 64      /**< most decoding threads */
#define ZULDEC_MAX_FRAME_DELAY 256 /**< most frames in flight */
/** @} */

/** How a context decodes: zuldec_default_settings() fills it, a host changes what it needs. */
typedef struct zuldec_settings {
    int threads;         /**< decoding threads; 0: one per processor; 1: no thread at all;
                            at most ZULDEC_MAX_THREADS (larger values are clamped) */
    int max_frame_delay; /**< most frames in flight (decoding or waiting to be taken);
                            0: chosen from threads; at most ZULDEC_MAX_FRAME_DELAY */
    unsigned cpu_mask;   /**< ZULDEC_CPU_* features the decoder may use (also limited by
                            zuldec_set_cpu_mask); ZULDEC_CPU_ALL by default */
    int reserved[8];     /**< zero */
} zuldec_settings;

/** A decoded picture, handed out by reference: valid until zuldec_picture_unref(). */
typedef struct zuldec_picture {
    /** Y, Cb, Cr: the planes decode() writes one after the other (luma, then the
     * picture's second chroma plane, then its first), each width x height and
     * width/2 x height/2 samples, stride[i] bytes from one row to the next. */
    const uint8_t *data[3];
    int stride[3];        /**< bytes from one row of data[i] to the next */
    int width;            /**< luma samples in a row */
    int height;           /**< luma rows */
    int coding_type;      /**< 0 intra, 1 predicted, 2 bidirectional, 3 key-predicted */
    int concealed_slices; /**< slices of the picture that did not arrive and were concealed */
    int64_t frame_index;  /**< the zuldec_send_frame() call (from 0) that carried its slices */
    void *internal;       /**< the decoder's reference; NULL once unreferenced */
} zuldec_picture;

/** Opaque threaded decoder: one stream. */
typedef struct zuldec_context zuldec_context;

/** Fills settings with the defaults: one thread per processor, the frame delay chosen from
 * the threads, every processor feature, reserved zero. */
ZULDEC_API void ZULDEC_CALL zuldec_default_settings(zuldec_settings *settings);
/** A new context in *out (NULL on failure): ZULDEC_SUCCESS, ZULDEC_NO_MEMORY,
 * or ZULDEC_INVALID_ARGUMENT (null pointers, negative counts, reserved not zero). */
ZULDEC_API int ZULDEC_CALL zuldec_open(zuldec_context **out, const zuldec_settings *settings);
/** Stops the threads and releases the context; *context becomes NULL.
 * Pictures not yet unreferenced stay valid. */
ZULDEC_API void ZULDEC_CALL zuldec_close(zuldec_context **context);
/** Takes one coded frame as decode() would (copied; the caller's bytes and
 * fragment list may go as soon as this returns; NULL fragments: the whole
 * frame arrived).  ZULDEC_SUCCESS, ZULDEC_AGAIN (nothing taken: as many
 * pictures as the frame delay wait to be taken), ZULDEC_NOT_CONFIGURED (no
 * sequence header yet), ZULDEC_NO_MEMORY (as decode() answers it: the stream
 * starts again at the next sequence header), ZULDEC_INVALID_ARGUMENT (a
 * negative size, NULL data with a size, a fragment list without entries, or a
 * frame above ZULDEC_MAX_FRAME_SIZE, which decode() refuses too: nothing
 * changed). */
ZULDEC_API int ZULDEC_CALL zuldec_send_frame(zuldec_context *context, const uint8_t *data, int size,
                                             const fragment_list *fragments);
/** The next picture in display order: ZULDEC_SUCCESS and *out filled (unref it
 * when done), ZULDEC_AGAIN when none is ready (it waits for a picture that is
 * still decoding only when the frame delay is used up or after a drain), or
 * ZULDEC_INVALID_ARGUMENT. */
ZULDEC_API int ZULDEC_CALL zuldec_get_picture(zuldec_context *context, zuldec_picture *out);
/** Releases a picture and clears *picture; a cleared picture is ignored. */
ZULDEC_API void ZULDEC_CALL zuldec_picture_unref(zuldec_picture *picture);
/** Ends the stream: every frame sent is decoded, and the pictures still to
 * come, the one zuldec_flush() would copy last, are all ready for
 * zuldec_get_picture().  Frames sent afterwards continue the stream as frames
 * decoded after zuldec_flush() do.  ZULDEC_SUCCESS or ZULDEC_INVALID_ARGUMENT. */
ZULDEC_API int ZULDEC_CALL zuldec_drain(zuldec_context *context);
/** Decoding threads the context runs (0 when it decodes on the caller's thread). */
ZULDEC_API int ZULDEC_CALL zuldec_thread_count(const zuldec_context *context);
/** Most frames in flight the context allows (max_frame_delay, or the delay it
 * chose from threads; 0 for NULL).  A picture that decode() would copy at one
 * call is handed out at the latest once delay - 1 further frames have been
 * sent: with the one picture of reordering, a host's latency is delay frames. */
ZULDEC_API int ZULDEC_CALL zuldec_frame_delay(const zuldec_context *context);

#ifdef __cplusplus
}
#endif

#endif
