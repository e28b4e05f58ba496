// The C glue of the WebAssembly module: the library's calls in forms that JavaScript calls
// without 64-bit arguments or structures of its own making (fragment lists as pairs of 32-bit
// words, the frame report as six words), the RGBA converter pages draw with, and the threaded
// interface where the module is built with wasm threads.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "zuldec.h"
#include "zuldec_threads.h"

namespace {

// The fragment list of words[0..2n): length, lost, length, lost, ...; n < 0 gives none (the
// whole frame arrived). Returns false when memory cannot be had.
struct fragments_in {
    fragment_list list{0, nullptr};
    fragment *entries = nullptr;
    bool none = true;

    bool build(const uint32_t *words, int n) {
        none = n < 0;
        if (none) return true;
        if (n > 0) {
            entries = static_cast<fragment *>(std::malloc(sizeof(fragment) * size_t(n)));
            if (!entries) return false;
            for (int i = 0; i < n; ++i) entries[i] = fragment{words[2 * i], words[2 * i + 1]};
        }
        list = fragment_list{uint32_t(n), entries};
        return true;
    }
    const fragment_list *get() const { return none ? nullptr : &list; }
    ~fragments_in() { std::free(entries); }
};

// info: copied, width, height, coding_type, slices, concealed, picture_bytes (low word)
void report(const zuldec_frame_info &i, int32_t *info) {
    if (!info) return;
    info[0] = i.copied;
    info[1] = i.width;
    info[2] = i.height;
    info[3] = i.coding_type;
    info[4] = i.slices;
    info[5] = i.concealed;
    info[6] = int32_t(i.picture_bytes);
}

} // namespace

extern "C" {

// zuldec_decode_into with a 32-bit capacity; info receives seven words (above).
ZULDEC_API int zw_decode(zuldec_decoder *dec, const uint8_t *data, int size,
                         const uint32_t *fragment_words, int fragment_count, uint8_t *out,
                         uint32_t capacity, int32_t *info) {
    fragments_in f;
    if (!f.build(fragment_words, fragment_count)) return ZULDEC_NO_MEMORY;
    zuldec_frame_info i{};
    const int r = zuldec_decode_into(dec, data, size, f.get(), out, capacity, &i);
    report(i, info);
    return r;
}

ZULDEC_API int zw_flush(zuldec_decoder *dec, uint8_t *out, uint32_t capacity, int32_t *info) {
    zuldec_frame_info i{};
    const int r = zuldec_flush_into(dec, out, capacity, &i);
    report(i, info);
    return r;
}

// Bytes of a decoded picture, 0 for a size the decoder never takes (at most 25,165,824).
ZULDEC_API uint32_t zw_picture_bytes(int width, int height) {
    return uint32_t(zuldec_picture_bytes(width, height));
}

// A picture as decode() lays it out (Y, Cb, Cr, rows packed) to RGBA pixels, rows packed,
// through the library's converter; alpha 255.
ZULDEC_API int zw_convert_rgba(const uint8_t *picture, uint8_t *rgba, int width, int height) {
    if (!picture || !rgba || width <= 0 || height <= 0) return 0;
    const int rows =
        convert_yv12_to_rgb32(picture, rgba, width, height, width, width / 2, width * 4);
    const size_t n = size_t(width) * size_t(height);
    for (size_t p = 0; p < n; ++p) {
        uint8_t *px = rgba + 4 * p; // x, blue, green, red
        const uint8_t b = px[1];
        px[0] = px[3];
        px[1] = px[2];
        px[2] = b;
        px[3] = 255;
    }
    return rows;
}

// What this module was built with: 1 SIMD128, 2 wasm threads.
ZULDEC_API int zw_features() {
    int f = 0;
#if defined(ZULDEC_HAVE_SSE2)
    f |= 1;
#endif
#if defined(__EMSCRIPTEN_PTHREADS__)
    f |= 2;
#endif
    return f;
}

// The threaded interface: a context, or null (bad settings, no memory).
ZULDEC_API zuldec_context *zw_open(int threads, int max_frame_delay, unsigned cpu_mask) {
    zuldec_settings s;
    zuldec_default_settings(&s);
    s.threads = threads;
    s.max_frame_delay = max_frame_delay;
    s.cpu_mask = cpu_mask;
    zuldec_context *c = nullptr;
    return zuldec_open(&c, &s) == ZULDEC_SUCCESS ? c : nullptr;
}

ZULDEC_API void zw_close(zuldec_context *c) { zuldec_close(&c); }

ZULDEC_API int zw_send(zuldec_context *c, const uint8_t *data, int size,
                       const uint32_t *fragment_words, int fragment_count) {
    fragments_in f;
    if (!f.build(fragment_words, fragment_count)) return ZULDEC_NO_MEMORY;
    return zuldec_send_frame(c, data, size, f.get());
}

// The next picture into a zuldec_picture the caller allocated (zw_picture_words words):
// words 0..2 plane addresses, 3..5 strides, 6 width, 7 height, 8 coding type, 9 concealed
// slices, 10..11 frame index (low, high), 12 the reference for zw_unref.
ZULDEC_API int zw_get_picture(zuldec_context *c, int32_t *words) {
    zuldec_picture p{};
    const int r = zuldec_get_picture(c, &p);
    if (r != ZULDEC_SUCCESS) return r;
    zuldec_picture *kept = new (std::nothrow) zuldec_picture(p);
    if (!kept) {
        zuldec_picture_unref(&p);
        return ZULDEC_NO_MEMORY;
    }
    for (int i = 0; i < 3; ++i) {
        words[i] = int32_t(reinterpret_cast<uintptr_t>(p.data[i]));
        words[3 + i] = p.stride[i];
    }
    words[6] = p.width;
    words[7] = p.height;
    words[8] = p.coding_type;
    words[9] = p.concealed_slices;
    words[10] = int32_t(uint64_t(p.frame_index) & 0xFFFFFFFFu);
    words[11] = int32_t(uint64_t(p.frame_index) >> 32);
    words[12] = int32_t(reinterpret_cast<uintptr_t>(kept));
    return r;
}

ZULDEC_API void zw_unref(zuldec_picture *kept) {
    if (!kept) return;
    zuldec_picture_unref(kept);
    delete kept;
}

ZULDEC_API int zw_drain(zuldec_context *c) { return zuldec_drain(c); }

ZULDEC_API int zw_thread_count(const zuldec_context *c) { return zuldec_thread_count(c); }

} // extern "C"
