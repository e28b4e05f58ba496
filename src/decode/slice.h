// Slice data: the macroblocks of one slice, in raster order.
#pragma once

#include "bitstream/bit_reader.h"
#include "bitstream/mb_type.h"
#include "decode/decode_status.h"
#include "decode/frame_context.h"

namespace zuldec {

// Decodes the slice whose start code s points at: ok, or, with nothing of it
// decoded, bad_slice_header (its header cannot be read) or missing_references
// (no reference pictures to predict from). The frame's sink hears of every
// macroblock row as it is done.
decode_status decode_slice_data(frame_context &f, slice_descriptor &s);

// One coded macroblock of a predicted, key-predicted or bidirectional slice
// from its type code on, or of an intra slice from its quantiser change on.
void decode_coded_mb(frame_context &f, bit_reader &br, coding_type slice_type, int mbx, int mby,
                     int slice_qp, bool qp_change);

// the type codes of predicted slices (any type) and of bidirectional slices
// (one vector, direct or intra)
mb_type read_p_mb_type(bit_reader &br);
mb_type read_b_mb_type(bit_reader &br);

// Reference selector of the inter macroblocks of a predicted or key-predicted
// slice: the newest reference (0), or the newest key picture (-1).
constexpr int reference_selector(coding_type slice_type) {
    return slice_type == coding_type::key_predicted ? -1 : 0;
}

} // namespace zuldec
