/*
 * Builds a decoder with its routine table filled in and no stream configured, and on teardown
 * releases the queues, save areas and frame buffers before the instance that holds them.
 */
#include "decode/decoder_instance.h"

#include <new>

#include "common/aligned_alloc.h"
#include "dsp/cpu.h"

namespace zuldec {

decoder *create_decoder_instance(unsigned cpu_mask) {
    auto *d = new (std::nothrow) decoder{};
    if (!d) return nullptr;
    // Negative until a size is known; report() then gives picture_bytes as 0.
    d->width = -1;
    d->height = -1;
    d->configured = 0;
    d->mmx_disabled = 0;
    d->sse2_disabled = 0;
    // the routines are fixed for the decoder's lifetime
    const unsigned features = detect_cpu_features() & cpu_mask;
    d->dsp = build_dsp_table(features, d->mmx_disabled, d->sse2_disabled);
    return d;
}

void free_decoder_instance(decoder *d) {
    if (!d) return;
    clear_queue(d->ref_queue);
    clear_queue(d->work_queue);
    free_aligned64(d->saves.y);
    free_aligned64(d->saves.cr);
    free_aligned64(d->saves.cb);
    free_frame_buffers(d->frame);
    delete d;
}

} // namespace zuldec
