// The buffers behind a frame context, reused from frame to frame.
#include "bitstream/bit_reader.h"
#include "common/aligned_alloc.h"
#include "decode/frame_context.h"
#include "picture/picture.h"

namespace zuldec {

size_t input_retained(int w, int h) {
    const uint64_t picture = w >= 0 && h >= 0 ? output_picture_bytes(w, h) : 0;
    // Twice the picture's bytes, but at least 1 MiB, which is also the result when w is -1.
    const uint64_t keep = 2 * picture > (1u << 20) ? 2 * picture : (1u << 20);
    return size_t(keep);
}

bool reserve_input(frame_buffers &b, size_t size, size_t retain) {
    if (b.input && size <= b.input_capacity) return true;
    // Half as much again spares later calls: 100000 bytes reserve 150000, or 120000 if retain is
    // 120000. A frame above retain gets exactly its size.
    size_t cap = size < 4096 ? 4096 : size + size / 2;
    if (cap > retain) cap = size > retain ? size : retain;
    auto *p = static_cast<uint8_t *>(alloc_aligned64(cap + bit_reader_padding));
    if (!p) return false;
    // Freed only once the new block is had, so a failure leaves b unchanged; the old bytes are not
    // carried over.
    free_aligned64(b.input);
    b.input = p;
    b.input_capacity = cap;
    return true;
}

void trim_input(frame_buffers &b, size_t retain) {
    if (b.input_capacity <= retain) return;
    free_aligned64(b.input);
    b.input = nullptr;
    b.input_capacity = 0;
}

void free_frame_buffers(frame_buffers &b) {
    free_aligned64(b.input);
    free_aligned64(b.slices);
    free_aligned64(b.intra_mode_map);
    free_aligned64(b.fragments);
    b = frame_buffers{};
}

} // namespace zuldec
