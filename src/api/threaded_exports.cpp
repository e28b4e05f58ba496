// The threaded interface of zuldec_threads.h.
#include "zuldec_threads.h"

#include <thread>

#include "common/processors.h"
#include "decode/threaded_decoder.h"

namespace {

// Puts a C interface over the C++ threaded decoder. The opaque zuldec_context a caller holds is a
// threaded_decoder pointer under another type, cast back on every call. zuldec_open makes that
// handle, zuldec_send_frame and zuldec_get_picture carry data in and out, and zuldec_close ends
// it. Null handles are answered here, before the decoder is reached.
zuldec::threaded_decoder *instance(zuldec_context *c) {
    return reinterpret_cast<zuldec::threaded_decoder *>(c);
}

} // namespace

extern "C" {

ZULDEC_API void zuldec_default_settings(zuldec_settings *settings) {
    if (!settings) return;
    *settings = zuldec_settings{};
    settings->threads = 0;
    settings->max_frame_delay = 0;
    settings->cpu_mask = ZULDEC_CPU_ALL;
}

ZULDEC_API int zuldec_open(zuldec_context **out, const zuldec_settings *settings) {
    if (!out) return ZULDEC_INVALID_ARGUMENT;
    *out = nullptr;
    // *out is already null here, so a caller that ignores the result code holds no stale handle
    // after a refusal.
    if (!settings || settings->threads < 0 || settings->max_frame_delay < 0)
        return ZULDEC_INVALID_ARGUMENT;
    // Reserved fields must be zero; settings filled by zuldec_default_settings pass, an
    // uninitialised structure may not.
    for (int r : settings->reserved)
        if (r != 0) return ZULDEC_INVALID_ARGUMENT;
    zuldec::threaded_settings s{};
    s.threads = settings->threads;
    // 0 asks for one thread count taken from the machine: with 8 usable processors s.threads
    // becomes 8.
    if (s.threads == 0) s.threads = zuldec::usable_processors(); // the processors it may use
    s.delay = settings->max_frame_delay;
    s.cpu_mask = settings->cpu_mask;
    zuldec::threaded_decoder *t = nullptr;
    try {
        t = zuldec::open_threaded_decoder(s);
    } catch (...) {
        t = nullptr;
    }
    // A null result and an exception end alike, with ZULDEC_NO_MEMORY.
    if (!t) return ZULDEC_NO_MEMORY;
    *out = reinterpret_cast<zuldec_context *>(t);
    return ZULDEC_SUCCESS;
}

// Takes the handle's address to null it, so a second close through the same variable does nothing.
ZULDEC_API void zuldec_close(zuldec_context **context) {
    if (!context || !*context) return;
    zuldec::close_threaded_decoder(instance(*context));
    *context = nullptr;
}

// No exception leaves the library: whatever the standard library could not
// allocate on the way is memory that could not be had.
ZULDEC_API int zuldec_send_frame(zuldec_context *context, const uint8_t *data, int size,
                                 const fragment_list *fragments) {
    if (!context) return ZULDEC_INVALID_ARGUMENT;
    try {
        return zuldec::threaded_send_frame(*instance(context), data, size, fragments);
    } catch (...) {
        return ZULDEC_NO_MEMORY;
    }
}

// Overwrites *out before fetching, so a picture still held there must be unreferenced first or its
// internal pointer is lost.
ZULDEC_API int zuldec_get_picture(zuldec_context *context, zuldec_picture *out) {
    if (!context || !out) return ZULDEC_INVALID_ARGUMENT;
    *out = zuldec_picture{};
    try {
        return zuldec::threaded_get_picture(*instance(context), *out);
    } catch (...) {
        return ZULDEC_NO_MEMORY;
    }
}

ZULDEC_API void zuldec_picture_unref(zuldec_picture *picture) {
    // A zeroed picture has no internal pointer and is ignored.
    if (!picture || !picture->internal) return;
    zuldec::threaded_unref_picture(*picture);
}

ZULDEC_API int zuldec_drain(zuldec_context *context) {
    if (!context) return ZULDEC_INVALID_ARGUMENT;
    try {
        zuldec::threaded_drain(*instance(context));
    } catch (...) {
        return ZULDEC_NO_MEMORY;
    }
    return ZULDEC_SUCCESS;
}

ZULDEC_API int zuldec_thread_count(const zuldec_context *context) {
    if (!context) return 0;
    const auto *t = reinterpret_cast<const zuldec::threaded_decoder *>(context);
    // Counts the workers the decoder holds, not the number requested.
    return int(t->workers.size());
}

ZULDEC_API int ZULDEC_CALL zuldec_frame_delay(const zuldec_context *context) {
    if (!context) return 0;
    return reinterpret_cast<const zuldec::threaded_decoder *>(context)->delay;
}

} // extern "C"
