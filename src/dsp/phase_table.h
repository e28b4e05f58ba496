// The tables of the 16 quarter-sample phase pairs of a motion-compensation
// routine, made from its template: entry 4 * y_phase + x_phase holds the
// routine of phases (x_phase, y_phase).
//
//   const phase_table<mc_put_fn> mc_put16_ref =
//       make_phase_table<mc_put_fn>([](auto x, auto y) { return put16<x.value, y.value>; });
//
// The table is made while compiling; each instruction-set file makes its own
// from its own kernels (which keep their internal linkage).
#pragma once

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace zuldec {

template <class Fn> using phase_table = std::array<Fn, 16>;

namespace phase_detail {
template <class Fn, class Pick, size_t... I>
constexpr phase_table<Fn> make(Pick pick, std::index_sequence<I...>) {
    return {pick(std::integral_constant<int, int(I & 3)>{},
                 std::integral_constant<int, int(I >> 2)>{})...};
}
} // namespace phase_detail

// pick(x, y) gives the routine of phases x and y (std::integral_constant values).
template <class Fn, class Pick> constexpr phase_table<Fn> make_phase_table(Pick pick) {
    return phase_detail::make<Fn>(pick, std::make_index_sequence<16>{});
}

} // namespace zuldec
