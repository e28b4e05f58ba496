#pragma once

#include "decode/decoder.h"

namespace zuldec {

// null when memory cannot be had
decoder *create_decoder_instance();
void free_decoder_instance(decoder *d);

} // namespace zuldec
