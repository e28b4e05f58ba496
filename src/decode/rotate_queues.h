// The queue rotation that opens every picture.
#pragma once

#include "decode/decode_status.h"
#include "decode/decoder.h"

namespace zuldec {

// Rotates the queues for a picture of coding type t: commits the pending
// picture, selects the output picture and takes the current one. no_key_picture
// for a key-predicted picture without a key picture (no current picture then),
// no_memory when memory ran out.
decode_status rotate_queues(decoder &d, coding_type t);

} // namespace zuldec
