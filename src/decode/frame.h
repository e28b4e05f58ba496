// The frame driver behind decode().
#pragma once

#include <cstdint>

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
// picture, selects the output picture and takes the current one. 0, -1 for a
// key-predicted picture without a key picture, -2 when memory ran out.
int begin_picture(decoder &d, coding_type t);

struct sequence_header;

// A sequence header: new slice heights, and on a new size fresh buffers and
// empty queues. 0, or ZULDEC_NO_MEMORY (a refused size, or no memory), after
// which the decoder is as a fresh one (reset_decoder).
int apply_sequence_header(decoder &d, const sequence_header &sh);

// Back to the state of a new decoder: not configured, no size, no pictures,
// no pending output, no size-dependent buffers. The decoder's routines and
// its reusable input copy stay.
void reset_decoder(decoder &d);

// The picture step up to the slices: begin_picture, the picture's coding type
// and slice height, a fresh intra-mode map. 0, or -1, -2 as begin_picture, or
// -3 when the slice height leaves the picture without slices.
int start_picture(decoder &d, coding_type t);
// The picture step after the slices: deblocking with the references of the
// picture's coding type, and the old key picture's retirement.
void finish_picture(decoder &d);

void save_slice_rows(decoder &d, int start_row);
void conceal_slice_rows(decoder &d, int start_row);

// Picture-size dependent buffers of the decoder; false when memory ran out
// (nothing changed then).
bool resize_decoder(decoder &d, int width, int height);

} // namespace zuldec
