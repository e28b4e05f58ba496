// Small integer helpers shared by the decoder, the primitives and the encoder.
#pragma once

#include <cstdint>

namespace zuldec {

constexpr int clip255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
constexpr int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
constexpr int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
// for differences of samples and small values (not for INT_MIN)
constexpr int abs_int(int v) { return v < 0 ? -v : v; }

} // namespace zuldec
