// The bytes of a sequence header, for tests that build streams by hand.
#pragma once

#include <cstdint>
#include <vector>

namespace zuldec {

// FF FF FF 08, width and height (16 bits each, big-endian), the four slice heights.
inline std::vector<uint8_t> sequence_header_bytes(int w, int h, const uint8_t (&sh)[4]) {
    return {0xFF,  0xFF,  0xFF,  0x08, uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 8), uint8_t(h),
            sh[0], sh[1], sh[2], sh[3]};
}

inline std::vector<uint8_t> sequence_header_bytes(int w, int h, int sh = 2) {
    const uint8_t heights[4] = {uint8_t(sh), uint8_t(sh), uint8_t(sh), uint8_t(sh)};
    return sequence_header_bytes(w, h, heights);
}

} // namespace zuldec
