// The four coding types of a picture (and of its slices), as the two-bit
// field of the slice header gives them.
#pragma once

#include <cstdint>

namespace zuldec {

enum class coding_type : int32_t {
    intra = 0,         // no prediction
    predicted = 1,     // from the newest reference
    bidirectional = 2, // from the two newest references; never a reference itself
    key_predicted = 3, // from the newest key picture
};

// Key pictures (intra and key-predicted) are the ones a key-predicted picture
// predicts from; a new one retires the previous one.
constexpr bool is_key_type(coding_type t) {
    return t == coding_type::intra || t == coding_type::key_predicted;
}

// the header's two-bit field
constexpr coding_type coding_type_from_bits(uint32_t bits) { return coding_type(bits & 3u); }

} // namespace zuldec
