#include "encode/encoder_recon.h"

#include <algorithm>

#include "api/decoder_instance.h"
#include "deblock/deblock.h"
#include "decode/frame.h"
#include "decode/macroblock.h"
#include "decode/slice.h"
#include "dsp/cpu.h"

namespace zuldec {

namespace {

// slice heights in stream order serve coding types 0, 3, 1, 2
constexpr int slice_height_slot[4] = {0, 2, 3, 1};

int macroblock_qp(bit_reader &br, int slice_qp, bool qp_change) {
    int qp = slice_qp;
    if (qp_change && read_bit(br)) qp = read_bit(br) ? slice_qp - 2 : slice_qp + 2;
    return qp < 0 ? 0 : (qp > 63 ? 63 : qp);
}

// zero bytes behind a macroblock's bits that still count as data, so that the
// reader's count of consumed bits stays exact to the last bit
constexpr size_t slack = 16;

// bits [from, to) of the writer, from bit 0 of out, followed by zeros
void copy_bits(const bit_writer &bw, uint64_t from, uint64_t to, std::vector<uint8_t> &out) {
    const uint64_t n = to - from;
    const size_t bytes = size_t((n + 7) / 8);
    out.assign(bytes + slack + bit_reader_padding, 0);
    for (uint64_t i = 0; i < n; ++i)
        if (writer_bit(bw, from + i)) out[size_t(i >> 3)] |= uint8_t(0x80u >> (i & 7));
}

} // namespace

bool recon_create(recon_state &r, unsigned cpu_mask) {
    r.dec = create_decoder_instance();
    if (!r.dec) return false;
    r.dec->dsp = build_dsp_table(select_dsp_primitives(detect_cpu_features() & cpu_mask,
                                                       r.dec->mmx_disabled, r.dec->sse2_disabled));
    return true;
}

void recon_destroy(recon_state &r) {
    free_decoder_instance(r.dec);
    r.dec = nullptr;
}

bool recon_begin_picture(recon_state &r, const sequence_header *seq, int type) {
    decoder &d = *r.dec;
    if (seq) {
        if ((seq->width != d.width || seq->height != d.height) &&
            !resize_decoder(d, seq->width, seq->height))
            return false;
        for (int i = 0; i < 4; ++i) d.slice_heights[i] = seq->slice_heights[i];
        d.configured = 1;
    }
    if (!d.configured) return false;
    d.input_size = 0;
    if (begin_picture(d, type) < 0) return false;
    d.coding_type = type;
    d.slice_height = d.slice_heights[slice_height_slot[type & 3]];
    const size_t map_entries = size_t(d.H8 + 2) * size_t(d.W8 + 2);
    std::fill(d.intra_mode_map, d.intra_mode_map + map_entries, -1);
    return d.slice_height > 1;
}

bool recon_begin_slice(recon_state &r, int type, int slice_qp) {
    decoder &d = *r.dec;
    const bool refs = type == 1   ? d.ref_queue.count >= 1
                      : type == 2 ? d.ref_queue.count >= 2
                      : type == 3 ? newest_key_picture(d.ref_queue) != nullptr
                                  : true;
    if (!refs) return false;
    d.coding_type = type;
    d.slice_qp = slice_qp;
    return true;
}

bool recon_coded_mb(recon_state &r, const bit_writer &bw, uint64_t from, uint64_t to, int mbx,
                    int mby, const slice_header &h) {
    decoder &d = *r.dec;
    copy_bits(bw, from, to, r.bits);
    const size_t data = r.bits.size() - bit_reader_padding;
    bit_reader br = make_bit_reader(r.bits.data(), r.bits.data() + data);
    const bool qp_change = h.qp_change != 0;
    const int sh = d.slice_height;
    if (h.coding_type == 0) {
        decode_intra_mb(d, br, mbx, mby, macroblock_qp(br, h.slice_qp, qp_change), sh);
    } else {
        read_ue(br); // the skip run in front of this macroblock
        if (h.coding_type == 2) {
            const int t = read_b_mb_type(br);
            const int qp = macroblock_qp(br, h.slice_qp, qp_change);
            if (t == 7) {
                decode_intra_mb(d, br, mbx, mby, qp, sh);
            } else if (t == 0) {
                const int dir = int(read_bit(br));
                decode_inter_mb(d, br, mbx, mby, qp, 0, dir);
            } else {
                decode_b_direct_mb(d, br, mbx, mby, qp);
            }
        } else {
            const int t = read_p_mb_type(br);
            const int qp = macroblock_qp(br, h.slice_qp, qp_change);
            if (t == 7)
                decode_intra_mb(d, br, mbx, mby, qp, sh);
            else
                decode_inter_mb(d, br, mbx, mby, qp, t, h.coding_type == 3 ? -1 : 0);
        }
    }
    return uint64_t(bits_consumed(br)) == to - from;
}

void recon_skipped_mb(recon_state &r, int mbx, int mby, int slice_type) {
    if (slice_type == 2)
        decode_b_skip_mb(*r.dec, mbx, mby);
    else
        decode_p_skip_mb(*r.dec, mbx, mby, slice_type == 3 ? -1 : 0);
}

void recon_end_slice(recon_state &r, int start_row) { save_slice_rows(*r.dec, start_row); }

void recon_end_picture(recon_state &r) {
    decoder &d = *r.dec;
    picture &cur = *d.current_picture;
    const picture *pa = nullptr, *pb = nullptr;
    if (cur.coding_type == 1) {
        pa = newest_picture(d.ref_queue);
    } else if (cur.coding_type == 3) {
        pa = newest_key_picture(d.ref_queue);
    } else if (cur.coding_type == 2 && d.ref_queue.count >= 2) {
        pa = queue_picture_back(d.ref_queue, 1);
        pb = queue_picture_back(d.ref_queue, 0);
    }
    deblock_picture(d.H8, cur.y, cur.u, cur.v, cur.luma_stride, cur.chroma_stride, d.W8,
                    d.slice_height, cur.coding_type, cur.block_info, pa ? pa->block_info : nullptr,
                    pb ? pb->block_info : nullptr, d.slice_qp);
    if (d.coding_type == 0 || d.coding_type == 3)
        release_picture(d.ref_queue, newest_key_picture(d.ref_queue));
}

picture *recon_current(const recon_state &r) { return r.dec->current_picture; }

const picture *recon_reference(const recon_state &r, int type, int back) {
    const picture_queue &q = r.dec->ref_queue;
    if (type == 3) return back == 0 ? newest_key_picture(q) : nullptr;
    if (type == 1) return back == 0 ? newest_picture(q) : nullptr;
    if (type == 2) return queue_picture_back(q, back);
    return nullptr;
}

} // namespace zuldec
