// The library's exported C interface.
#include "zuldec.h"

#include <cstring>

#include "api/convert.h"
#include "bitstream/headers.h"
#include "decode/decoder_instance.h"
#include "decode/frame.h"
#include "dsp/cpu.h"

namespace {

// The C handle is the decoder's own address under an opaque type, so this cast must stay the
// inverse of the one in create_decoder. No wrapper object sits between them.
zuldec::decoder *instance(zuldec_decoder *h) { return reinterpret_cast<zuldec::decoder *>(h); }

} // namespace

extern "C" {

ZULDEC_API zuldec_decoder *ZULDEC_CALL create_decoder(void) {
    // the process-wide mask of zuldec_set_cpu_mask
    return reinterpret_cast<zuldec_decoder *>(zuldec::create_decoder_instance(zuldec::cpu_mask()));
}

ZULDEC_API void ZULDEC_CALL free_decoder(zuldec_decoder *decoder) {
    zuldec::free_decoder_instance(instance(decoder));
}

ZULDEC_API int ZULDEC_CALL decode(zuldec_decoder *decoder, const uint8_t *data, int size,
                                  uint8_t *out, const fragment_list *fragments) {
    if (!decoder) return ZULDEC_NOT_CONFIGURED;
    // The caller gives no buffer size here, so the largest capacity is passed and no picture
    // counts as too big for out. With a null info, a ZULDEC_OK without a copy looks like one with
    // a copy.
    return zuldec::decode_frame(*instance(decoder), data, size, fragments, out, UINT64_MAX,
                                nullptr);
}

ZULDEC_API int ZULDEC_CALL get_frame_type(const uint8_t *frame) {
    return frame ? zuldec::frame_type(frame) : 0;
}

ZULDEC_API int ZULDEC_CALL get_frame_length(const uint8_t *buf, int len, int *leading) {
    int ignored = 0;
    // The count is optional for the host; the local stands in so that frame_length gets a valid
    // pointer either way.
    return zuldec::frame_length(buf, len, leading ? leading : &ignored);
}

ZULDEC_API int ZULDEC_CALL get_frame_params(const uint8_t *frame, int *width, int *height) {
    if (!frame) return -1;
    // Results land in locals first, so the host's variables change only when the answer is 1, and
    // either pointer may be null.
    int w = 0, h = 0;
    int r = zuldec::frame_params(frame, &w, &h);
    if (r == 1) {
        if (width) *width = w;
        if (height) *height = h;
    }
    return r;
}

ZULDEC_API int ZULDEC_CALL get_decoder_version(void) { return 0; }

ZULDEC_API int ZULDEC_CALL zop_get_decoder_api(void *table, uint32_t size) {
    using entry = void (*)();
    // Hosts find each function by its position in the table, so the order is part of the binary
    // interface: reordering or inserting an entry would make them call the wrong function.
    const entry entries[8] = {
        reinterpret_cast<entry>(&get_frame_type),   reinterpret_cast<entry>(&get_decoder_version),
        reinterpret_cast<entry>(&get_frame_length), reinterpret_cast<entry>(&get_frame_params),
        reinterpret_cast<entry>(&create_decoder),   reinterpret_cast<entry>(&decode),
        reinterpret_cast<entry>(&free_decoder),     reinterpret_cast<entry>(&convert_yv12_to_rgb32),
    };
    const uint32_t full = sizeof entries;
    // The copy is cut at the smaller of the two sizes. With 8-byte addresses full is 64: size 20
    // copies two addresses and half of the third and returns 1, size 100 copies 64 bytes and
    // returns 2. A null table skips the copy but still gets the size answer.
    if (table) std::memcpy(table, entries, size < full ? size : full);
    return size == full ? 0 : (size < full ? 1 : 2);
}

ZULDEC_API int ZULDEC_CALL convert_yv12_to_rgb32(const uint8_t *src, uint8_t *dst, int width,
                                                 int height, int y_stride, int c_stride,
                                                 int dst_stride) {
    return zuldec::convert_yv12_to_rgb32_impl(src, dst, width, height, y_stride, c_stride,
                                              dst_stride);
}

ZULDEC_API unsigned ZULDEC_CALL zuldec_set_cpu_mask(unsigned mask) {
    return zuldec::set_cpu_mask(mask);
}

ZULDEC_API int ZULDEC_CALL zuldec_flush(zuldec_decoder *decoder, uint8_t *out) {
    // Without a decoder there is nothing left to show, hence this result and not the
    // ZULDEC_NOT_CONFIGURED that decode gives.
    if (!decoder) return ZULDEC_NO_PICTURE;
    return zuldec::flush_picture(*instance(decoder), out, UINT64_MAX, nullptr);
}

ZULDEC_API uint64_t ZULDEC_CALL zuldec_picture_bytes(int width, int height) {
    // A zero width or height passes this check; only negative or oversized values are turned away
    // here.
    if (width < 0 || height < 0 || width > ZULDEC_MAX_DIMENSION || height > ZULDEC_MAX_DIMENSION)
        return 0;
    return zuldec::output_picture_bytes(width, height);
}

ZULDEC_API int ZULDEC_CALL zuldec_frame_params(const uint8_t *frame, int len, int *width,
                                               int *height) {
    int w = 0, h = 0;
    const int r = zuldec::frame_params_in(frame, len, &w, &h);
    if (r == 1) {
        if (width) *width = w;
        if (height) *height = h;
    }
    return r;
}

ZULDEC_API int ZULDEC_CALL zuldec_decode_into(zuldec_decoder *decoder, const uint8_t *data,
                                              int size, const fragment_list *fragments,
                                              uint8_t *out, uint64_t out_capacity,
                                              zuldec_frame_info *info) {
    // A null out is accepted only with capacity 0, which lets a host pass no buffer at all.
    if (!decoder || (!out && out_capacity > 0)) {
        // The report is filled on refusal too, so the host doesn't read stale fields: no copy,
        // size and coding type -1, no slices, 0 bytes.
        if (info) *info = {0, -1, -1, -1, 0, 0, 0};
        return ZULDEC_NOT_CONFIGURED;
    }
    return zuldec::decode_frame(*instance(decoder), data, size, fragments, out, out_capacity, info);
}

ZULDEC_API int ZULDEC_CALL zuldec_flush_into(zuldec_decoder *decoder, uint8_t *out,
                                             uint64_t out_capacity, zuldec_frame_info *info) {
    if (!decoder || (!out && out_capacity > 0)) {
        if (info) *info = {0, -1, -1, -1, 0, 0, 0};
        // The same bad arguments give ZULDEC_NOT_CONFIGURED in zuldec_decode_into; a flush answers
        // as if no picture were waiting.
        return ZULDEC_NO_PICTURE;
    }
    return zuldec::flush_picture(*instance(decoder), out, out_capacity, info);
}

} // extern "C"
