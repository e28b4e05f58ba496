#pragma once

#include "bitstream/bit_reader.h"
#include "decode/decode_status.h"
#include "decode/decoder.h"

namespace zuldec {

// ok when the slice was decoded; missing_references when it has no reference
// picture to predict from (nothing of it decoded then)
decode_status decode_slice_data(decoder &d, slice_descriptor &s);

// The slice step before the macroblocks, shared with the encoder's
// reconstruction: missing_references when a slice of this type finds no
// reference pictures to predict from, else ok and the slice's type and
// quantiser left in the decoder (last_slice_type, last_slice_qp).
decode_status start_slice(decoder &d, coding_type type, int slice_qp);
// Whether the queue holds the reference pictures a slice of this type predicts from.
bool slice_has_references(const decoder &d, coding_type type);

// One coded macroblock of a predicted, key-predicted or bidirectional slice
// from its type code on, or of an intra slice from its quantiser change on.
void decode_coded_mb(decoder &d, bit_reader &br, coding_type slice_type, int mbx, int mby,
                     int slice_qp, bool qp_change);

int read_p_mb_type(bit_reader &br); // 0, 1, 2, 3, 5 or 7
int read_b_mb_type(bit_reader &br); // 0, 5 or 7

// Reference selector of the inter macroblocks of a predicted or key-predicted
// slice: the newest reference (0), or the newest key picture (-1).
constexpr int reference_selector(coding_type slice_type) {
    return slice_type == coding_type::key_predicted ? -1 : 0;
}

} // namespace zuldec
