// The picture size in force: what a sequence header changes, and the reset
// after a refused one.
#pragma once

#include "bitstream/headers.h"
#include "decode/decode_status.h"
#include "decode/decoder.h"

namespace zuldec {

// A sequence header: new slice heights, and on a new size fresh buffers and
// empty queues. ok, or no_memory (a refused size, or no memory), after which
// the decoder is as a fresh one (reset_decoder).
decode_status apply_sequence_header(decoder &d, const sequence_header &sh);

// Back to the state of a new decoder: not configured, no size, no pictures,
// no pending output, no size-dependent buffers. The decoder's routines and
// its reusable frame buffers stay.
void reset_decoder(decoder &d);

// Picture-size dependent buffers of the decoder; false when memory ran out
// (nothing changed then).
bool resize_decoder(decoder &d, int width, int height);

} // namespace zuldec
