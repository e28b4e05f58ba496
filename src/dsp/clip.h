/*
 * Limits integers to inclusive ranges, also in constant expressions.
 */
#pragma once

#include <cstdint>

namespace zuldec {

constexpr int clip255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Expects lo <= hi; lo is tested first.
constexpr int clamp_int(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

} // namespace zuldec
