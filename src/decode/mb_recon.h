// Reconstructing macroblocks from their records: predictions from the
// references or from intra modes, residuals dequantised, transformed and added.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/padded_atomic.h"
#include "decode/mb_record.h"
#include "decode/motion.h"

namespace zuldec {

// What the macroblocks of a picture reconstruct from and into.
struct recon_context {
    const dsp_table *dsp;
    picture *cur;
    reference_planes refs[mb_references]; // by mb_reference; unset where the set has none
    const motion_vector *vectors;         // the picture's vector store (bi_blocks)
};

// The macroblocks of a row of a picture reconstructed so far, for the intra
// macroblocks of the row below, which may be reconstructed on another thread;
// the count wakes those waiting for it only when someone waits. A row's count
// and its waiters are on a cache line of their own.
struct alignas(cache_line_bytes) row_count {
    std::atomic<int32_t> done{0};
    std::atomic<int32_t> waiters{0};
    std::mutex lock; // for the waiters' sleep (atomic waits are not sound on every target)
    std::condition_variable moved;
};

// Until the count reaches need (a short spin, then asleep).
void await_count(row_count &c, int32_t need);
// The count is n now (row_end: the row's last); wakes those waiting.
void count_done(row_count &c, int32_t n, bool row_end);

// Reconstructs macroblock row mby from its records. An intra macroblock that
// reads the row above waits until rows[mby - 1] has the macroblocks it reads;
// rows[mby] counts this row's macroblocks as they are done.
void reconstruct_mb_row(const recon_context &r, const mb_record *records, int mby, row_count *rows);

} // namespace zuldec
