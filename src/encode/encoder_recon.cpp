/*
 * Rebuilds the encoder's pictures by driving a decoder instance. After recon_create the calls run
 * in decoding order: picture begin, then for each slice its begin, macroblocks and end, then
 * picture end. The frame context bound at picture begin carries the state between them, and the
 * last slice's type and quantiser are kept for finishing the picture. Coded macroblocks are cut
 * out of the writer bit by bit and read back.
 */
#include "encode/encoder_recon.h"

#include <algorithm>

#include "common/aligned_alloc.h"
#include "decode/decoder_instance.h"
#include "decode/macroblock.h"
#include "decode/picture_step.h"
#include "decode/sequence.h"
#include "decode/slice.h"
#include "decode/slice_save_areas.h"

namespace zuldec {

namespace {

// zero bytes behind a macroblock's bits that still count as data, so that the
// reader's count of consumed bits stays exact to the last bit
constexpr size_t slack = 16;

// bits [from, to) of the writer, from bit 0 of out, followed by zeros
void copy_bits(const bit_writer &bw, uint64_t from, uint64_t to, std::vector<uint8_t> &out) {
    // to must not be below from, as the difference is unsigned. 13 bits take 2 bytes, with the
    // first bit at 0x80 of byte 0.
    const uint64_t n = to - from;
    const size_t bytes = size_t((n + 7) / 8);
    out.assign(bytes + slack + bit_reader_padding, 0);
    for (uint64_t i = 0; i < n; ++i)
        if (writer_bit(bw, from + i)) out[size_t(i >> 3)] |= uint8_t(0x80u >> (i & 7));
}

} // namespace

bool recon_create(recon_state &r, unsigned cpu_mask) {
    r.dec = create_decoder_instance(cpu_mask);
    return r.dec != nullptr;
}

void recon_destroy(recon_state &r) {
    free_decoder_instance(r.dec);
    free_frame_buffers(r.buffers);
    // Keeps the freed decoder from being reached through r.
    r.dec = nullptr;
}

bool recon_begin_picture(recon_state &r, const sequence_header *seq, coding_type type) {
    decoder &d = *r.dec;
    // Without a new header the configuration from an earlier one stays in force, and the next
    // check fails if there was none.
    if (seq && apply_sequence_header(d, *seq) != decode_status::ok) return false;
    if (!d.configured) return false;
    if (start_picture(d, type) != decode_status::ok) return false;
    const size_t map_entries = size_t(d.H8 + 2) * size_t(d.W8 + 2);
    if (!reserve_aligned64(r.buffers.intra_mode_map, r.buffers.map_capacity, map_entries))
        return false;
    // The buffer may still hold the modes of the previous picture, so the whole map is reset.
    for (size_t i = 0; i < map_entries; ++i) r.buffers.intra_mode_map[i] = -1;
    // Bound after the reservation, which may have moved the map.
    bind_frame_context(r.frame, d, r.buffers, 0, 0, r.rows);
    r.last_slice_type = type;
    return true;
}

bool recon_begin_slice(recon_state &r, coding_type type, int slice_qp) {
    // Checked first, so a rejected slice leaves the last type and quantiser unchanged.
    if (!has_references(r.frame.refs, type)) return false;
    r.last_slice_type = type;
    r.last_slice_qp = slice_qp;
    return true;
}

bool recon_coded_mb(recon_state &r, const bit_writer &bw, uint64_t from, uint64_t to, int mbx,
                    int mby, const slice_header &h) {
    copy_bits(bw, from, to, r.bits);
    // The reader's end includes the slack but not the padding.
    const size_t data = r.bits.size() - bit_reader_padding;
    bit_reader br = make_bit_reader(r.bits.data(), r.bits.data() + data);
    // Intra slices carry no skip run, so reading one there would eat into the macroblock's own
    // bits.
    if (h.coding_type != coding_type::intra)
        read_ue(br); // the skip run in front of this macroblock
    decode_coded_mb(r.frame, br, h.coding_type, mbx, mby, h.slice_qp, h.qp_change != 0);
    // Catches a writer and decoder that disagree on the length of the syntax, but does not compare
    // samples.
    return uint64_t(bits_consumed(br)) == to - from;
}

void recon_skipped_mb(recon_state &r, int mbx, int mby, coding_type slice_type) {
    if (slice_type == coding_type::bidirectional)
        decode_b_skip_mb(r.frame, mbx, mby);
    else
        decode_p_skip_mb(r.frame, mbx, mby, reference_selector(slice_type));
}

void recon_end_slice(recon_state &r, int start_row) { save_slice_rows(r.frame, start_row); }

void recon_end_picture(recon_state &r) {
    // The whole picture is finished with the quantiser of its last slice, and before the key
    // picture is retired.
    finish_picture_plain(r.frame, r.last_slice_qp);
    retire_key_picture(*r.dec, r.last_slice_type);
}

picture *recon_current(const recon_state &r) { return r.dec->current_picture; }

// Gives nullptr for intra pictures, and for a back other than 0 in both predicted types.
const picture *recon_reference(const recon_state &r, coding_type type, int back) {
    const picture_queue &q = r.dec->ref_queue;
    switch (type) {
    case coding_type::key_predicted:
        return back == 0 ? newest_key_picture(q) : nullptr;
    case coding_type::predicted:
        return back == 0 ? newest_picture(q) : nullptr;
    case coding_type::bidirectional:
        return queue_picture_back(q, back);
    case coding_type::intra:
        break;
    }
    return nullptr;
}

} // namespace zuldec
