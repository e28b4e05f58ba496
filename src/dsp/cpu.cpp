// Processor features and the choice of primitives.
#include "dsp/cpu.h"

#include <atomic>

#include "dsp/cpu_bits.h"

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#include <cpuid.h>
#define ZULDEC_HAVE_CPUID 1
#endif

namespace zuldec {

namespace {

#if defined(ZULDEC_HAVE_CPUID)
uint64_t read_xcr0() {
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Runs the identification instruction afresh on every call.
cpuid_words read_cpuid_words() {
    cpuid_words w;
    unsigned a = 0;
    unsigned b = 0;
    unsigned c = 0;
    unsigned d = 0;
    w.max_leaf = __get_cpuid_max(0, nullptr);
    if (w.max_leaf >= 1 && __get_cpuid(1, &a, &b, &c, &d)) {
        w.leaf1_ecx = c;
        w.leaf1_edx = d;
    }
    if (w.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        w.leaf7_ebx = b;
    }
    w.max_ext_leaf = __get_cpuid_max(0x80000000u, nullptr);
    if (w.max_ext_leaf >= 0x80000001u && __get_cpuid(0x80000001u, &a, &b, &c, &d)) w.ext_edx = d;
    if (w.leaf1_ecx & cpuid1_ecx_osxsave) w.xcr0 = read_xcr0();
    return w;
}
#endif

std::atomic<unsigned> g_cpu_mask{~0u};

} // namespace

unsigned detect_cpu_features() {
#if defined(__EMSCRIPTEN__)
    // WebAssembly: a module built with SIMD128 runs only where the engine has it (the loader
    // picks it by feature detection), and there the SSE2 routines are the vector set.
#if defined(ZULDEC_HAVE_SSE2)
    return cpu_mmx | cpu_integer_sse | cpu_sse2;
#else
    return 0;
#endif
#elif defined(ZULDEC_HAVE_CPUID)
    return features_from_cpuid(read_cpuid_words());
#else
    return 0;
#endif
}

dsp_choice select_dsp_primitives(unsigned features, int mmx_disabled, int sse2_disabled) {
    const bool mmx = (features & cpu_mmx) != 0;
    const bool integer_sse = (features & cpu_integer_sse) != 0;
    const bool sse2 = (features & cpu_sse2) != 0;
    const bool avx2 = sse2 && (features & cpu_avx2) != 0;
    constexpr int qpel8_pred16_x2y2 = 4 * 2 + 2;

    dsp_choice c{};

    // Motion compensation: the vetoes do not apply here. mc_block_add only
    // dispatches to the other entries, so it stays the reference routine.
    for (dsp_impl &e : c.qpel8_add) e = dsp_impl::reference;
    for (dsp_impl &e : c.qpel8_pred16) e = dsp_impl::reference;
    c.mc_block_add = dsp_impl::reference;
    c.avg_pred16_add8 = dsp_impl::reference;
    c.clear_mmx_state = dsp_impl::empty;
    if (sse2) {
        for (dsp_impl &e : c.qpel8_add) e = dsp_impl::sse2;
        for (dsp_impl &e : c.qpel8_pred16) e = dsp_impl::sse2;
        c.avg_pred16_add8 = dsp_impl::sse2;
    } else if (integer_sse) {
        for (dsp_impl &e : c.qpel8_add) e = dsp_impl::integer_sse;
        for (int i = 0; i < 16; ++i)
            if (i != qpel8_pred16_x2y2) c.qpel8_pred16[i] = dsp_impl::integer_sse;
        c.avg_pred16_add8 = dsp_impl::integer_sse;
        c.clear_mmx_state = dsp_impl::emms;
    }

    c.mc_put16 = avx2 ? dsp_impl::avx2 : sse2 ? dsp_impl::sse2 : dsp_impl::reference;
    c.deblock = avx2 ? dsp_impl::avx2 : sse2 ? dsp_impl::sse2 : dsp_impl::reference;

    // Intra prediction and residual addition.
    c.intra_pred8_luma = dsp_impl::reference;
    c.intra_pred8_chroma = dsp_impl::reference;
    c.add_pred16_clip = dsp_impl::reference;
    if (mmx && mmx_disabled == 0) {
        c.add_pred16_clip = dsp_impl::mmx;
        if (integer_sse) c.intra_pred8_luma = dsp_impl::integer_sse;
    }
    if (sse2 && sse2_disabled == 0) {
        c.intra_pred8_luma = dsp_impl::sse2;
        c.intra_pred8_chroma = dsp_impl::sse2;
        c.add_pred16_clip = dsp_impl::sse2;
    }

    // Transform.
    c.dequant_idct8x8 = dsp_impl::reference;
    if (mmx && integer_sse && mmx_disabled == 0) c.dequant_idct8x8 = dsp_impl::integer_sse;
    if (sse2 && sse2_disabled == 0) c.dequant_idct8x8 = dsp_impl::sse2;

    return c;
}

dsp_table build_dsp_table(unsigned features, int mmx_disabled, int sse2_disabled) {
    // the vetoes reach the intra and transform groups only, as in the selection
    const unsigned vetoed = (mmx_disabled ? unsigned(cpu_mmx | cpu_integer_sse) : 0u) |
                            (sse2_disabled ? unsigned(cpu_sse2 | cpu_avx2) : 0u);
    // AVX2 routines are picked only beside SSE2 ones
    if (!(features & cpu_sse2)) features &= ~unsigned(cpu_avx2);
    dsp_table t{};
    fill_mc_entries(t, features);
    fill_intra_entries(t, features & ~vetoed);
    fill_transform_entries(t, features & ~vetoed);
    fill_deblock_entries(t, features);
    return t;
}

unsigned set_cpu_mask(unsigned mask) { return g_cpu_mask.exchange(mask); }

unsigned cpu_mask() { return g_cpu_mask.load(); }

} // namespace zuldec
