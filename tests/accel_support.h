// Shared by the tests that check accelerated routines against the portable ones.
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "dsp/cpu.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
// Defined only where sys/mman.h is included, so code that depends on it can use the memory mapping
// calls.
#define ZULDEC_TEST_GUARD_PAGES 1
#endif

namespace zuldec {

inline bool have_sse2() { return (detect_cpu_features() & cpu_sse2) != 0; }

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body; inside
// a helper it would leave only the helper.
#define REQUIRE_SSE2()                                                                             \
    do {                                                                                           \
        if (!::zuldec::have_sse2()) GTEST_SKIP() << "processor without SSE2";                      \
    } while (0)

using rng_t = std::mt19937;

// Both ends are included, and lo must not exceed hi.
inline int uniform(rng_t &rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}

} // namespace zuldec
