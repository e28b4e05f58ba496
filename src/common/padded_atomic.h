// A counter on a cache line of its own: the thread that moves it and the
// threads that read it do not contend with the writers of its neighbours.
#pragma once

#include <atomic>
#include <cstdint>

namespace zuldec {

inline constexpr size_t cache_line_bytes = 64;

struct alignas(cache_line_bytes) padded_atomic : std::atomic<int32_t> {
    padded_atomic() : std::atomic<int32_t>(0) {}
};

} // namespace zuldec
