/*
 * Reads header fields from a frame's raw bytes without decoding any picture. An optional 12-byte
 * sequence header comes first, then slices, each with a 4-byte start code, a length field and a
 * byte holding coding type and qp. Data that ends early gives partial results, not an error.
 */
#include "syntax.h"

#include "bitstream/start_code.h"

namespace zuldec::cli {

namespace {

// Reads the length field at `pos` (right after a start code). Returns the
// number of bytes the field took, 0 when it does not fit.
size_t read_length(const uint8_t *data, size_t size, size_t pos, uint32_t &length) {
    if (pos > size) return 0;
    return static_cast<size_t>(read_slice_length(data + pos, size - pos, &length));
}

} // namespace

const char *coding_type_name(found_type type) {
    if (!type) return "unknown";
    switch (*type) {
    case coding_type::intra:
        return "intra";
    case coding_type::predicted:
        return "predicted";
    case coding_type::bidirectional:
        return "bidirectional";
    case coding_type::key_predicted:
        return "key-predicted";
    }
    return "unknown";
}

bool parse_sequence(const uint8_t *data, size_t size, sequence_fields &seq) {
    if (size < 12 || !is_sequence_code_at(data)) return false;
    // Sizes are stored high byte first: 0x02 0xD0 gives 720.
    seq.width = data[4] << 8 | data[5];
    seq.height = data[6] << 8 | data[7];
    for (size_t i = 0; i < 4; ++i) seq.slice_heights[i] = data[8 + i];
    return true;
}

// Looks only at a slice directly at the start or right after the sequence header. Other bytes
// there give nullopt, whereas parse_frame() searches on.
found_type parse_picture_type(const uint8_t *data, size_t size, bool has_sequence) {
    const size_t pos = has_sequence ? 12 : 0;
    if (pos + 4 > size || !is_slice_code_at(data + pos)) return std::nullopt;
    uint32_t length = 0;
    const size_t taken = read_length(data, size, pos + 4, length);
    if (taken == 0 || pos + 4 + taken >= size) return std::nullopt;
    return coding_type_from_bits(data[pos + 4 + taken] >> 6);
}

frame_fields parse_frame(const uint8_t *data, size_t size) {
    frame_fields f;
    f.has_sequence = parse_sequence(data, size, f.sequence);
    f.coding_type = parse_picture_type(data, size, f.has_sequence);
    size_t c = 0;
    while (c + 4 <= size) {
        if (!is_slice_code_at(data + c)) {
            ++c;
            continue;
        }
        slice_fields s;
        s.offset = c;
        s.start_row = slice_start_row(data[c + 3]);
        const size_t taken = read_length(data, size, c + 4, s.length);
        if (taken == 0) {
            s.truncated = true;
            f.slices.push_back(s);
            break;
        }
        if (c + 4 + taken < size) {
            // The top two bits are the type and the low six the qp: 0x4A gives type bits 1 and qp
            // 10.
            s.coding_type = coding_type_from_bits(data[c + 4 + taken] >> 6);
            s.qp = data[c + 4 + taken] & 0x3F;
        }
        // The length counts from just after the start code and includes its own field. Adding in
        // 64 bits keeps a huge length from wrapping where size_t has 32.
        if (c + 4 + static_cast<uint64_t>(s.length) > size) {
            s.truncated = true;
            f.slices.push_back(s);
            break;
        }
        f.slices.push_back(s);
        // Jumps over the payload, so bytes in it are not searched for start codes. A slice at 12
        // with length 40 resumes the search at 56; a zero length still advances by 4.
        c += 4 + static_cast<size_t>(s.length);
    }
    return f;
}

} // namespace zuldec::cli
