// Thresholds of the deblocking filter, indexed by quantiser 0..63.
#pragma once

#include <array>
#include <cstdint>

namespace zuldec {

inline constexpr int deblock_qp_count = 64;

// Largest step across the edge that is still treated as a blocking artefact.
inline constexpr std::array<uint8_t, deblock_qp_count> deblock_alpha = {
    0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  2,  2,  2,  3,  3,  4,  4,  5,  5,  6,  7,
    8,  9,  10, 11, 12, 13, 15, 16, 18, 20, 22, 24, 26, 28, 30, 33, 33, 35, 35, 36, 37, 37,
    39, 39, 42, 44, 46, 48, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
};

// Largest step between neighbours on one side of the edge.
inline constexpr std::array<uint8_t, deblock_qp_count> deblock_beta = {
    0,  0,  0,  0,  0,  0,  1,  1,  1,  1,  1,  1,  1,  2,  2,  2,  2,  2,  3,  3,  3,  3,
    4,  4,  4,  4,  5,  5,  5,  5,  6,  6,  6,  7,  7,  7,  8,  8,  8,  9,  9,  10, 10, 11,
    11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 23, 24, 24, 25, 25, 26, 27,
};

// Clamp of the correction applied by the strength-1 rule.
inline constexpr std::array<uint8_t, deblock_qp_count> deblock_tc = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0..15
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,       // 16..29
    2, 2, 2, 2, 2, 2, 2, 2,                         // 30..37
    3, 3, 3, 3, 3, 3, 3,                            // 38..44
    4, 4, 4,                                        // 45..47
    5, 5, 5,                                        // 48..50
    6, 6, 6,                                        // 51..53
    7, 7, 7, 7,                                     // 54..57
    8, 8, 8,                                        // 58..60
    9, 9, 9,                                        // 61..63
};

// Quantiser used for the chroma thresholds: the luma quantiser up to 41, then compressed.
inline constexpr std::array<uint8_t, deblock_qp_count> deblock_chroma_qp = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 42,
    43, 43, 44, 44, 45, 45, 46, 46, 47, 47, 48, 48, 48, 49, 49, 49, 50, 50, 50, 51,
};

namespace deblock_table_checks {

constexpr bool non_decreasing(const std::array<uint8_t, deblock_qp_count> &t) {
    for (int i = 1; i < deblock_qp_count; ++i)
        if (t[i] < t[i - 1]) return false;
    return true;
}

constexpr bool chroma_qp_in_range() {
    for (int i = 0; i < deblock_qp_count; ++i)
        if (deblock_chroma_qp[i] > i) return false;
    return true;
}

static_assert(non_decreasing(deblock_alpha) && non_decreasing(deblock_beta) &&
              non_decreasing(deblock_tc) && non_decreasing(deblock_chroma_qp));
static_assert(chroma_qp_in_range());
// A short initialiser list would silently fill the tail with zeros.
static_assert(deblock_alpha[63] == 64 && deblock_beta[63] == 27 && deblock_tc[63] == 9 &&
              deblock_chroma_qp[63] == 51);

} // namespace deblock_table_checks

} // namespace zuldec
