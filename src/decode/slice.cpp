// Slice data: skip runs, macroblock types and quantiser changes, handed to the
// macroblock decoders in raster order.
#include "decode/slice.h"

#include "bitstream/headers.h"
#include "decode/macroblock.h"
#include "decode/mb_context.h"
#include "decode/row_finish.h"

namespace zuldec {

// The five peeked bits hold the code at their top end, so each limit covers a code with whatever
// follows it: 11001 is 0x19, below 0x1C, and takes three bits as 110, leaving 01 for the next
// read.
mb_type read_p_mb_type(bit_reader &br) {
    refill(br);
    uint32_t b = peek(br, 5);
    if (b < 0x10) { // 0
        consume(br, 1);
        return mb_one_vector;
    }
    if (b < 0x18) { // 10
        consume(br, 2);
        return mb_intra;
    }
    if (b < 0x1C) { // 110
        consume(br, 3);
        return mb_halves_16x8;
    }
    if (b < 0x1E) { // 1110
        consume(br, 4);
        return mb_halves_8x16;
    }
    consume(br, 5);
    return b == 0x1E ? mb_predicted_vector : mb_predicted_vector_alt; // 11110, 11111
}

// Only the code's own bits are consumed: the values 4 and 5 are both 10 plus one bit that belongs
// to the next field.
mb_type read_b_mb_type(bit_reader &br) {
    refill(br);
    uint32_t b = peek(br, 3);
    if (b < 4) { // 0
        consume(br, 1);
        return mb_direct;
    }
    if (b < 6) { // 10
        consume(br, 2);
        return mb_one_vector;
    }
    consume(br, 3);
    return b == 6 ? mb_intra : mb_one_vector; // 110 intra, 111 as 10
}

namespace {

void decode_coded_mb(const mb_context &c, bit_reader &br, coding_type slice_type, int mbx, int mby,
                     int slice_qp, bool qp_change) {
    frame_context &f = *c.f;
    const int sh = c.slice_height;
    if (slice_type == coding_type::intra) {
        decode_intra_mb(f, br, mbx, mby, macroblock_qp(br, slice_qp, qp_change), sh);
    } else if (slice_type == coding_type::bidirectional) {
        const mb_type t = read_b_mb_type(br);
        int qp = macroblock_qp(br, slice_qp, qp_change);
        if (t == mb_intra) {
            decode_intra_mb(f, br, mbx, mby, qp, sh);
        } else if (t == mb_one_vector) {
            // The direction bit comes after the quantiser change in the stream, so it cannot be
            // read together with the type.
            int dir = int(read_bit(br));
            decode_inter_mb(c, br, mbx, mby, qp, mb_one_vector, dir);
        } else {
            decode_b_direct_mb(c, br, mbx, mby, qp);
        }
    } else {
        const mb_type t = read_p_mb_type(br);
        int qp = macroblock_qp(br, slice_qp, qp_change);
        if (t == mb_intra)
            decode_intra_mb(f, br, mbx, mby, qp, sh);
        else
            decode_inter_mb(c, br, mbx, mby, qp, t, 0);
    }
}

// One macroblock row of a slice: skipped and coded macroblocks.
inline void decode_row(mb_context &c, bit_reader &br, const slice_header &h, int mby,
                       uint32_t &skip, bool &run_next) {
    const coding_type type = h.coding_type;
    const bool bidirectional = type == coding_type::bidirectional;
    const bool intra = type == coding_type::intra;
    const bool qp_change = h.qp_change != 0;
    const int W8 = c.W8;
    set_mb_row(c, mby);
    // An odd W8 still gets a macroblock for its last column: 5 block columns give mbx 0, 1 and 2.
    for (int col = 0; col < W8; col += 2) {
        const int mbx = col / 2;
        if (!intra) {
            // A run is read only when none is pending and run_next is set, at the slice's start or
            // after a coded macroblock. With a run of 2, two macroblocks are skipped, the third is
            // decoded without another read, and the fourth reads a new run.
            if (skip == 0 && run_next) skip = read_ue(br);
            if (skip > 0) {
                if (bidirectional)
                    decode_b_skip_mb(c, mbx, mby);
                else
                    decode_p_skip_mb(c, mbx, mby);
                --skip;
                run_next = false;
                continue;
            }
        }
        decode_coded_mb(c, br, type, mbx, mby, h.slice_qp, qp_change);
        run_next = true;
    }
}

} // namespace

// A skip run may go past the end of a row, so the rows must be decoded from top to bottom with the
// same skip and run_next variables.
void decode_slice_row(mb_context &c, bit_reader &br, const slice_header &h, int mby, uint32_t &skip,
                      bool &run_next) {
    decode_row(c, br, h, mby, skip, run_next);
}

void decode_coded_mb(frame_context &f, bit_reader &br, coding_type slice_type, int mbx, int mby,
                     int slice_qp, bool qp_change) {
    mb_context c = make_mb_context(f, slice_type);
    set_mb_row(c, mby);
    decode_coded_mb(c, br, slice_type, mbx, mby, slice_qp, qp_change);
}

decode_status decode_slice_data(frame_context &f, slice_descriptor &s) {
    bit_reader br = make_bit_reader(s.start, input_end(f));
    slice_header h;
    // This refusal and the next return before s is written, so its start_row and length stay as
    // they were.
    if (parse_slice_header(br, h) < 0) return decode_status::bad_slice_header;
    const coding_type type = h.coding_type;
    if (!has_references(f.refs, type)) return decode_status::missing_references;
    s.start_row = h.start_row;
    s.length = h.length;

    const int H8 = f.current->H8;
    const int start = h.start_row;
    int rows = f.slice_height;
    // A slice at the bottom is cut to the picture: with H8 = 135, a slice height of 16 and start
    // 128, rows becomes 7. A start past H8 makes rows negative, so end equals H8 and the loop does
    // not run.
    if (unsigned(start + rows) > unsigned(H8)) rows = H8 - start;
    const int end = start + rows;

    mb_context c = make_mb_context(f, type);
    uint32_t skip = 0;    // skipped macroblocks still to come
    bool run_next = true; // a skip run precedes the next coded macroblock
    for (int row = start; row < end; row += 2) {
        const int mby = row / 2;
        decode_row(c, br, h, mby, skip, run_next);
        // the slice's block rows of this macroblock row: no later row of the
        // slice writes them
        const int first = 2 * mby > start ? 2 * mby : start;
        // For start 3 and end 6, macroblock row 1 passes [3, 4) and row 2 passes [4, 6), so block
        // row 2, which lies above the slice, is left out.
        const int last = 2 * mby + 2 < end ? 2 * mby + 2 : end;
        if (f.sink)
            f.sink->row_decoded(*f.sink, f, mby, first, last);
        else
            slice_rows_decoded(f, mby, first, last);
    }
    return decode_status::ok;
}

} // namespace zuldec
