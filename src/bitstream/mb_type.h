// The macroblock types that the type codes of predicted and bidirectional
// slices carry (intra slices have no type code: every macroblock is intra),
// shared by the decoder and the macroblock writer.
#pragma once

#include <cstdint>

namespace zuldec {

enum mb_type : int32_t {
    // one vector for the whole macroblock, its difference in the stream; in
    // bidirectional slices from one reference, chosen by a direction bit
    mb_one_vector = 0,
    mb_halves_16x8 = 1, // two 16x8 halves, two vectors
    mb_halves_8x16 = 2, // two 8x16 halves, two vectors
    // the predicted vector as it is, no difference; the two codes of predicted
    // slices decode alike and record nothing in the side arrays
    mb_predicted_vector_alt = 3,
    mb_predicted_vector = 5,
    mb_direct = 5, // bidirectional slices: direct mode with residuals
    mb_intra = 7,
};

// The types with two halves, and those whose vector difference is in the stream.
constexpr bool has_halves(int t) { return t == mb_halves_16x8 || t == mb_halves_8x16; }
constexpr bool has_vector_difference(int t) {
    return t == mb_one_vector || t == mb_halves_16x8 || t == mb_halves_8x16;
}

} // namespace zuldec
