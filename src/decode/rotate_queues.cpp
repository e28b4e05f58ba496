#include "decode/rotate_queues.h"

namespace zuldec {

decode_status rotate_queues(decoder &d, coding_type t) {
    picture *pending = newest_picture(d.work_queue);
    if (pending) {
        // a full reference queue skips the commit; the pending picture is
        // released below all the same
        bool failed = false;
        picture *p = acquire_picture(d.ref_queue, d.width, d.height, &failed);
        if (failed) return decode_status::no_memory;
        // its borders were extended when it was finished
        if (p) swap_picture_buffers(p, pending);
    }
    if (t != coding_type::bidirectional) {
        d.output_picture = newest_picture(d.ref_queue);
        release_picture(d.work_queue, pending);
        d.current_picture = nullptr;
        if (t == coding_type::key_predicted && !newest_key_picture(d.ref_queue))
            return decode_status::no_key_picture;
        trim_queue(d.ref_queue);
        picture *cur = acquire_picture(d.work_queue, d.width, d.height);
        if (!cur) return decode_status::no_memory; // the work queue never fills: memory ran out
        cur->coding_type = t;
        cur->serial = ++d.next_serial;
        d.current_picture = cur;
    } else {
        picture *cur = acquire_picture(d.work_queue, d.width, d.height);
        if (!cur) {
            d.current_picture = nullptr;
            return decode_status::no_memory;
        }
        cur->coding_type = coding_type::bidirectional;
        cur->serial = ++d.next_serial;
        d.current_picture = cur;
        d.output_picture = cur;
        release_picture(d.work_queue, pending);
        release_picture(d.work_queue, cur);
    }
    return decode_status::ok;
}

} // namespace zuldec
