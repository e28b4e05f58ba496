// decode(): one coded frame in, at most one picture out.
#include "decode/frame.h"

#include <cstring>
#include <optional>

#include "bitstream/cut_slices.h"
#include "bitstream/headers.h"
#include "bitstream/start_code.h"
#include "common/aligned_alloc.h"
#include "deblock/deblock.h"
#include "decode/frame_rows.h"
#include "decode/slice.h"
#include "zuldec.h"

namespace zuldec {

// Plane offsets come from the full picture size, not from the line range, so a picture may be
// copied in several calls. A 16 x 16 picture has Cb at byte 256 and Cr at 320. Nothing is checked
// against the buffer here; callers compare the capacity first.
void copy_out_lines(const picture &p, uint8_t *out, int first, int end, int cfirst, int cend) {
    const size_t w = size_t(p.width), cw = w / 2;
    uint8_t *out_cb = out + w * size_t(p.height);
    uint8_t *out_cr = out_cb + cw * size_t(p.height / 2);
    for (int r = first; r < end; ++r) std::memcpy(out + size_t(r) * w, p.y + r * p.luma_stride, w);
    for (int r = cfirst; r < cend; ++r) {
        std::memcpy(out_cb + size_t(r) * cw, p.cb + r * p.chroma_stride, cw);
        std::memcpy(out_cr + size_t(r) * cw, p.cr + r * p.chroma_stride, cw);
    }
}

namespace {

// The input copy a decoder keeps between calls: enough for the frames of an
// honest stream of its size, so that one huge frame does not stay resident.
size_t input_retained(const decoder &d) {
    // Twice the output picture, but at least 1 MiB, which is also the limit while no size is
    // known. For 1280 x 720 a picture takes 1382400 bytes, so 2764800 are kept.
    const uint64_t picture = d.configured ? output_picture_bytes(d.width, d.height) : 0;
    const uint64_t keep = 2 * picture > (1u << 20) ? 2 * picture : (1u << 20);
    return size_t(keep);
}

bool ensure_input(decoder &d, int size) {
    size_t need = size_t(size);
    if (d.input && need <= d.input_capacity) return true;
    // Grows by half to spare later frames a reallocation, yet the spare room may not pass the
    // retained limit: 10000 bytes reserve 15000, while 3 MiB before any sequence header reserve
    // exactly 3 MiB.
    size_t cap = need < 4096 ? 4096 : need + need / 2;
    if (cap > input_retained(d)) cap = need > input_retained(d) ? need : input_retained(d);
    // The new block is had before the old one goes, so a failure leaves the decoder unchanged. The
    // old bytes are not carried over because decode_frame copies the whole frame in afterwards.
    auto *p = static_cast<uint8_t *>(alloc_aligned64(cap + bit_reader_padding));
    if (!p) return false;
    free_aligned64(d.input);
    d.input = p;
    d.input_capacity = cap;
    return true;
}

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

void copy_picture_out(decoder &d, const picture &p, uint8_t *out) {
    // Recorded even when out is null: the picture then counts as delivered, and flush_picture will
    // not hand it out again.
    d.last_output_serial = p.serial;
    ++d.output_copies;
    if (!out) return;
    // the picture went out row by row as it was finished
    if (d.rows.active && d.rows.out == out && &p == d.current_picture) return;
    copy_out_lines(p, out, 0, p.height, 0, p.height / 2);
}

decode_status decode_picture(decoder &d, const bit_reader &br, const fragment_list &fragments,
                             uint8_t *out) {
    const std::optional<coding_type> t = read_picture_header(br);
    if (!t) return decode_status::no_picture_header;
    const decode_status started = start_picture(d, *t);
    if (started != decode_status::ok) return started;
    const int sh = d.slice_height;
    // Rounds up so that a partial slice at the bottom gets an entry. With sh = 4 a slice covers 32
    // lines, and a height of 100 gives (32 + 99) / 32 = 4 slices.
    const int n = (8 * sh + d.height - 1) / (8 * sh);
    if (n <= 0) return decode_status::no_slices;
    if (!reserve_aligned64(d.slices, d.slice_capacity, int32_t(n))) return decode_status::no_memory;
    picture &cur = *d.current_picture;
    cur.slices = n;
    slice_descriptor *table = d.slices;
    // The table is reused between frames, so every entry is set anew: it starts at block row i *
    // sh and counts as missing until cut_slices finds its data.
    for (int i = 0; i < n; ++i) table[i] = {i * sh, nullptr, 0, 1};
    cut_slices(fragments, table, n, d.input, sh, d.input_size);

    const bool by_rows = begin_frame_rows(d, table, n, out);
    for (int i = 0; i < n; ++i) {
        if (table[i].missing) {
            d.last_slice_qp = 0;
            conceal_slice_rows(d, table[i].start_row);
        } else {
            // later slices are neither decoded nor concealed; decode_slice_data saves the
            // slice's rows as it goes
            const decode_status decoded = decode_slice_data(d, table[i]);
            if (decoded != decode_status::ok) {
                // not reached row by row: its headers were all read before
                d.row_decoded = nullptr;
                return decoded;
            }
            ++cur.decoded_slices;
        }
    }
    if (by_rows) end_frame_rows(d);
    return decode_status::ok;
}

} // namespace

// The reference pictures whose side information the deblocking strengths compare with.
void reference_pictures(const decoder &d, coding_type type, const picture *&a, const picture *&b) {
    // Both stay null for the other types, and also for a bidirectional picture with fewer than two
    // references held.
    a = b = nullptr;
    if (type == coding_type::predicted) {
        a = newest_picture(d.ref_queue);
    } else if (type == coding_type::key_predicted) {
        a = newest_key_picture(d.ref_queue);
    } else if (type == coding_type::bidirectional && d.ref_queue.count >= 2) {
        a = queue_picture_back(d.ref_queue, 1);
        b = queue_picture_back(d.ref_queue, 0);
    }
}

void reset_decoder(decoder &d) {
    clear_queue(d.ref_queue);
    clear_queue(d.work_queue);
    // These two point at pictures of the queues just cleared and must not outlive them.
    d.output_picture = nullptr;
    d.current_picture = nullptr;
    d.last_output_serial = 0;
    // the size-dependent buffers go too: the next accepted size brings fresh ones
    free_aligned64(d.save_y);
    free_aligned64(d.save_cr);
    free_aligned64(d.save_cb);
    free_aligned64(d.intra_mode_map);
    d.save_y = d.save_cr = d.save_cb = nullptr;
    d.intra_mode_map = nullptr;
    d.width = -1;
    d.height = -1;
    d.W8 = d.H8 = 0;
    d.luma_stride = d.chroma_stride = 0;
    d.configured = 0;
}

decode_status apply_sequence_header(decoder &d, const sequence_header &sh) {
    const bool refused = sh.width > ZULDEC_MAX_DIMENSION || sh.height > ZULDEC_MAX_DIMENSION;
    // The size limit is tested first, so a refused size never reaches the allocations. A repeated
    // header of the same size keeps buffers and reference pictures and changes the slice heights
    // alone.
    if (refused || ((sh.width != d.width || sh.height != d.height) &&
                    !resize_decoder(d, sh.width, sh.height))) {
        reset_decoder(d);
        return decode_status::no_memory;
    }
    for (int i = 0; i < 4; ++i) d.slice_heights[i] = sh.slice_heights[i];
    d.configured = 1;
    return decode_status::ok;
}

decode_status start_picture(decoder &d, coding_type t) {
    // Must come first: it chooses the current picture, which the lines below write to.
    const decode_status rotated = rotate_queues(d, t);
    if (rotated != decode_status::ok) return rotated;
    d.current_picture->slices = 1; // until the slices are laid out: none decoded
    d.current_picture->decoded_slices = 0;
    d.current_picture->borders_extended = false;
    d.last_slice_type = t;
    d.slice_height = d.slice_heights[slice_height_index(t)];
    // The border entries are cleared along with the blocks: 640 x 480 has 80 x 60 blocks and so 82
    // x 62 = 5084 entries.
    const size_t map_entries = size_t(d.H8 + 2) * size_t(d.W8 + 2);
    for (size_t i = 0; i < map_entries; ++i) d.intra_mode_map[i] = -1;
    // one block row per slice halves to no macroblock rows at all
    if (d.slice_height <= 1) return decode_status::no_slices;
    return decode_status::ok;
}

void finish_picture(decoder &d) {
    picture &cur = *d.current_picture;
    const picture *ra, *rb;
    // Looked up before the release below, because for a key-predicted picture ra is the very key
    // picture that may be retired there.
    reference_pictures(d, cur.coding_type, ra, rb);
    if (!d.rows.active) d.dsp.deblock(cur, ra, rb, d.slice_height, d.last_slice_qp);
    // The current picture enters the reference queue only at the next rotation, so the newest key
    // picture found here is still the previous one.
    if (is_key_type(d.last_slice_type))
        release_picture(d.ref_queue, newest_key_picture(d.ref_queue));
}

bool resize_decoder(decoder &d, int width, int height) {
    const plane_geometry g = picture_geometry(width, height);
    const int W8 = width / 8, H8 = height / 8;
    const size_t luma = size_t(g.luma_stride) * size_t(8 * H8 + 8);
    const size_t chroma = size_t(g.chroma_stride) * size_t(4 * H8 + 8);
    const size_t map = size_t(W8 + 2) * size_t(H8 + 2) * sizeof(int32_t);
    auto *sy = static_cast<uint8_t *>(alloc_aligned64_zero(luma));
    auto *scr = static_cast<uint8_t *>(alloc_aligned64_zero(chroma));
    auto *scb = static_cast<uint8_t *>(alloc_aligned64_zero(chroma));
    auto *im = static_cast<int32_t *>(alloc_aligned64_zero(map));
    // All four buffers or none: whatever was obtained is given back, and d has not been touched so
    // far.
    if (!sy || !scr || !scb || !im) {
        free_aligned64(sy);
        free_aligned64(scr);
        free_aligned64(scb);
        free_aligned64(im);
        return false;
    }
    free_aligned64(d.save_y);
    free_aligned64(d.save_cr);
    free_aligned64(d.save_cb);
    free_aligned64(d.intra_mode_map);
    d.save_y = sy;
    d.save_cr = scr;
    d.save_cb = scb;
    d.intra_mode_map = im;
    d.width = width;
    d.height = height;
    d.luma_stride = g.luma_stride;
    d.chroma_stride = g.chroma_stride;
    d.W8 = W8;
    d.H8 = H8;
    // Pictures of the old size cannot serve as references for the new one.
    clear_queue(d.ref_queue);
    clear_queue(d.work_queue);
    d.output_picture = nullptr;
    d.current_picture = nullptr;
    d.last_output_serial = 0;
    return true;
}

namespace {

decode_status decode_copied_frame(decoder &d, int size, const fragment_list *fragments,
                                  uint8_t *out, uint64_t capacity, zuldec_frame_info *info) {
    const bit_reader start = make_bit_reader(d.input, d.input + size);
    bit_reader br = start;

    // a sequence header counts only at the very start of the frame
    if (size >= start_code_bytes && is_sequence_code_at(d.input)) {
        sequence_header sh;
        parse_sequence_header(br, sh);
        // An oversized picture skips the capacity test so that apply_sequence_header refuses it
        // and resets the decoder, instead of the caller being told to bring a larger buffer.
        if (sh.width <= ZULDEC_MAX_DIMENSION && sh.height <= ZULDEC_MAX_DIMENSION) {
            // Returns before the header is applied or the queues rotate, so the same frame can be
            // passed again.
            if (refuse_small(sh.width, sh.height, capacity, info)) return decode_status::too_small;
        }
        const decode_status applied = apply_sequence_header(d, sh);
        if (applied != decode_status::ok) return applied;
    } else if (d.configured) {
        if (refuse_small(d.width, d.height, capacity, info)) return decode_status::too_small;
    }
    if (!d.configured) return decode_status::not_configured;
    d.input_size = size;

    // Without a fragment list the frame is treated as one fragment from offset 0 to its end.
    const fragment whole = {uint32_t(size), 0};
    const fragment_list all = {1, &whole};
    const decode_status r = decode_picture(d, br, fragments ? *fragments : all, out);
    if (r == decode_status::no_memory) { // a picture or the slice table could not be had
        reset_decoder(d);
        return r;
    }
    const picture *copied = nullptr;
    if (r == decode_status::ok) {
        // Deblocking has to precede the copy, since the output picture may be the one just
        // decoded.
        finish_picture(d);
        if (d.output_picture) {
            copy_picture_out(d, *d.output_picture, out);
            if (out) copied = d.output_picture;
        }
    }
    // Cleared only now, as finish_picture and copy_picture_out both consult it, and also after a
    // failed picture so that a later flush copies all lines.
    d.rows.active = false;
    report(d, copied, info);
    return r;
}

} // namespace

int decode_frame(decoder &d, const uint8_t *data, int size, const fragment_list *fragments,
                 uint8_t *out, uint64_t capacity, zuldec_frame_info *info) {
    // Filled in first so that the early returns below leave a valid report.
    report(d, nullptr, info);
    if (size < 0 || (!data && size > 0) || size > ZULDEC_MAX_FRAME_SIZE)
        return public_result(decode_status::bad_arguments, false);
    // refused: nothing changed
    if (!ensure_input(d, size)) return public_result(decode_status::bad_arguments, false);
    if (size > 0) std::memcpy(d.input, data, size_t(size));
    // The buffer is reused, so bytes of an earlier, longer frame could otherwise follow this one
    // where the bit reader may look ahead.
    std::memset(d.input + size, 0, bit_reader_padding);
    const decode_status s = decode_copied_frame(d, size, fragments, out, capacity, info);
    // A due picture decides the result even when decoding failed: a bad slice header with an
    // output picture pending gives ZULDEC_OK while info->copied is 0.
    const int r = public_result(s, d.output_picture != nullptr);
    // The decoder may have been reset since the last report, so the size is reported again.
    // ZULDEC_TOO_SMALL is left out to preserve what refuse_small wrote.
    if (r == ZULDEC_NO_MEMORY || r == ZULDEC_NOT_CONFIGURED) report(d, nullptr, info);
    // a frame far larger than the stream's pictures does not stay resident
    if (d.input_capacity > input_retained(d)) {
        free_aligned64(d.input);
        d.input = nullptr;
        d.input_capacity = 0;
    }
    return r;
}

int flush_picture(decoder &d, uint8_t *out, uint64_t capacity, zuldec_frame_info *info) {
    report(d, nullptr, info);
    // The work queue is asked first and the reference queue only if that holds nothing. The
    // picture stays in its queue; the serial test below is what stops it from going out twice.
    const picture *p = newest_picture(d.work_queue);
    if (!p) p = newest_picture(d.ref_queue);
    if (!p || p->serial == d.last_output_serial) return public_result(decode_status::ok, false);
    // A refusal leaves last_output_serial alone, so the flush can be repeated with more room.
    if (refuse_small(p->width, p->height, capacity, info))
        return public_result(decode_status::too_small, true);
    copy_picture_out(d, *p, out);
    if (out) report(d, p, info);
    return public_result(decode_status::ok, true);
}

} // namespace zuldec
