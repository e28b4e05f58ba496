// The frame driver behind decode() and zuldec_flush().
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

} // namespace zuldec
