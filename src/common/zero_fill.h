// Clearing small scratch blocks with plain vector stores. Compilers
// turn a memset or an empty initialiser of this size into a string store
// whose start-up costs more than the whole clear, and the macroblock layer
// clears several such blocks per macroblock.
#pragma once

#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuldec {

// Bytes (a multiple of 16) at p set to zero; p needs no alignment.
template <size_t Bytes> inline void zero_fill(void *p) {
    static_assert(Bytes % 16 == 0);
#if defined(__SSE2__)
    auto *v = static_cast<__m128i *>(p);
    const __m128i z = _mm_setzero_si128();
    [&]<size_t... I>(std::index_sequence<I...>) { ((_mm_storeu_si128(v + I, z)), ...); }
    (std::make_index_sequence<Bytes / 16>{});
#else
    std::memset(p, 0, Bytes);
#endif
}

} // namespace zuldec
