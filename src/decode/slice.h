// Slice data: the macroblocks of one slice, in raster order.
#pragma once

#include "bitstream/bit_reader.h"
#include "bitstream/headers.h"
#include "bitstream/mb_type.h"
#include "decode/decode_status.h"
#include "decode/frame_context.h"
#include "decode/mb_context.h"

namespace zuldec {

// Decodes the slice whose start code s points at: ok, or, with nothing of it
// decoded, bad_slice_header (its header cannot be read) or missing_references
// (no reference pictures to predict from). The frame's sink hears of every
// macroblock row as it is done.
decode_status decode_slice_data(frame_context &f, slice_descriptor &s);

// Macroblock row mby of a slice whose header h is read, as decode_slice_data
// decodes it: c made for the slice's type, br where the row starts, skip and
// run_next where the skip runs stand (0 and true at the slice's start). The
// frame's sink is not told.
void decode_slice_row(mb_context &c, bit_reader &br, const slice_header &h, int mby, uint32_t &skip,
                      bool &run_next);

// One coded macroblock of a predicted, key-predicted or bidirectional slice
// from its type code on, or of an intra slice from its quantiser change on.
void decode_coded_mb(frame_context &f, bit_reader &br, coding_type slice_type, int mbx, int mby,
                     int slice_qp, bool qp_change);

// the type codes of predicted slices (any type) and of bidirectional slices
// (one vector, direct or intra)
mb_type read_p_mb_type(bit_reader &br);
mb_type read_b_mb_type(bit_reader &br);

// A coded macroblock's quantiser: the slice's, or with the slice's change flag
// one bit (0 keeps it) or two (10 adds 2, 11 subtracts 2).
inline int macroblock_qp(bit_reader &br, int slice_qp, bool qp_change) {
    int qp = slice_qp;
    if (qp_change && read_bit(br)) qp = read_bit(br) ? slice_qp - 2 : slice_qp + 2;
    // a slice quantiser at either end of the range can step outside it
    return qp < 0 ? 0 : (qp > 63 ? 63 : qp);
}

// Reference selector of the inter macroblocks of a predicted or key-predicted
// slice: the newest reference (0), or the newest key picture (-1).
constexpr int reference_selector(coding_type slice_type) {
    return slice_type == coding_type::key_predicted ? -1 : 0;
}

} // namespace zuldec
