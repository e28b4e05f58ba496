/*
 * Serialises sequence and slice headers and computes the slice length field. Take h.length from
 * slice_length_for with the same escape choice, or the field will not match the header form
 * written.
 */
#include "encode/header_writer.h"

namespace zuldec {

int slice_height_for_type(const sequence_header &seq, coding_type t) {
    return seq.slice_heights[slice_height_index(t)];
}

void write_sequence_header(bit_writer &bw, const sequence_header &seq) {
    bw.put(0xFFFFFF00u | uint32_t(code_sequence), 32);
    bw.put(uint32_t(seq.width), 16);
    bw.put(uint32_t(seq.height), 16);
    for (int h : seq.slice_heights) bw.put(uint32_t(h), 8);
}

uint64_t slice_length_for(uint64_t data_bytes, bool escape) {
    // 16-bit length field plus the type / quantiser / flag / reserved bytes
    uint64_t length = 4 + data_bytes;
    // 65531 data bytes give 65535, which reaches the escape value and becomes 65538 with the
    // 24-bit length counted.
    if (escape || length >= slice_length_escape) length += 3;
    return length;
}

void write_slice_header(bit_writer &bw, const slice_header &h, bool escape, uint32_t reserved) {
    bw.put(0xFFFFFFu, 24);
    bw.put(uint32_t(code_slice_first) | uint32_t(h.start_row & 0x3F), 8);
    if (escape || h.length >= slice_length_escape) {
        bw.put(slice_length_escape, 16);
        bw.put(h.length, 24);
    } else {
        bw.put(h.length, 16);
    }
    // These four fields total 16 bits, which keeps the writer byte aligned.
    bw.put(uint32_t(h.coding_type), 2);
    bw.put(uint32_t(h.slice_qp), 6);
    bw.put(h.qp_change ? 1u : 0u, 1);
    bw.put(reserved, 7);
}

} // namespace zuldec
