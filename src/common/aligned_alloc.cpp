#include "common/aligned_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zuldec {

namespace {

uint8_t *align64(void *block) {
    auto *p = static_cast<uint8_t *>(block);
    size_t skip = 64 - (reinterpret_cast<uintptr_t>(p) & 63); // 1..64
    uint8_t *a = p + skip;
    a[-1] = static_cast<uint8_t>(skip);
    return a;
}

} // namespace

void *alloc_aligned64(size_t size) {
    if (size > SIZE_MAX - 64) return nullptr;
    void *p = std::malloc(size + 64);
    return p ? align64(p) : nullptr;
}

// calloc: memory fresh from the system is zero already and is not written
// again (a picture's planes are then zeroed page by page as the kernel first
// hands them out, on the threads that decode into them).
void *alloc_aligned64_zero(size_t size) {
    if (size > SIZE_MAX - 64) return nullptr;
    void *p = std::calloc(1, size + 64);
    return p ? align64(p) : nullptr;
}

void free_aligned64(void *block) {
    if (!block) return;
    auto *a = static_cast<uint8_t *>(block);
    std::free(a - a[-1]);
}

} // namespace zuldec
