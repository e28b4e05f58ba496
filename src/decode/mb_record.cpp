/*
 * Grows a picture's residual and vector buffers when too small, otherwise reusing them, and
 * releases both together.
 */
#include "decode/mb_record.h"

#include "common/aligned_alloc.h"

namespace zuldec {

bool reserve_residuals(residual_arena &a, size_t mbs) {
    a.used = 0;
    a.vectors_used = 0;
    // Six blocks and four forward/backward vector pairs per macroblock: 99 macroblocks need 594
    // blocks and 792 vectors.
    const size_t blocks = 6 * mbs, vectors = 8 * mbs;
    if (blocks > a.capacity || !a.blocks) {
        auto *p = static_cast<int16_t *>(alloc_aligned64(blocks * 64 * sizeof(int16_t)));
        if (!p) return false;
        // Freed only once its replacement exists, so failure leaves pointer and capacity matching;
        // old levels are not copied.
        free_aligned64(a.blocks);
        a.blocks = p;
        a.capacity = blocks;
    }
    if (vectors > a.vector_capacity || !a.vectors) {
        auto *v = static_cast<motion_vector *>(alloc_aligned64(vectors * sizeof(motion_vector)));
        if (!v) return false;
        free_aligned64(a.vectors);
        a.vectors = v;
        a.vector_capacity = vectors;
    }
    return true;
}

void free_residuals(residual_arena &a) {
    free_aligned64(a.blocks);
    free_aligned64(a.vectors);
    a = residual_arena{};
}

} // namespace zuldec
