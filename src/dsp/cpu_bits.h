// Feature bits from the raw processor identification words, apart from the
// instruction that reads them, so that any processor can be described.
#pragma once

#include <cstdint>

#include "dsp/cpu.h"

namespace zuldec {

// What the identification instruction reported; a leaf that does not exist is
// left 0 by the reader.
struct cpuid_words {
    uint32_t max_leaf = 0;     // leaf 0, EAX
    uint32_t leaf1_ecx = 0;    // leaf 1
    uint32_t leaf1_edx = 0;    // leaf 1
    uint32_t leaf7_ebx = 0;    // leaf 7, sub-leaf 0
    uint32_t max_ext_leaf = 0; // leaf 0x80000000, EAX
    uint32_t ext_edx = 0;      // leaf 0x80000001
    uint64_t xcr0 = 0;         // register state enabled by the OS (0 without OSXSAVE)
};

inline constexpr uint32_t cpuid1_edx_mmx = 1u << 23;
inline constexpr uint32_t cpuid1_edx_sse = 1u << 25;
inline constexpr uint32_t cpuid1_edx_sse2 = 1u << 26;
inline constexpr uint32_t cpuid1_ecx_osxsave = 1u << 27;
inline constexpr uint32_t cpuid1_ecx_avx = 1u << 28;
inline constexpr uint32_t cpuid7_ebx_avx2 = 1u << 5;
inline constexpr uint32_t cpuid_ext_edx_mmxext = 1u << 22; // the extended MMX instructions
inline constexpr uint64_t xcr0_sse_avx_state = 0x6;        // XMM and YMM state

constexpr unsigned features_from_cpuid(const cpuid_words &w) {
    unsigned f = 0;
    if (w.leaf1_edx & cpuid1_edx_mmx) f |= cpu_mmx;
    // The extended MMX instructions count as integer SSE; SSE itself carries them too.
    const bool ext_leaf = w.max_ext_leaf >= 0x80000001u;
    if ((ext_leaf && (w.ext_edx & cpuid_ext_edx_mmxext)) || (w.leaf1_edx & cpuid1_edx_sse))
        f |= cpu_integer_sse;
    if (w.leaf1_edx & cpuid1_edx_sse2) f |= cpu_sse2;
    const bool os_avx = (w.leaf1_ecx & cpuid1_ecx_osxsave) && (w.leaf1_ecx & cpuid1_ecx_avx) &&
                        (w.xcr0 & xcr0_sse_avx_state) == xcr0_sse_avx_state;
    if (w.max_leaf >= 7 && os_avx && (w.leaf7_ebx & cpuid7_ebx_avx2)) f |= cpu_avx2;
    return f;
}

} // namespace zuldec
