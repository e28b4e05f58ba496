/** @file zuldec.h
 * ZulDec: decoder library for the ZulDec video format.
 *
 * One decoder per stream: create it, hand it one coded frame per call, free it.
 * Decoded pictures are planar 4:2:0, rows packed: Y, then Cb, then Cr (each
 * chroma plane (width/2) x (height/2)).  This header is valid C and C++ and is
 * the only one a host needs. */
#ifndef ZULDEC_H
#define ZULDEC_H

#include <stdint.h>

/** @def ZULDEC_API
 * Marks the library's functions: exported by the library, imported by hosts.
 *
 * Windows: ZulDec.dll is imported unless the host defines ZULDEC_STATIC before including this
 * header to link the static library instead.  Every function uses the C calling convention,
 * __cdecl, whatever the host's default; on 32-bit Windows the stack may be aligned to 4 bytes
 * only when the host calls. */
/** @def ZULDEC_CALL
 * The calling convention of every function: __cdecl on Windows, the default elsewhere. */
#if defined(_WIN32)
#if defined(ZULDEC_BUILDING)
#define ZULDEC_API __declspec(dllexport)
#elif defined(ZULDEC_STATIC)
#define ZULDEC_API
#else
#define ZULDEC_API __declspec(dllimport)
#endif
#define ZULDEC_CALL __cdecl
#else
#define ZULDEC_API __attribute__((visibility("default")))
#define ZULDEC_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** @name Version of this header
 * The library's own is zuldec_version() at run time;
 * both follow the shared library's version (libzuldec.so.MAJOR.MINOR.PATCH,
 * SONAME libzuldec.so.MAJOR).  get_decoder_version() is not this version: it
 * stays 0, as hosts of the format expect.
 * @{ */
/** Major version: a new one changes the SONAME. */
#define ZULDEC_VERSION_MAJOR 0
/** Minor version. */
#define ZULDEC_VERSION_MINOR 1
/** Patch level. */
#define ZULDEC_VERSION_PATCH 0
/** "MAJOR.MINOR.PATCH". */
#define ZULDEC_VERSION_STRING "0.1.0"
/** MAJOR << 16 | MINOR << 8 | PATCH: versions compare as numbers. */
#define ZULDEC_VERSION_NUMBER                                                                      \
    ((ZULDEC_VERSION_MAJOR << 16) | (ZULDEC_VERSION_MINOR << 8) | ZULDEC_VERSION_PATCH)
/** @} */

/** @name Results of decode() and zuldec_flush()
 * @{ */
/** A picture is selected for output; normally copied (see decode()). */
#define ZULDEC_OK 1
/** The frame was refused and nothing changed: no sequence header yet, bad arguments, or a
 * frame above ZULDEC_MAX_FRAME_SIZE. */
#define ZULDEC_NOT_CONFIGURED -1
/** A size above 4096, or memory could not be had; the decoder is as a new one until a
 * sequence header is accepted. */
#define ZULDEC_NO_MEMORY -2
/** No picture is ready for output yet; nothing written. */
#define ZULDEC_NO_PICTURE -4
/** @} */

/** Largest width or height a sequence header may announce. */
#define ZULDEC_MAX_DIMENSION 4096

/** @name Processor feature bits for zuldec_set_cpu_mask()
 * @{ */
#define ZULDEC_CPU_MMX 1u          /**< MMX routines. */
#define ZULDEC_CPU_INTEGER_SSE 2u  /**< Integer-SSE routines. */
#define ZULDEC_CPU_SSE2 4u         /**< SSE2 routines. */
#define ZULDEC_CPU_AVX2 8u         /**< AVX2 routines. */
#define ZULDEC_CPU_ALL 0xFFFFFFFFu /**< Everything the processor has. */
/** @} */

/** One fragment of a frame as the transport carried it. */
typedef struct fragment {
    uint32_t length; /**< bytes this fragment carried */
    uint32_t lost;   /**< 0: present in the input, nonzero: lost in transport */
} fragment;

/** How the bytes of one frame arrived: fragments in transmission order.  Present
 * fragments lie back to back in the input; a lost one occupies no bytes. */
typedef struct fragment_list {
    uint32_t count;            /**< entries of fragments */
    const fragment *fragments; /**< the fragments in transmission order */
} fragment_list;

/** Opaque decoder instance. */
typedef struct zuldec_decoder zuldec_decoder;

/** A new decoder, or NULL when memory cannot be had. */
ZULDEC_API zuldec_decoder *ZULDEC_CALL create_decoder(void);
/** Releases the decoder and everything it owns; NULL is ignored. */
ZULDEC_API void ZULDEC_CALL free_decoder(zuldec_decoder *decoder);
/** Decodes one frame as cut by get_frame_length().  data must hold size bytes;
 * the caller keeps them.  out must hold one picture of the size in force after
 * this frame's sequence header: zuldec_picture_bytes(width, height), that is
 * width*height + 2*(width/2)*(height/2) bytes (luma, then Cb, then Cr, rows
 * packed); decode() writes no more and nothing else.  A NULL fragment list
 * means the whole frame arrived.  Returns ZULDEC_OK when a picture is due for
 * output: normally it is copied into out, but not when this frame's picture
 * cannot be decoded (no slice header at its start, a key-predicted picture
 * without a key picture, a slice whose reference pictures are missing, no
 * slices); out then keeps what it held, and only zuldec_decode_into() tells
 * the two cases apart.  ZULDEC_NO_PICTURE, ZULDEC_NOT_CONFIGURED and
 * ZULDEC_NO_MEMORY write nothing.  A sequence header above 4096 or without
 * memory gives ZULDEC_NO_MEMORY and a decoder as new: it refuses frames
 * (ZULDEC_NOT_CONFIGURED) and has nothing to flush until a sequence header is
 * accepted, so a host sizes its buffer from an accepted header only. */
ZULDEC_API int ZULDEC_CALL decode(zuldec_decoder *decoder, const uint8_t *data, int size,
                                  uint8_t *out, const fragment_list *fragments);
/** 1 predicted, 2 bidirectional, 0 anything else; frame must hold 12 bytes. */
ZULDEC_API int ZULDEC_CALL get_frame_type(const uint8_t *frame);
/** Length of the first frame in buf[0..len), between 0 and len: the bytes in
 * front of it (added to *leading) and the frame.  A tail of 4 bytes or fewer
 * is answered with len (0 for len <= 0) and counts nothing. */
ZULDEC_API int ZULDEC_CALL get_frame_length(const uint8_t *buf, int len, int *leading);
/** 1 and the size when frame opens with a sequence header, else -1 with nothing
 * stored; frame must hold 14 bytes (zuldec_frame_params() takes a length). */
ZULDEC_API int ZULDEC_CALL get_frame_params(const uint8_t *frame, int *width, int *height);
/** Always 0. */
ZULDEC_API int ZULDEC_CALL get_decoder_version(void);
/** Copies the table of the eight other entry points (get_frame_type,
 * get_decoder_version, get_frame_length, get_frame_params, create_decoder,
 * decode, free_decoder, convert_yv12_to_rgb32) into table: 0 when size is
 * exactly 8 code addresses, 1 when smaller (partial copy), 2 when larger. */
ZULDEC_API int ZULDEC_CALL zop_get_decoder_api(void *table, uint32_t size);
/** Planar 4:2:0 (luma, Cb, Cr) to 32-bit pixels: byte 0 untouched, then blue,
 * green, red.  src holds height rows of y_stride bytes, then the Cb and the Cr
 * plane of height/2 rows of c_stride bytes each, width/2 samples used per row
 * (decode()'s picture with y_stride = width, c_stride = width/2); dst holds
 * height rows of dst_stride bytes, 4*width used.  An odd last column or row
 * takes the nearest chroma sample; a picture 1 sample wide or high has no
 * chroma and converts with Cb = Cr = 128.  Returns height (0 when height <= 0). */
ZULDEC_API int ZULDEC_CALL convert_yv12_to_rgb32(const uint8_t *src, uint8_t *dst, int width,
                                                 int height, int y_stride, int c_stride,
                                                 int dst_stride);

/* Extensions. */

/** The library's version as ZULDEC_VERSION_NUMBER lays it out, for hosts that load a library
 * built apart from their header. */
ZULDEC_API unsigned ZULDEC_CALL zuldec_version(void);
/** The library's version as text ("0.1.0"), as ZULDEC_VERSION_STRING writes it. */
ZULDEC_API const char *ZULDEC_CALL zuldec_version_string(void);
/** A short English text for a result code of this header or of zuldec_threads.h
 * ("no sequence header accepted yet", ...); never NULL, also for codes that
 * are neither (then "unknown result code").  The text lives as long as the
 * library. */
ZULDEC_API const char *ZULDEC_CALL zuldec_strerror(int code);

/** Limits the processor features that decoders created afterwards may use
 * (ZULDEC_CPU_* bits; 0 = reference routines only).  Returns the previous mask. */
ZULDEC_API unsigned ZULDEC_CALL zuldec_set_cpu_mask(unsigned mask);
/** Ends a stream: copies the last decoded picture that no call has shown yet
 * into out (zuldec_picture_bytes() of the size in force) and returns
 * ZULDEC_OK, or returns ZULDEC_NO_PICTURE and writes nothing when there is
 * none.  A frame decoded after a flush shows the flushed picture again. */
ZULDEC_API int ZULDEC_CALL zuldec_flush(zuldec_decoder *decoder, uint8_t *out);

/* Extensions that take lengths and capacities: a host that uses them never
 * hands the library a size it has not checked. */

/** Result of zuldec_decode_into() and zuldec_flush_into(): the picture does not
 * fit out_capacity.  Nothing was decoded, written or changed; info tells the
 * size and the bytes needed, and the same frame can be passed again. */
#define ZULDEC_TOO_SMALL -6

/** Largest frame decode() accepts, in bytes.  A larger frame returns
 * ZULDEC_NOT_CONFIGURED and changes nothing. */
#define ZULDEC_MAX_FRAME_SIZE (1 << 28)

/** Bytes of a decoded picture of width x height as decode() writes it:
 * width*height luma, then (width/2)*(height/2) for each chroma plane.  0 for a
 * size decode() never takes (negative, or above ZULDEC_MAX_DIMENSION). */
ZULDEC_API uint64_t ZULDEC_CALL zuldec_picture_bytes(int width, int height);

/** get_frame_params() reading only the len bytes at frame: 1 and the size the
 * decoder will take when the frame opens with a sequence start code (missing
 * header bytes read as 0, as decode() reads them), else -1 with nothing
 * stored.  A size above ZULDEC_MAX_DIMENSION is reported; decode() refuses it. */
ZULDEC_API int ZULDEC_CALL zuldec_frame_params(const uint8_t *frame, int len, int *width,
                                               int *height);

/** What one zuldec_decode_into() or zuldec_flush_into() call did. */
typedef struct zuldec_frame_info {
    int32_t copied;         /**< 1: a picture was written into out; 0: out untouched */
    int32_t width;          /**< the copied picture's width; without a copy the width in
                             * force (-1 when not configured) */
    int32_t height;         /**< the copied picture's height; without a copy the height in
                             * force (-1 when not configured) */
    int32_t coding_type;    /**< the copied picture's: 0 intra, 1 predicted,
                             * 2 bidirectional, 3 key-predicted; -1 without a copy */
    int32_t slices;         /**< slice positions of the copied picture */
    int32_t concealed;      /**< of which not decoded from its own data (lost, cut
                             * short, refused or never reached); 0 when all arrived */
    uint64_t picture_bytes; /**< zuldec_picture_bytes(width, height) */
} zuldec_frame_info;

/** decode() with the output buffer's capacity: data must hold size bytes, out
 * must hold out_capacity bytes.  When the picture size in force after this
 * frame's sequence header needs more than out_capacity, returns
 * ZULDEC_TOO_SMALL and does nothing else.  Otherwise the results of decode():
 * ZULDEC_OK with info->copied telling whether out was written (a frame whose
 * picture cannot be decoded returns ZULDEC_OK without a copy),
 * ZULDEC_NO_PICTURE, ZULDEC_NOT_CONFIGURED (nothing changed), ZULDEC_NO_MEMORY
 * (the decoder is now as a fresh one).  out may be NULL only with capacity 0
 * (a picture of 0 bytes fits).  info may be NULL. */
ZULDEC_API int ZULDEC_CALL zuldec_decode_into(zuldec_decoder *decoder, const uint8_t *data,
                                              int size, const fragment_list *fragments,
                                              uint8_t *out, uint64_t out_capacity,
                                              zuldec_frame_info *info);

/** zuldec_flush() with the output buffer's capacity and the same report. */
ZULDEC_API int ZULDEC_CALL zuldec_flush_into(zuldec_decoder *decoder, uint8_t *out,
                                             uint64_t out_capacity, zuldec_frame_info *info);

#ifdef __cplusplus
}
#endif

#endif
