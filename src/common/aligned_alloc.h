// Heap blocks returned at a 64-byte boundary; the byte in front of the block
// holds the distance back to the start of the heap block (1..64).
#pragma once

#include <cstddef>

namespace zuldec {

void *alloc_aligned64(size_t size); // null when the heap has nothing
void free_aligned64(void *block);   // null is ignored
void *alloc_aligned64_zero(size_t size);

// Makes block hold at least n elements of T, counted in capacity; what it held
// is not kept. False when memory ran out: block and capacity stay as they were.
template <class T, class Count> bool reserve_aligned64(T *&block, Count &capacity, Count n) {
    if (n <= capacity) return true;
    auto *p = static_cast<T *>(alloc_aligned64(sizeof(T) * size_t(n)));
    if (!p) return false;
    free_aligned64(block);
    block = p;
    capacity = n;
    return true;
}

} // namespace zuldec
