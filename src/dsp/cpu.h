// Processor features and the choice of primitives.
#pragma once

#include <cstdint>

#include "dsp/dsp_table.h"

namespace zuldec {

// Feature bits, as the public cpu mask uses them.
enum cpu_feature : unsigned {
    cpu_mmx = 1,
    cpu_integer_sse = 2,
    cpu_sse2 = 4,
    cpu_avx2 = 8,
};

unsigned detect_cpu_features();

// Which routine family fills an entry.
enum class dsp_impl : uint8_t { reference, empty, mmx, integer_sse, emms, sse2, avx2 };

struct dsp_choice {
    dsp_impl qpel8_add[16];
    dsp_impl qpel8_pred16[16];
    dsp_impl mc_block_add;
    dsp_impl avg_pred16_add8;
    dsp_impl clear_mmx_state;
    dsp_impl intra_pred8_luma;
    dsp_impl intra_pred8_chroma;
    dsp_impl add_pred16_clip;
    dsp_impl dequant_idct8x8;
    dsp_impl mc_put16; // the whole-macroblock predictions
    dsp_impl deblock;  // the vetoes do not apply
};

// Which routine family the format's selection puts in each entry: a pure
// function of the feature bits and the two vetoes.
dsp_choice select_dsp_primitives(unsigned features, int mmx_disabled, int sse2_disabled);
// The table of a decoder: every module fills its entries from the feature bits
// (the vetoes apply to the intra and transform entries, as in the selection).
// Families without code of their own (MMX, integer SSE) keep the portable
// routines, the transform its 16-bit model; the table holds the selection's
// choice wherever code exists for it.
dsp_table build_dsp_table(unsigned features, int mmx_disabled = 0, int sse2_disabled = 0);

// The process-wide mask of zuldec_set_cpu_mask.
unsigned set_cpu_mask(unsigned mask);
unsigned cpu_mask();

} // namespace zuldec
