#include "syntax.h"

namespace zuldec::cli {

namespace {

bool is_slice_code(const uint8_t *p) {
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] >= 0x40 && p[3] <= 0x7F;
}

// Reads the length field at `pos` (right after a start code): 16 bits, or 24 more after 0xFFFF.
// Returns the number of bytes the field took, 0 when it does not fit.
size_t read_length(const uint8_t *data, size_t size, size_t pos, uint32_t &length) {
    if (pos + 2 > size) return 0;
    length = static_cast<uint32_t>(data[pos] << 8 | data[pos + 1]);
    if (length != 0xFFFF) return 2;
    if (pos + 5 > size) return 0;
    length = static_cast<uint32_t>(data[pos + 2] << 16 | data[pos + 3] << 8 | data[pos + 4]);
    return 5;
}

} // namespace

const char *coding_type_name(int type) {
    switch (type) {
    case type_intra:
        return "intra";
    case type_predicted:
        return "predicted";
    case type_bidirectional:
        return "bidirectional";
    case type_key_predicted:
        return "key-predicted";
    default:
        return "unknown";
    }
}

char coding_type_letter(int type) {
    switch (type) {
    case type_intra:
        return 'I';
    case type_predicted:
        return 'P';
    case type_bidirectional:
        return 'B';
    case type_key_predicted:
        return 'K';
    default:
        return '?';
    }
}

bool parse_sequence(const uint8_t *data, size_t size, sequence_fields &seq) {
    if (size < 12 || data[0] != 0xFF || data[1] != 0xFF || data[2] != 0xFF || data[3] != 0x08)
        return false;
    seq.width = data[4] << 8 | data[5];
    seq.height = data[6] << 8 | data[7];
    for (size_t i = 0; i < 4; ++i) seq.slice_heights[i] = data[8 + i];
    return true;
}

int parse_picture_type(const uint8_t *data, size_t size, bool has_sequence) {
    const size_t pos = has_sequence ? 12 : 0;
    if (pos + 4 > size || data[pos] != 0xFF || data[pos + 1] != 0xFF || data[pos + 2] != 0xFF ||
        (data[pos + 3] & 0xC0) != 0x40)
        return type_unknown;
    uint32_t length = 0;
    const size_t taken = read_length(data, size, pos + 4, length);
    if (taken == 0 || pos + 4 + taken >= size) return type_unknown;
    return data[pos + 4 + taken] >> 6;
}

frame_fields parse_frame(const uint8_t *data, size_t size) {
    frame_fields f;
    f.has_sequence = parse_sequence(data, size, f.sequence);
    f.coding_type = parse_picture_type(data, size, f.has_sequence);
    size_t c = 0;
    while (c + 4 <= size) {
        if (!is_slice_code(data + c)) {
            ++c;
            continue;
        }
        slice_fields s;
        s.offset = c;
        s.start_row = data[c + 3] & 0x3F;
        const size_t taken = read_length(data, size, c + 4, s.length);
        if (taken == 0) {
            s.truncated = true;
            f.slices.push_back(s);
            break;
        }
        if (c + 4 + taken < size) {
            s.coding_type = data[c + 4 + taken] >> 6;
            s.qp = data[c + 4 + taken] & 0x3F;
        }
        if (c + 4 + static_cast<uint64_t>(s.length) > size) {
            s.truncated = true;
            f.slices.push_back(s);
            break;
        }
        f.slices.push_back(s);
        c += 4 + static_cast<size_t>(s.length);
    }
    return f;
}

} // namespace zuldec::cli
