// Reconstructing macroblocks from their records: predictions from the
// references or from intra modes, residuals dequantised, transformed and added.
#pragma once

#include <atomic>
#include <cstdint>

#include "decode/mb_record.h"
#include "decode/motion.h"

namespace zuldec {

// What the macroblocks of a picture reconstruct from and into.
struct recon_context {
    const dsp_table *dsp;
    picture *cur;
    reference_planes refs[mb_references]; // by mb_reference; unset where the set has none
};

// Reconstructs macroblock row mby from its records. above (null for the first
// row of a slice... or for rows whose row above is final) counts the
// macroblocks of row mby - 1 already reconstructed: an intra macroblock that
// reads the row above waits until it has the ones it reads. done counts this
// row's macroblocks as they are reconstructed.
void reconstruct_mb_row(const recon_context &r, const mb_record *records, int mby,
                        const std::atomic<int32_t> *above, std::atomic<int32_t> &done);

} // namespace zuldec
