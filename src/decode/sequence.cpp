/*
 * Puts a picture size into force for the decoder. A header that repeats the present size only
 * replaces the slice heights, while a new one goes through resize_decoder, which swaps the save
 * areas and empties both queues. When that fails or the size is refused, reset_decoder leaves the
 * decoder unconfigured and without buffers.
 */
#include "decode/sequence.h"

#include "common/aligned_alloc.h"
#include "zuldec.h"

namespace zuldec {

namespace {

void free_saves(save_areas &s) {
    free_aligned64(s.y);
    free_aligned64(s.cr);
    free_aligned64(s.cb);
    s = save_areas{};
}

} // namespace

void reset_decoder(decoder &d) {
    clear_queue(d.ref_queue);
    clear_queue(d.work_queue);
    d.output_picture = nullptr;
    d.current_picture = nullptr;
    d.last_output_serial = 0;
    // the size-dependent buffers go too: the next accepted size brings fresh ones
    free_saves(d.saves);
    // No real size equals -1, so the next accepted header allocates again even if it repeats the
    // old size.
    d.width = -1;
    d.height = -1;
    d.W8 = d.H8 = 0;
    d.luma_stride = d.chroma_stride = 0;
    d.configured = 0;
}

decode_status apply_sequence_header(decoder &d, const sequence_header &sh) {
    const bool refused = sh.width > ZULDEC_MAX_DIMENSION || sh.height > ZULDEC_MAX_DIMENSION;
    if (refused || ((sh.width != d.width || sh.height != d.height) &&
                    !resize_decoder(d, sh.width, sh.height))) {
        reset_decoder(d);
        return decode_status::no_memory;
    }
    for (int i = 0; i < 4; ++i) d.slice_heights[i] = sh.slice_heights[i];
    d.configured = 1;
    return decode_status::ok;
}

bool resize_decoder(decoder &d, int width, int height) {
    const plane_geometry g = picture_geometry(width, height);
    const int W8 = width / 8, H8 = height / 8;
    // A height of 1080 gives H8 = 135, so 1088 luma and 548 chroma rows; the size_t casts keep the
    // products out of int arithmetic.
    const size_t luma = size_t(g.luma_stride) * size_t(8 * H8 + 8);
    const size_t chroma = size_t(g.chroma_stride) * size_t(4 * H8 + 8);
    save_areas s;
    s.y = static_cast<uint8_t *>(alloc_aligned64_zero(luma));
    s.cr = static_cast<uint8_t *>(alloc_aligned64_zero(chroma));
    s.cb = static_cast<uint8_t *>(alloc_aligned64_zero(chroma));
    if (!s.y || !s.cr || !s.cb) {
        free_saves(s);
        return false;
    }
    // All three allocations have succeeded by now; freeing the old areas any earlier would lose
    // them on a failure.
    free_saves(d.saves);
    d.saves = s;
    d.width = width;
    d.height = height;
    d.luma_stride = g.luma_stride;
    d.chroma_stride = g.chroma_stride;
    d.W8 = W8;
    d.H8 = H8;
    clear_queue(d.ref_queue);
    clear_queue(d.work_queue);
    d.output_picture = nullptr;
    d.current_picture = nullptr;
    d.last_output_serial = 0;
    return true;
}

} // namespace zuldec
