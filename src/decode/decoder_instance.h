// Creating and freeing the decoder instance behind a handle.
#pragma once

#include "decode/decoder.h"

namespace zuldec {

// A decoder whose primitives are chosen once, from the processor's features
// limited by cpu_mask (ZULDEC_CPU_* bits); null when memory cannot be had.
decoder *create_decoder_instance(unsigned cpu_mask);
void free_decoder_instance(decoder *d);

} // namespace zuldec
