// Writes sequence and slice headers.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"
#include "bitstream/headers.h"
#include "bitstream/start_code.h"

namespace zuldec {

inline constexpr uint32_t slice_length_max = 0xFFFFFF;

// Slice height (block rows) of pictures of coding type t, from the header's
// stream order (see slice_height_index).
int slice_height_for_type(const sequence_header &seq, coding_type t);

// The twelve bytes FF FF FF 08, width, height and the four slice heights in
// stream order. bw must stand on a byte boundary.
void write_sequence_header(bit_writer &bw, const sequence_header &seq);

// Length field of a slice whose macroblock data takes data_bytes: the rest of
// the header plus the data. Lengths of 0xFFFF and more need the escaped form,
// which makes the header three bytes longer; escape forces that form. Values
// above slice_length_max do not fit the field.
uint64_t slice_length_for(uint64_t data_bytes, bool escape);

// Start code FF FF FF (0x40 + start_row), the length (escaped when it is
// 0xFFFF or more, or when escape is set), coding type, quantiser, quantiser-
// change flag and the seven reserved bits. Fields are cut to their widths.
// bw must stand on a byte boundary; it stands on one afterwards.
void write_slice_header(bit_writer &bw, const slice_header &h, bool escape = false,
                        uint32_t reserved = 0);

} // namespace zuldec
