#include "bitstream/cut_slices.h"

#include "bitstream/start_code.h"
#include "zuldec.h"

namespace zuldec {

void cut_slices(const fragment_list &fragments, slice_descriptor *table, int n, const uint8_t *base,
                int slice_height, int size) {
    const uint64_t end = uint64_t(size > 0 ? size : 0);
    uint64_t offset = 0;
    uint32_t k = 0;     // slice number found last
    bool begun = false; // a slice has begun since the last lost fragment
    const uint32_t sh = uint32_t(slice_height);
    for (uint32_t f = 0; f < fragments.count; ++f) {
        if (offset + 4 > end) {
            // The data is used up: no start code fits any more, and of the
            // fragments left only the first lost one can still take the slice
            // begun last.
            if (!begun) return;
            for (; f < fragments.count; ++f) {
                if (fragments.fragments[f].lost) {
                    if (k < uint32_t(n)) table[k].missing = 1;
                    return;
                }
            }
            return;
        }
        const fragment &frag = fragments.fragments[f];
        if (frag.lost) {
            if (begun && k < uint32_t(n)) table[k].missing = 1;
            begun = false;
            continue;
        }
        const uint64_t len = frag.length;
        for (uint64_t c = 0; c < len;) {
            const uint64_t pos = offset + c;
            if (pos + 4 > end) break; // no start code fits any more
            const uint8_t *p = base + pos;
            if (!is_slice_code_at(p)) {
                ++c;
                continue;
            }
            k = uint32_t(slice_start_row(p[3])) / sh;
            // An odd slice number above 36 ends the search in this fragment:
            // the rule belongs to the format's loss handling, which decides
            // what is concealed. Start rows have six bits, so only slice
            // height 1 reaches such numbers, and start_picture refuses that
            // height before the slices are cut; the rule stays so that the
            // cutter alone follows the format.
            if (k > 36 && (k & 1)) break;
            uint32_t field = 0;
            if (read_slice_length(p + 4, size_t(end - pos - 4), &field) == 0)
                return; // length field outside the input
            const uint64_t slice_len = field;
            begun = true;
            if (pos + slice_len + 4 > end) return; // the slice runs past the input
            if (k < uint32_t(n)) {
                table[k].start = p;
                table[k].length = uint32_t(slice_len);
                table[k].missing = 0;
            }
            c += slice_len + 4;
        }
        offset += len;
    }
}

} // namespace zuldec
