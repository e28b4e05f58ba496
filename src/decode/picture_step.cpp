/*
 * Carries one coded frame through its stages, with picture_plan as the link between them:
 * begin_picture_step fills it, and the slice loop, the finishing and end_picture_step act on it.
 * Its in_order flag picks between deblocking rows while the slices decode and deblocking the whole
 * picture after the last one. bind_frame_context has to run after begin_picture_step, which may
 * reallocate the slice table and map, and before end_picture_step, which may release a reference
 * the context must point to.
 */
#include "decode/picture_step.h"

#include <optional>

#include "bitstream/cut_slices.h"
#include "bitstream/start_code.h"
#include "common/aligned_alloc.h"
#include "deblock/deblock.h"
#include "decode/rotate_queues.h"
#include "decode/row_finish.h"
#include "decode/slice.h"
#include "decode/slice_save_areas.h"
#include "picture/border.h"

namespace zuldec {

namespace {

bool reserve_frame(frame_buffers &b, int slices, const decoder &d) {
    const size_t map_entries = size_t(d.H8 + 2) * size_t(d.W8 + 2);
    return reserve_aligned64(b.slices, b.slice_capacity, int32_t(slices)) &&
           reserve_aligned64(b.intra_mode_map, b.map_capacity, map_entries);
}

// What the slices of the laid-out table will do, from their headers alone:
// a missing slice is concealed, a present one decoded unless its header
// cannot be read or its references are missing, which stops the step.
void plan_slices(const slice_descriptor *table, int n, int sh, const uint8_t *end,
                 const reference_set &refs, picture_plan &plan) {
    plan.slices = n;
    // slice_height counts rows of 8 lines, so an odd one puts slice boundaries in the middle of a
    // macroblock row, while rows are finished by whole macroblock rows.
    plan.in_order = sh % 2 == 0;
    for (int i = 0; i < n; ++i) {
        const slice_descriptor &s = table[i];
        if (s.missing) {
            // A later decoded slice overwrites this 0, so a missing slice affects the quantiser
            // only when it is the last one handled.
            plan.deblock_qp = 0;
            plan.in_order = false;
            ++plan.handled;
            continue;
        }
        bit_reader br = make_bit_reader(s.start, end);
        slice_header h;
        if (parse_slice_header(br, h) < 0) {
            plan.status = decode_status::bad_slice_header;
            break;
        }
        if (!has_references(refs, h.coding_type)) {
            plan.status = decode_status::missing_references;
            break;
        }
        if (h.start_row != i * sh) plan.in_order = false;
        if (h.coding_type != coding_type::intra && h.coding_type != coding_type::bidirectional)
            plan.slices_apart = false;
        plan.last_slice_type = h.coding_type;
        plan.deblock_qp = h.slice_qp;
        ++plan.decoded;
        ++plan.handled;
    }
    // Otherwise row finishing would run to the bottom of the picture over positions that were not
    // decoded.
    if (plan.status != decode_status::ok) plan.in_order = false;
}

} // namespace

// Rounds up, so a partly filled last slice counts: with slice_height 4 a slice covers 32 lines,
// and height 480 gives 511 / 32 = 15, height 488 gives 519 / 32 = 16. slice_height must not be 0;
// start_picture turns away values up to 1 beforehand.
int slice_count(int slice_height, int height) {
    return (8 * slice_height + height - 1) / (8 * slice_height);
}

reference_set references_of(const picture_queue &q) {
    reference_set r;
    r.newest.pic = queue_picture_back(q, 0);
    r.previous.pic = queue_picture_back(q, 1);
    r.key.pic = newest_key_picture(q);
    r.count = q.count;
    return r;
}

frame_start read_frame_start(const uint8_t *input, int size) {
    frame_start s{make_bit_reader(input, input + size)};
    // a sequence header counts only at the very start of the frame
    if (size >= start_code_bytes && is_sequence_code_at(input))
        s.has_sequence_header = parse_sequence_header(s.reader, s.sequence) == 0;
    return s;
}

// The rotation comes first because it sets current_picture, which may be null after an error,
// hence the early return before it is written to.
decode_status start_picture(decoder &d, coding_type t) {
    const decode_status rotated = rotate_queues(d, t);
    if (rotated != decode_status::ok) return rotated;
    d.current_picture->slices = 1; // until the slices are laid out: none decoded
    d.current_picture->decoded_slices = 0;
    d.slice_height = d.slice_heights[slice_height_index(t)];
    // one block row per slice halves to no macroblock rows at all
    if (d.slice_height <= 1) return decode_status::no_slices;
    return decode_status::ok;
}

decode_status begin_picture_step(decoder &d, frame_buffers &b, int size, const bit_reader &br,
                                 const fragment_list &fragments, picture_plan &plan) {
    plan = picture_plan{};
    const std::optional<coding_type> t = read_picture_header(br);
    if (!t) return plan.status = decode_status::no_picture_header;
    plan.type = plan.last_slice_type = *t;
    plan.status = start_picture(d, *t);
    // no_slices is reported after the rotation has taken a picture, so that picture still has to
    // be finished, which for a committed type means its borders.
    plan.has_picture = plan.status == decode_status::ok || plan.status == decode_status::no_slices;
    if (plan.status != decode_status::ok) return plan.status;
    const int sh = d.slice_height;
    const int n = slice_count(sh, d.height);
    if (n <= 0) return plan.status = decode_status::no_slices;
    if (!reserve_frame(b, n, d)) {
        plan.has_picture = false;
        return plan.status = decode_status::no_memory;
    }
    slice_descriptor *table = b.slices;
    // Each position starts out marked missing but with its own start row (0, 4, 8 for sh 4), so
    // one that cut_slices leaves untouched is concealed in the right place.
    for (int i = 0; i < n; ++i) table[i] = {i * sh, nullptr, 0, 1};
    cut_slices(fragments, table, n, b.input, sh, size);
    plan_slices(table, n, sh, b.input + size, references_of(d.ref_queue), plan);
    d.current_picture->slices = n;
    d.current_picture->decoded_slices = plan.decoded;
    return plan.status;
}

void bind_frame_context(frame_context &f, decoder &d, frame_buffers &b, int size, int slices,
                        row_finish &rows) {
    f = frame_context{};
    f.dsp = &d.dsp;
    f.input = b.input;
    f.input_size = size;
    f.slices = b.slices;
    f.slice_count = slices;
    f.slice_height = d.slice_height;
    f.intra_mode_map = b.intra_mode_map;
    f.current = d.current_picture;
    f.refs = references_of(d.ref_queue);
    f.saves = d.saves;
    f.rows = &rows;
}

void start_picture_slices(frame_context &f, const picture_plan &plan, uint8_t *out) {
    *f.rows = row_finish{};
    // A step that stopped before laying out its slices has not reserved the map, which may then be
    // absent or too small for this picture.
    if (plan.slices > 0) {
        const picture &cur = *f.current;
        const size_t map_entries = size_t(cur.H8 + 2) * size_t(cur.W8 + 2);
        for (size_t i = 0; i < map_entries; ++i) f.intra_mode_map[i] = -1;
    }
    if (plan.in_order) begin_row_finish(f, plan.deblock_qp, out);
}

void decode_planned_slice(frame_context &f, int i) {
    slice_descriptor &s = f.slices[i];
    if (s.missing) {
        conceal_slice_rows(f, s.start_row);
        return;
    }
    // the plan has read its header: the slice decodes
    static_cast<void>(decode_slice_data(f, s));
}

void finish_picture_slices(frame_context &f, const picture_plan &plan) {
    if (!f.current) return;
    if (plan.in_order) {
        finish_remaining_rows(f);
        return;
    }
    picture &cur = *f.current;
    // A stopped step skips deblocking but still goes on to the borders, because the next
    // rotate_queues commits the pending picture however its decoding ended.
    if (plan.status == decode_status::ok) {
        const picture *ra, *rb;
        deblock_references(f.refs, cur.coding_type, ra, rb);
        f.dsp->deblock(cur, ra, rb, f.slice_height, plan.deblock_qp);
    }
    // pictures that are committed are read beyond their edges
    if (cur.coding_type != coding_type::bidirectional) extend_borders(cur);
}

void decode_picture_slices(frame_context &f, const picture_plan &plan, uint8_t *out) {
    start_picture_slices(f, plan, out);
    // If the header at position 2 of 4 cannot be read, handled is 2: positions 0 and 1 are
    // processed and the loop ends before the bad one.
    for (int i = 0; i < plan.handled; ++i) decode_planned_slice(f, i);
    finish_picture_slices(f, plan);
}

void finish_picture_plain(frame_context &f, int qp) {
    picture &cur = *f.current;
    const picture *ra, *rb;
    deblock_references(f.refs, cur.coding_type, ra, rb);
    f.dsp->deblock(cur, ra, rb, f.slice_height, qp);
    if (cur.coding_type != coding_type::bidirectional) extend_borders(cur);
}

picture *end_picture_step(decoder &d, const picture_plan &plan) {
    if (plan.handled > 0) {
        d.last_slice_type = plan.last_slice_type;
        d.last_slice_qp = plan.deblock_qp;
    }
    if (plan.status != decode_status::ok) return nullptr;
    retire_key_picture(d, plan.last_slice_type);
    return d.output_picture;
}

void retire_key_picture(decoder &d, coding_type last_slice_type) {
    // A key picture just decoded is still in the work queue, so the newest key picture found in
    // the reference queue is the one before it.
    if (is_key_type(last_slice_type)) release_picture(d.ref_queue, newest_key_picture(d.ref_queue));
}

} // namespace zuldec
