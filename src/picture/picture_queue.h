// The two picture queues and the rotation that runs for every picture.
#pragma once

#include <cstdint>

#include "picture/picture.h"

namespace zuldec {

inline constexpr int queue_slots = 8;

struct picture_queue {
    picture *slot[queue_slots]; // in-use part oldest first, then spares
    int32_t count;
};

inline bool is_key_picture(const picture *p) { return p && is_key_type(p->coding_type); }

// none when 7 pictures are in use or memory cannot be had (*failed set then)
picture *acquire_picture(picture_queue &q, int w, int h, bool *alloc_failed = nullptr);
void release_picture(picture_queue &q, picture *p);
picture *newest_key_picture(const picture_queue &q);
void trim_queue(picture_queue &q);
void clear_queue(picture_queue &q);
void swap_picture_buffers(picture *a, picture *b);

inline picture *newest_picture(const picture_queue &q) {
    return q.count > 0 ? q.slot[q.count - 1] : nullptr;
}
// position count - 1 - back (0: newest), none beyond the in-use part
inline picture *queue_picture_back(const picture_queue &q, int back) {
    return back >= 0 && back < q.count ? q.slot[q.count - 1 - back] : nullptr;
}

} // namespace zuldec
