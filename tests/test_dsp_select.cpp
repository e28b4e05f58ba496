/*
 * Follows processor identification words to a filled table of routine pointers, without needing
 * the processors described. Constant cpuid_words values become feature bits in
 * features_from_cpuid; select_dsp_primitives turns those bits and two veto flags into choices, and
 * build_dsp_table turns the same input into pointers. The two DspSelect tests both walk
 * selection_cases, so a row added there is checked as a choice and as a pointer. Further tests
 * compare real detection with the compiler's builtins and exercise the shared feature mask.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "dsp/cpu.h"
#include "dsp/cpu_bits.h"
#include "dsp/idct.h"
#include "dsp/intra_pred.h"
#include "dsp/qpel.h"

namespace zuldec {
namespace {

using impl = dsp_impl;
// Index 10 of the 16-entry phase arrays: vertical phase times four plus horizontal phase, both 2.
// The integer SSE row expects a different choice for this one qpel8_pred16 entry, so it needs a
// name.
constexpr int x2y2 = 4 * 2 + 2;

// Processors described by their identification words.
constexpr cpuid_words proc_none{};
constexpr cpuid_words proc_mmx_only{.max_leaf = 1, .leaf1_edx = cpuid1_edx_mmx};
// extended MMX from the extended leaf, leaf 1 without SSE
constexpr cpuid_words proc_ext_mmx{.max_leaf = 1,
                                   .leaf1_edx = cpuid1_edx_mmx,
                                   .max_ext_leaf = 0x80000001u,
                                   .ext_edx = cpuid_ext_edx_mmxext};
constexpr cpuid_words proc_sse{.max_leaf = 1, .leaf1_edx = cpuid1_edx_mmx | cpuid1_edx_sse};
constexpr cpuid_words proc_sse2{.max_leaf = 1,
                                .leaf1_edx = cpuid1_edx_mmx | cpuid1_edx_sse | cpuid1_edx_sse2};
// Neither MMX nor SSE is reported here, yet the full SSE2 row is still expected.
constexpr cpuid_words proc_sse2_alone{.max_leaf = 1, .leaf1_edx = cpuid1_edx_sse2};
constexpr cpuid_words proc_integer_sse_alone{
    .max_leaf = 1, .max_ext_leaf = 0x80000001u, .ext_edx = cpuid_ext_edx_mmxext};

TEST(CpuFeatures, FromIdentificationWords) {
    struct features_case {
        const char *what;
        cpuid_words words;
        unsigned expected;
    };
    cpuid_words ext_without_leaf = proc_ext_mmx;
    ext_without_leaf.max_ext_leaf = 0x80000000u; // bit 22 present but the leaf is not
    // XCR0 bits 1 and 2 stand for the SSE and AVX register state. The value 0x7 has both, so AVX2
    // is expected; 0x3 below lacks bit 2, and the same processor must then come out at the SSE2
    // level.
    cpuid_words avx2 = proc_sse2;
    avx2.max_leaf = 7;
    avx2.leaf1_ecx = cpuid1_ecx_osxsave | cpuid1_ecx_avx;
    avx2.leaf7_ebx = cpuid7_ebx_avx2;
    avx2.xcr0 = 0x7;
    cpuid_words avx2_no_os = avx2;
    avx2_no_os.xcr0 = 0x3; // the OS does not save the upper halves
    const features_case cases[] = {
        {"none", proc_none, 0},
        {"mmx only", proc_mmx_only, cpu_mmx},
        {"extended mmx bit alone", proc_ext_mmx, cpu_mmx | cpu_integer_sse},
        {"extended mmx bit beyond the highest leaf", ext_without_leaf, cpu_mmx},
        {"sse without sse2", proc_sse, cpu_mmx | cpu_integer_sse},
        {"sse2", proc_sse2, cpu_mmx | cpu_integer_sse | cpu_sse2},
        {"avx2", avx2, cpu_mmx | cpu_integer_sse | cpu_sse2 | cpu_avx2},
        {"avx2 without os support", avx2_no_os, cpu_mmx | cpu_integer_sse | cpu_sse2},
    };
    for (const features_case &c : cases)
        EXPECT_EQ(features_from_cpuid(c.words), c.expected) << c.what;
}

#if defined(__i386__) || defined(__x86_64__)
TEST(CpuFeatures, DetectionMatchesTheCompilersView) {
    const unsigned f = detect_cpu_features();
    EXPECT_EQ((f & cpu_mmx) != 0, __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ((f & cpu_sse2) != 0, __builtin_cpu_supports("sse2") != 0);
    // Checked in one direction only: integer SSE can also come from the extended leaf on a
    // processor without SSE, as proc_ext_mmx shows, so the converse need not hold.
    if (__builtin_cpu_supports("sse")) {
        EXPECT_NE(f & cpu_integer_sse, 0u);
    }
    EXPECT_EQ((f & cpu_avx2) != 0, __builtin_cpu_supports("avx2") != 0);
}
#else
TEST(CpuFeatures, NoFeaturesOffX86) { EXPECT_EQ(detect_cpu_features(), 0u); }
#endif

// Expected choice in the shape of the assignment table.
struct expected_choice {
    // One value stands for all sixteen phase pairs; expect_choice compares it with each element.
    impl qpel8_add;
    impl qpel8_pred16; // all but x2y2
    impl pred16_x2y2;
    impl avg_pred16_add8;
    // Expected to be emms only where motion compensation takes the integer SSE choice, and empty
    // in the other rows.
    impl clear_mmx_state;
    impl add_pred16_clip;
    impl intra_pred8_luma;
    impl intra_pred8_chroma;
    impl dequant_idct8x8;
};

constexpr expected_choice all_reference{impl::reference, impl::reference, impl::reference,
                                        impl::reference, impl::empty,     impl::reference,
                                        impl::reference, impl::reference, impl::reference};
// With MMX alone, add_pred16_clip is the one group that leaves the reference.
constexpr expected_choice mmx_row{impl::reference, impl::reference, impl::reference,
                                  impl::reference, impl::empty,     impl::mmx,
                                  impl::reference, impl::reference, impl::reference};
constexpr expected_choice integer_sse_row{impl::integer_sse, impl::integer_sse, impl::reference,
                                          impl::integer_sse, impl::emms,        impl::mmx,
                                          impl::integer_sse, impl::reference,   impl::integer_sse};
constexpr expected_choice sse2_row{impl::sse2, impl::sse2, impl::sse2, impl::sse2, impl::empty,
                                   impl::sse2, impl::sse2, impl::sse2, impl::sse2};

// EXPECT rather than ASSERT, so that one wrong group does not hide the others. mc_block_add is the
// reference in every case and therefore has no field in expected_choice.
void expect_choice(const dsp_choice &c, const expected_choice &e) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(c.qpel8_add[i], e.qpel8_add) << "qpel8_add " << i;
        EXPECT_EQ(c.qpel8_pred16[i], i == x2y2 ? e.pred16_x2y2 : e.qpel8_pred16)
            << "qpel8_pred16 " << i;
    }
    EXPECT_EQ(c.mc_block_add, impl::reference);
    EXPECT_EQ(c.avg_pred16_add8, e.avg_pred16_add8);
    EXPECT_EQ(c.clear_mmx_state, e.clear_mmx_state);
    EXPECT_EQ(c.add_pred16_clip, e.add_pred16_clip);
    EXPECT_EQ(c.intra_pred8_luma, e.intra_pred8_luma);
    EXPECT_EQ(c.intra_pred8_chroma, e.intra_pred8_chroma);
    EXPECT_EQ(c.dequant_idct8x8, e.dequant_idct8x8);
}

struct selection_case {
    const char *what;
    cpuid_words cpu;
    int mmx_disabled;
    int sse2_disabled;
    expected_choice expected;
};

// motion compensation as with sse2 / integer sse, everything else from the other row
constexpr expected_choice with_mc_of(const expected_choice &mc, const expected_choice &rest) {
    // clear_mmx_state goes with the motion-compensation half. SSE with MMX vetoed thus still
    // expects emms, although its add_pred16_clip, intra and transform choices are all back at the
    // reference.
    return {mc.qpel8_add,          mc.qpel8_pred16,         mc.pred16_x2y2,
            mc.avg_pred16_add8,    mc.clear_mmx_state,      rest.add_pred16_clip,
            rest.intra_pred8_luma, rest.intra_pred8_chroma, rest.dequant_idct8x8};
}

// The fields are the case name, the processor, the MMX veto, the SSE2 veto and the expected row.
// For example, SSE2 with SSE2 vetoed keeps the SSE2 motion compensation, while the other groups
// drop to the integer SSE row: add_pred16_clip to mmx, luma prediction and the transform to
// integer_sse, chroma prediction to the reference.
const selection_case selection_cases[] = {
    {"none", proc_none, 0, 0, all_reference},
    {"mmx only", proc_mmx_only, 0, 0, mmx_row},
    {"integer sse from the extended leaf", proc_ext_mmx, 0, 0, integer_sse_row},
    {"sse without sse2", proc_sse, 0, 0, integer_sse_row},
    {"sse2", proc_sse2, 0, 0, sse2_row},
    {"sse2 whatever the other bits say", proc_sse2_alone, 0, 0, sse2_row},
    // the intra and transform routines on the MMX registers need MMX as well
    {"integer sse without mmx", proc_integer_sse_alone, 0, 0,
     with_mc_of(integer_sse_row, all_reference)},
    // vetoes never reach the motion-compensation groups
    {"mmx only, mmx vetoed", proc_mmx_only, 1, 0, all_reference},
    {"sse, mmx vetoed", proc_sse, 1, 0, with_mc_of(integer_sse_row, all_reference)},
    {"sse, sse2 vetoed", proc_sse, 0, 1, integer_sse_row},
    {"sse2, mmx vetoed", proc_sse2, 1, 0, sse2_row},
    {"sse2, sse2 vetoed", proc_sse2, 0, 1, with_mc_of(sse2_row, integer_sse_row)},
    {"sse2, both vetoed", proc_sse2, 1, 1, with_mc_of(sse2_row, all_reference)},
};

TEST(DspSelect, AssignmentPerProcessorAndVeto) {
    for (const selection_case &c : selection_cases) {
        SCOPED_TRACE(c.what);
        // The features come from the described words and not from the running processor, so each
        // case gives the same result on every machine.
        const unsigned features = features_from_cpuid(c.cpu);
        expect_choice(select_dsp_primitives(features, c.mmx_disabled, c.sse2_disabled), c.expected);
    }
}

// The SSE2 routine where it is compiled, otherwise the stand-in (a macro: where the SSE2
// routines are not built their names do not exist).
#if defined(ZULDEC_HAVE_SSE2)
#define SSE2_OR(fallback, sse2) (sse2)
#else
#define SSE2_OR(fallback, sse2) (fallback)
#endif

// integer SSE: the 16-bit model; SSE2: its SSE2 routine (the model where not compiled).
dequant_idct8x8_fn expected_transform(impl choice) {
    if (choice == impl::integer_sse) return dequant_idct8x8_16bit;
#if defined(ZULDEC_HAVE_SSE2)
    if (choice == impl::sse2) return dequant_idct8x8_sse2;
#else
    if (choice == impl::sse2) return dequant_idct8x8_16bit;
#endif
    return dequant_idct8x8_ref;
}

// The table each module fills from the feature bits holds what the selection
// chooses, wherever code exists for the choice.
TEST(DspSelect, TableHoldsTheChosenRoutines) {
    for (const selection_case &s : selection_cases) {
        SCOPED_TRACE(s.what);
        const dsp_table t =
            build_dsp_table(features_from_cpuid(s.cpu), s.mmx_disabled, s.sse2_disabled);
        EXPECT_EQ(t.dequant_idct8x8, expected_transform(s.expected.dequant_idct8x8));
        // Only an sse2 choice changes this pointer. An integer_sse choice is expected to leave the
        // portable routine in place, unlike the transform above, where it selects the 16-bit
        // model.
        EXPECT_EQ(t.intra_pred8_luma, s.expected.intra_pred8_luma == impl::sse2
                                          ? SSE2_OR(intra_pred8_luma_ref, intra_pred8_luma_sse2)
                                          : &intra_pred8_luma_ref);
        EXPECT_EQ(t.intra_pred8_chroma,
                  s.expected.intra_pred8_chroma == impl::sse2
                      ? SSE2_OR(intra_pred8_chroma_ref, intra_pred8_chroma_sse2)
                      : &intra_pred8_chroma_ref);
        // The mmx choice also maps to the portable routine here.
        EXPECT_EQ(t.add_pred16_clip, s.expected.add_pred16_clip == impl::sse2
                                         ? SSE2_OR(add_pred16_clip_ref, add_pred16_clip_sse2)
                                         : &add_pred16_clip_ref);
        // motion compensation: SSE2 routines where chosen, the integer-SSE choice
        // keeps the portable ones, mc_block_add is always the reference dispatcher
        const bool mc_sse2 = s.expected.qpel8_add == impl::sse2;
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(t.qpel8_add[i],
                      mc_sse2 ? SSE2_OR(qpel8_add_ref[i], qpel8_add_sse2[i]) : qpel8_add_ref[i]);
            EXPECT_EQ(t.qpel8_pred16[i], mc_sse2
                                             ? SSE2_OR(qpel8_pred16_ref[i], qpel8_pred16_sse2[i])
                                             : qpel8_pred16_ref[i]);
        }
        // the byte averages come with the SSE2 level, in a build without AVX2 too
        EXPECT_EQ(t.avg16, mc_sse2 ? SSE2_OR(avg16_ref, avg16_sse2) : &avg16_ref);
        EXPECT_EQ(t.avg8, mc_sse2 ? SSE2_OR(avg8_ref, avg8_sse2) : &avg8_ref);
        EXPECT_EQ(t.mc_block_add, &mc_block_add_ref);
        EXPECT_EQ(t.avg_pred16_add8, s.expected.avg_pred16_add8 == impl::sse2
                                         ? SSE2_OR(avg_pred16_add8_ref, avg_pred16_add8_sse2)
                                         : &avg_pred16_add8_ref);
        // Expected even in the cases whose choice is emms: the table keeps the portable motion
        // compensation for integer SSE, as checked above.
        EXPECT_EQ(t.clear_mmx_state, &clear_mmx_state_none);
    }
}

// The mask is state that outlives this test. The first line needs it untouched by whatever ran
// earlier in the process, and the second set_cpu_mask call both checks the returned value and
// restores all ones for later tests.
TEST(CpuMask, DefaultsToAllAndSetReturnsPrevious) {
    EXPECT_EQ(cpu_mask(), ~0u);
    EXPECT_EQ(set_cpu_mask(cpu_mmx), ~0u);
    EXPECT_EQ(cpu_mask(), unsigned{cpu_mmx});
    EXPECT_EQ(set_cpu_mask(~0u), unsigned{cpu_mmx});
    EXPECT_EQ(cpu_mask(), ~0u);
}

} // namespace
} // namespace zuldec
