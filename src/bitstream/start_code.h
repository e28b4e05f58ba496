// Start codes and the slice length field, on raw bytes: the one place that
// knows their layout. Header-only and free of the rest of the library, so the
// command-line tool shares it.
//
// A start code is three 0xFF bytes and a code byte: 0x08 opens a sequence
// header, 0x0A ends a frame, 0x40..0x7F opens a slice whose first block row
// is the low six bits. Behind a slice start code, a 16-bit length counts the
// bytes after the start code; the value 0xFFFF escapes to a 24-bit length
// that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuldec {

inline constexpr int start_code_bytes = 4;
inline constexpr int code_sequence = 0x08;
inline constexpr int code_end = 0x0A;
inline constexpr int code_slice_first = 0x40;
inline constexpr int code_slice_last = 0x7F;
inline constexpr uint32_t slice_length_escape = 0xFFFF;

// code byte of the start code at p[0..3], or -1 when p holds none
constexpr int start_code_at(const uint8_t *p) {
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF ? p[3] : -1;
}

constexpr bool is_slice_code(int code) {
    return code >= code_slice_first && code <= code_slice_last;
}
constexpr bool is_sequence_code_at(const uint8_t *p) { return start_code_at(p) == code_sequence; }
constexpr bool is_slice_code_at(const uint8_t *p) { return is_slice_code(start_code_at(p)); }

// first block row of the slice a slice code opens
constexpr int slice_start_row(int code) { return code & 0x3F; }

// The length field at p, with avail bytes readable there: the bytes the field
// takes (2, or 5 when escaped) and the length in *length; 0 when the field
// does not fit.
constexpr int read_slice_length(const uint8_t *p, size_t avail, uint32_t *length) {
    if (avail < 2) return 0;
    const uint32_t short_length = uint32_t(p[0]) << 8 | p[1];
    if (short_length != slice_length_escape) {
        *length = short_length;
        return 2;
    }
    if (avail < 5) return 0;
    *length = uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4];
    return 5;
}

} // namespace zuldec
