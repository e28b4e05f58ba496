// Processor features and the choice of primitives.
#include "dsp/cpu.h"

#include <atomic>

#include "deblock/deblock.h"
#include "dsp/cpu_bits.h"
#include "dsp/idct.h"
#include "dsp/intra_pred.h"
#include "dsp/qpel.h"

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

dsp_table build_dsp_table(const dsp_choice &choice) {
    // Only SSE2 routines exist besides the portable ones: a choice of MMX-register
    // code gets the reference routine (the transform its 16-bit model), and
    // without MMX code there is no state to reset.
    dsp_table t{};
    for (int i = 0; i < 16; ++i) {
        t.qpel8_add[i] = qpel8_add_ref[i];
        t.qpel8_pred16[i] = qpel8_pred16_ref[i];
    }
    t.mc_block_add = mc_block_add_ref;
    t.avg_pred16_add8 = avg_pred16_add8_ref;
    t.clear_mmx_state = clear_mmx_state_none;
    for (int i = 0; i < 16; ++i) {
        t.mc_put16[i] = mc_put16_ref[i];
        t.mc_put8[i] = mc_put8_ref[i];
        t.mc_put8x2[i] = mc_put8x2_ref[i];
        t.mc_avg16[i] = mc_avg16_ref[i];
        t.mc_avg8[i] = mc_avg8_ref[i];
        t.mc_avg8x2[i] = mc_avg8x2_ref[i];
    }
    t.avg16 = avg16_ref;
    t.avg8 = avg8_ref;
    t.add_residual8 = add_residual8_ref;
#if defined(ZULDEC_HAVE_SSE2)
    // SSE2 interpolation and averaging where chosen; mc_block_add stays the
    // reference dispatcher and the SSE2 set leaves no state to reset.
    for (int i = 0; i < 16; ++i) {
        if (choice.qpel8_add[i] == dsp_impl::sse2) t.qpel8_add[i] = qpel8_add_sse2[i];
        if (choice.qpel8_pred16[i] == dsp_impl::sse2) t.qpel8_pred16[i] = qpel8_pred16_sse2[i];
    }
    if (choice.avg_pred16_add8 == dsp_impl::sse2) t.avg_pred16_add8 = avg_pred16_add8_sse2;
    // The whole-block forms follow the 8x8 interpolation and averaging.
    if (choice.qpel8_add[0] == dsp_impl::sse2) {
        for (int i = 0; i < 16; ++i) {
            t.mc_put8[i] = mc_put8_sse2[i];
            t.mc_put8x2[i] = mc_put8x2_sse2[i];
            t.mc_avg8[i] = mc_avg8_sse2[i];
            t.mc_avg8x2[i] = mc_avg8x2_sse2[i];
        }
        t.add_residual8 = add_residual8_sse2;
    }
    if (choice.mc_put16 == dsp_impl::sse2 || choice.mc_put16 == dsp_impl::avx2)
        for (int i = 0; i < 16; ++i) {
            t.mc_put16[i] = mc_put16_sse2[i];
            t.mc_avg16[i] = mc_avg16_sse2[i];
        }
    // The whole-sample averages follow the averaging entry, also where AVX2 is not built.
    if (choice.avg_pred16_add8 == dsp_impl::sse2) {
        t.avg16 = avg16_sse2;
        t.avg8 = avg8_sse2;
    }
#endif
#if defined(ZULDEC_HAVE_AVX2)
    if (choice.mc_put16 == dsp_impl::avx2)
        for (int i = 0; i < 16; ++i) {
            t.mc_put16[i] = mc_put16_avx2[i];
            t.mc_put8[i] = mc_put8_avx2[i];
            t.mc_put8x2[i] = mc_put8x2_avx2[i];
            t.mc_avg16[i] = mc_avg16_avx2[i];
            t.mc_avg8[i] = mc_avg8_avx2[i];
            t.mc_avg8x2[i] = mc_avg8x2_avx2[i];
        }
#endif
    // Intra prediction and residual addition: SSE2 routines where chosen; the
    // MMX-register choices keep the reference routines.
    t.intra_pred8_luma = intra_pred8_luma_ref;
    t.intra_pred8_chroma = intra_pred8_chroma_ref;
    t.add_pred16_clip = add_pred16_clip_ref;
#if defined(ZULDEC_HAVE_SSE2)
    if (choice.intra_pred8_luma == dsp_impl::sse2) t.intra_pred8_luma = intra_pred8_luma_sse2;
    if (choice.intra_pred8_chroma == dsp_impl::sse2) t.intra_pred8_chroma = intra_pred8_chroma_sse2;
    if (choice.add_pred16_clip == dsp_impl::sse2) t.add_pred16_clip = add_pred16_clip_sse2;
#endif
    // The whole intra macroblock follows the 8x8 luma predictor, in its AVX2 build
    // where the processor has AVX2 (as the deblocking filter says).
    // The chroma one follows the 8x8 chroma predictor the same way.
    t.intra_luma_mb = intra_luma_mb_ref;
    t.intra_chroma_mb = intra_chroma_mb_ref;
#if defined(ZULDEC_HAVE_SSE2)
    if (choice.intra_pred8_luma == dsp_impl::sse2) t.intra_luma_mb = intra_luma_mb_sse2;
    if (choice.intra_pred8_chroma == dsp_impl::sse2) t.intra_chroma_mb = intra_chroma_mb_sse2;
#endif
#if defined(ZULDEC_HAVE_AVX2)
    if (choice.intra_pred8_luma == dsp_impl::sse2 && choice.deblock == dsp_impl::avx2)
        t.intra_luma_mb = intra_luma_mb_avx2;
    if (choice.intra_pred8_chroma == dsp_impl::sse2 && choice.deblock == dsp_impl::avx2)
        t.intra_chroma_mb = intra_chroma_mb_avx2;
#endif
    // Transform: the integer-SSE choice (and SSE2 where it is not compiled)
    // takes the portable model of the 16-bit lanes.
    switch (choice.dequant_idct8x8) {
    case dsp_impl::integer_sse:
        t.dequant_idct8x8 = dequant_idct8x8_16bit;
        break;
    case dsp_impl::sse2:
#if defined(ZULDEC_HAVE_SSE2)
        t.dequant_idct8x8 = dequant_idct8x8_sse2;
#else
        t.dequant_idct8x8 = dequant_idct8x8_16bit;
#endif
        break;
    default:
        t.dequant_idct8x8 = dequant_idct8x8_ref;
        break;
    }
    // Deblocking: the SSE2 and AVX2 filters fall back on the one below them where their code
    // is not built.
    t.deblock = choice.deblock == dsp_impl::avx2   ? deblock_avx2
                : choice.deblock == dsp_impl::sse2 ? deblock_sse2
                                                   : deblock_ref;
    t.transform = t.dequant_idct8x8 == dequant_idct8x8_ref ? transform_form::full_width
                                                           : transform_form::lanes16;
    return t;
}

unsigned set_cpu_mask(unsigned mask) { return g_cpu_mask.exchange(mask); }

unsigned cpu_mask() { return g_cpu_mask.load(); }

} // namespace zuldec
