// decode(): one coded frame in, at most one picture out.
#include "decode/frame.h"

#include <cstring>

#include "decode/decode_status.h"
#include "decode/picture_step.h"
#include "decode/sequence.h"
#include "picture/output_copy.h"
#include "zuldec.h"

namespace zuldec {

namespace {

void report(const decoder &d, const picture *copied, zuldec_frame_info *info) {
    if (!info) return;
    const int w = copied ? copied->width : d.width, h = copied ? copied->height : d.height;
    info->copied = copied ? 1 : 0;
    info->width = w;
    info->height = h;
    info->coding_type = copied ? int32_t(copied->coding_type) : -1;
    info->slices = copied ? copied->slices : 0;
    // A picture that failed before its slice table was laid out still has slices 1 and
    // decoded_slices 0, and so counts as one concealed slice.
    info->concealed = copied ? copied->slices - copied->decoded_slices : 0;
    info->picture_bytes = w >= 0 && h >= 0 ? output_picture_bytes(w, h) : 0;
}

// true, with the report of a w x h picture, when it does not fit capacity
bool refuse_small(int w, int h, uint64_t capacity, zuldec_frame_info *info) {
    // An exact fit is accepted. On refusal the report carries the size needed, so the caller can
    // come back with a larger buffer.
    if (output_picture_bytes(w, h) <= capacity) return false;
    if (info) {
        *info = {};
        info->width = w;
        info->height = h;
        info->coding_type = -1;
        info->picture_bytes = output_picture_bytes(w, h);
    }
    return true;
}

// The picture goes out: its samples, unless its rows went out as they were
// finished (done), into out (none: a picture of no bytes).
void copy_picture_out(decoder &d, const picture &p, uint8_t *out, bool done) {
    d.last_output_serial = p.serial;
    ++d.output_copies;
    if (out && !done) copy_out_lines(p, out, 0, p.height, 0, p.height / 2);
}

decode_status decode_copied_frame(decoder &d, int size, const fragment_list *fragments,
                                  uint8_t *out, uint64_t capacity, zuldec_frame_info *info) {
    const frame_start start = read_frame_start(d.frame.input, size);
    if (start.has_sequence_header) {
        const sequence_header &sh = start.sequence;
        if (sh.width <= ZULDEC_MAX_DIMENSION && sh.height <= ZULDEC_MAX_DIMENSION) {
            if (refuse_small(sh.width, sh.height, capacity, info)) return decode_status::too_small;
        }
        const decode_status applied = apply_sequence_header(d, sh);
        if (applied != decode_status::ok) return applied;
    } else if (d.configured) {
        if (refuse_small(d.width, d.height, capacity, info)) return decode_status::too_small;
    }
    if (!d.configured) return decode_status::not_configured;

    const fragment whole = {uint32_t(size), 0};
    const fragment_list all = {1, &whole};
    picture_plan plan;
    const decode_status r =
        begin_picture_step(d, d.frame, size, start.reader, fragments ? *fragments : all, plan);
    if (r == decode_status::no_memory) { // a picture or the slice table could not be had
        reset_decoder(d);
        return r;
    }
    bool rows_out = false;
    if (plan.has_picture) {
        frame_context f;
        row_finish rows;
        bind_frame_context(f, d, d.frame, size, plan.slices, rows);
        // a picture shown by its own call goes out row by row as it is finished
        uint8_t *row_out = d.output_picture == d.current_picture ? out : nullptr;
        decode_picture_slices(f, plan, row_out);
        rows_out = rows.active && rows.out;
    }
    const picture *copied = nullptr;
    if (picture *p = end_picture_step(d, plan)) {
        copy_picture_out(d, *p, out, rows_out && p == d.current_picture);
        copied = p;
    }
    report(d, copied, info);
    return r;
}

} // namespace

int decode_frame(decoder &d, const uint8_t *data, int size, const fragment_list *fragments,
                 uint8_t *out, uint64_t capacity, zuldec_frame_info *info) {
    report(d, nullptr, info);
    if (size < 0 || (!data && size > 0) || size > ZULDEC_MAX_FRAME_SIZE)
        return public_result(decode_status::bad_arguments, false);
    const size_t retain = input_retained(d.configured ? d.width : -1, d.height);
    // refused: nothing changed
    if (!reserve_input(d.frame, size_t(size), retain))
        return public_result(decode_status::bad_arguments, false);
    if (size > 0) std::memcpy(d.frame.input, data, size_t(size));
    std::memset(d.frame.input + size, 0, bit_reader_padding);
    const decode_status s = decode_copied_frame(d, size, fragments, out, capacity, info);
    const int r = public_result(s, d.output_picture != nullptr);
    if (r == ZULDEC_NO_MEMORY || r == ZULDEC_NOT_CONFIGURED) report(d, nullptr, info);
    // a frame far larger than the stream's pictures does not stay resident
    trim_input(d.frame, input_retained(d.configured ? d.width : -1, d.height));
    return r;
}

int flush_picture(decoder &d, uint8_t *out, uint64_t capacity, zuldec_frame_info *info) {
    report(d, nullptr, info);
    const picture *p = newest_picture(d.work_queue);
    if (!p) p = newest_picture(d.ref_queue);
    if (!p || p->serial == d.last_output_serial) return public_result(decode_status::ok, false);
    if (refuse_small(p->width, p->height, capacity, info))
        return public_result(decode_status::too_small, true);
    // a picture of no bytes fits a null buffer: it goes out all the same
    copy_picture_out(d, *p, out, false);
    report(d, p, info);
    return public_result(decode_status::ok, true);
}

} // namespace zuldec
