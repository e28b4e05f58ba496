/*
 * Recycles picture buffers through a fixed array whose first count slots are in use, oldest first.
 * Acquiring takes the slot just past them and releasing puts a picture back there, so allocation
 * happens only when that slot is null. Slots must therefore start out null.
 */
#include "picture/picture_queue.h"

#include <utility>

namespace zuldec {

picture *acquire_picture(picture_queue &q, int w, int h, bool *alloc_failed) {
    if (alloc_failed) *alloc_failed = false;
    // the eighth slot is never filled
    if (q.count < 0 || q.count >= queue_slots - 1) return nullptr;
    picture *p = q.slot[q.count];
    // A spare is handed out as it is, without a look at w and h.
    if (!p) {
        p = alloc_picture(w, h);
        if (!p) {
            if (alloc_failed) *alloc_failed = true;
            return nullptr;
        }
        q.slot[q.count] = p;
    }
    ++q.count;
    return p;
}

void release_picture(picture_queue &q, picture *p) {
    if (!p) return;
    for (int i = 0; i < q.count; ++i) {
        if (q.slot[i] != p) continue;
        // Closing the gap keeps age order: releasing A from A B C gives B C A with count 2, and A
        // is acquired next.
        for (int j = i + 1; j < q.count; ++j) q.slot[j - 1] = q.slot[j];
        q.slot[q.count - 1] = p;
        --q.count;
        return;
    }
}

picture *newest_key_picture(const picture_queue &q) {
    for (int i = q.count - 1; i >= 0; --i)
        if (is_key_picture(q.slot[i])) return q.slot[i];
    return nullptr;
}

// keeps the four newest pictures and, among the older ones, the key pictures
void trim_queue(picture_queue &q) {
    int i = 0;
    // A release moves the next picture into slot i and lowers count, so i advances only past key
    // pictures.
    while (i < q.count - 4) {
        if (is_key_picture(q.slot[i]))
            ++i;
        else
            release_picture(q, q.slot[i]);
    }
}

void clear_queue(picture_queue &q) {
    // Covers all slots, since spares beyond count are owned too.
    for (picture *&p : q.slot) {
        free_picture(p);
        p = nullptr;
    }
    q.count = 0;
}

void swap_picture_buffers(picture *a, picture *b) {
    if (!a || !b) return;
    std::swap(a->y, b->y);
    std::swap(a->cr, b->cr);
    std::swap(a->cb, b->cb);
    std::swap(a->coding_type, b->coding_type);
    std::swap(a->block_info, b->block_info);
    std::swap(a->serial, b->serial);
    std::swap(a->slices, b->slices);
    std::swap(a->decoded_slices, b->decoded_slices);
}

} // namespace zuldec
