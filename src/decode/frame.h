// The frame driver behind decode().
#pragma once

#include <cstdint>

#include "decode/decode_status.h"
#include "decode/decoder.h"

struct fragment_list;
struct zuldec_frame_info;

namespace zuldec {

// decode() and its extension: out holds capacity bytes (decode() passes
// UINT64_MAX); info, when given, reports the call.
int decode_frame(decoder &d, const uint8_t *data, int size, const fragment_list *fragments,
                 uint8_t *out, uint64_t capacity, zuldec_frame_info *info);
int flush_picture(decoder &d, uint8_t *out, uint64_t capacity, zuldec_frame_info *info);

// Rotates the queues for a picture of coding type t: commits the pending
// picture, selects the output picture and takes the current one. no_key_picture
// for a key-predicted picture without a key picture, no_memory when memory ran
// out.
decode_status rotate_queues(decoder &d, coding_type t);

struct sequence_header;

// A sequence header: new slice heights, and on a new size fresh buffers and
// empty queues. ok, or no_memory (a refused size, or no memory), after which
// the decoder is as a fresh one (reset_decoder).
decode_status apply_sequence_header(decoder &d, const sequence_header &sh);

// Back to the state of a new decoder: not configured, no size, no pictures,
// no pending output, no size-dependent buffers. The decoder's routines and
// its reusable input copy stay.
void reset_decoder(decoder &d);

// The picture step up to the slices, shared with the encoder's
// reconstruction: rotate_queues, the picture's coding type and slice height,
// a fresh intra-mode map. ok, or what rotate_queues gives, or no_slices when
// the slice height leaves the picture without slices.
decode_status start_picture(decoder &d, coding_type t);
// The picture step after the slices: deblocking with the references of the
// picture's coding type, and the old key picture's retirement.
void finish_picture(decoder &d);
// The reference pictures whose side information the deblocking strengths of
// a picture of coding type type compare with, or null.
void reference_pictures(const decoder &d, coding_type type, const picture *&a, const picture *&b);

// Luma lines [first, end) and lines [cfirst, cend) of each chroma plane of p
// into the output layout: w x h luma, then (w / 2) x (h / 2) of Cb, then of
// Cr, rows packed.
void copy_out_lines(const picture &p, uint8_t *out, int first, int end, int cfirst, int cend);

// The slice save areas hold the block rows of the last slice decoded at each position;
// slice_save_rows is how many rows from start_row that is (0: none, as before the first
// reference picture). save_slice_rows saves them all, save_block_rows the rows [first, last)
// of them, conceal_slice_rows copies them back over a slice that did not arrive.
int slice_save_rows(const decoder &d, int start_row);
void save_slice_rows(decoder &d, int start_row);
void save_block_rows(decoder &d, int first, int last);
void conceal_slice_rows(decoder &d, int start_row);

// Picture-size dependent buffers of the decoder; false when memory ran out
// (nothing changed then).
bool resize_decoder(decoder &d, int width, int height);

} // namespace zuldec
