// The routine levels of this build: the portable routines and each
// instruction-set level that has routines of its own here, in rising order,
// with the processor features (ZULDEC_CPU_* bits) a decoder needs to pick it.
// The table-walking tests compare every level with the portable one, the
// benchmarks and the tool's bench run each; a new level is one more line here
// (and one more rung in each module's fill, dsp_table.h). Header-only and free
// of the rest of the library, so the tool shares it.
#pragma once

#include "zuldec.h"

namespace zuldec {

struct cpu_level {
    const char *name;
    unsigned features;
};

inline constexpr unsigned sse2_level_features =
    ZULDEC_CPU_MMX | ZULDEC_CPU_INTEGER_SSE | ZULDEC_CPU_SSE2;

inline constexpr cpu_level cpu_levels[] = {
    {"ref", 0},
#if defined(ZULDEC_HAVE_SSE2)
    {"sse2", sse2_level_features},
#endif
#if defined(ZULDEC_HAVE_AVX2)
    {"avx2", sse2_level_features | ZULDEC_CPU_AVX2},
#endif
};

// Whether a processor with these features (ZULDEC_CPU_* bits) runs the level.
constexpr bool level_runs_on(const cpu_level &l, unsigned features) {
    return (features & l.features) == l.features;
}

} // namespace zuldec
