#include "decode/mb_record.h"

#include "common/aligned_alloc.h"

namespace zuldec {

bool reserve_residuals(residual_arena &a, size_t mbs) {
    a.used = 0;
    const size_t blocks = 6 * mbs;
    if (blocks <= a.capacity && a.blocks) return true;
    auto *p = static_cast<int16_t *>(alloc_aligned64(blocks * 64 * sizeof(int16_t)));
    if (!p) return false;
    free_aligned64(a.blocks);
    a.blocks = p;
    a.capacity = blocks;
    return true;
}

void free_residuals(residual_arena &a) {
    free_aligned64(a.blocks);
    a = residual_arena{};
}

} // namespace zuldec
