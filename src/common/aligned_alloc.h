// Heap blocks returned at a 64-byte boundary; the byte in front of the block
// holds the distance back to the start of the heap block (1..64).
#pragma once

#include <cstddef>

namespace zuldec {

void *alloc_aligned64(size_t size); // null when the heap has nothing
void free_aligned64(void *block);   // null is ignored
void *alloc_aligned64_zero(size_t size);

} // namespace zuldec
