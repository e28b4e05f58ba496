/*
 * Serves 64-byte aligned blocks from malloc by asking for 64 bytes more and storing the skipped
 * distance, which free_aligned64 subtracts to recover the pointer that free needs.
 */
#include "common/aligned_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zuldec {

void *alloc_aligned64(size_t size) {
    if (size > SIZE_MAX - 64) return nullptr;
    auto *p = static_cast<uint8_t *>(std::malloc(size + 64));
    if (!p) return nullptr;
    // An aligned p still skips 64, keeping room for the distance byte; an address ending in 0x10
    // skips 48.
    size_t skip = 64 - (reinterpret_cast<uintptr_t>(p) & 63); // 1..64
    uint8_t *a = p + skip;
    a[-1] = static_cast<uint8_t>(skip);
    return a;
}

void *alloc_aligned64_zero(size_t size) {
    void *a = alloc_aligned64(size);
    if (a) std::memset(a, 0, size);
    return a;
}

void free_aligned64(void *block) {
    if (!block) return;
    auto *a = static_cast<uint8_t *>(block);
    std::free(a - a[-1]);
}

} // namespace zuldec
