// Slice data: skip runs, macroblock types and quantiser changes, handed to the
// macroblock decoders in raster order.
#include "decode/slice.h"

#include "bitstream/headers.h"
#include "decode/frame.h"
#include "decode/macroblock.h"
#include "decode/mb_context.h"

namespace zuldec {

// Peeks five bits, the longest code, and compares ranges so that the bits after a short code do
// not matter: 10xxx lies in 0x10..0x17 and gives 7, the intra type. Only the code's own bits are
// consumed.
int read_p_mb_type(bit_reader &br) {
    refill(br);
    uint32_t b = peek(br, 5);
    if (b < 0x10) { // 0
        consume(br, 1);
        return 0;
    }
    if (b < 0x18) { // 10
        consume(br, 2);
        return 7;
    }
    if (b < 0x1C) { // 110
        consume(br, 3);
        return 1;
    }
    if (b < 0x1E) { // 1110
        consume(br, 4);
        return 2;
    }
    consume(br, 5);
    return b == 0x1E ? 5 : 3; // 11110, 11111
}

// Works like read_p_mb_type with three bits: 0 gives 5 (direct), 10 gives 0 (inter) and 110 gives
// 7 (intra).
int read_b_mb_type(bit_reader &br) {
    refill(br);
    uint32_t b = peek(br, 3);
    if (b < 4) { // 0
        consume(br, 1);
        return 5;
    }
    if (b < 6) { // 10
        consume(br, 2);
        return 0;
    }
    consume(br, 3);
    return b == 6 ? 7 : 0; // 110 intra, 111 as 10
}

namespace {

// Changes are relative to the slice quantiser and do not add up from one macroblock to the next.
// The bits 11 lower it by 2 and 10 raise it by 2, so a slice value of 62 raised to 64 is clamped
// to 63.
int macroblock_qp(bit_reader &br, int slice_qp, bool qp_change) {
    int qp = slice_qp;
    if (qp_change && read_bit(br)) qp = read_bit(br) ? slice_qp - 2 : slice_qp + 2;
    // a slice quantiser at either end of the range can step outside it
    return qp < 0 ? 0 : (qp > 63 ? 63 : qp);
}

} // namespace

bool slice_has_references(const decoder &d, coding_type type) {
    switch (type) {
    case coding_type::predicted:
        return d.ref_queue.count >= 1;
    case coding_type::bidirectional:
        return d.ref_queue.count >= 2;
    case coding_type::key_predicted:
        return newest_key_picture(d.ref_queue) != nullptr;
    case coding_type::intra:
        break;
    }
    return true;
}

// The last slice type and quantiser are recorded only once the references are known to be there; a
// refused slice leaves them as they were.
decode_status start_slice(decoder &d, coding_type type, int slice_qp) {
    if (!slice_has_references(d, type)) return decode_status::missing_references;
    d.last_slice_type = type;
    d.last_slice_qp = slice_qp;
    return decode_status::ok;
}

namespace {

// The order of reads is the order of the bitstream: type, quantiser change, then the direction bit
// of a bidirectional inter macroblock. Intra slices carry no type.
void decode_coded_mb(const mb_context &c, bit_reader &br, coding_type slice_type, int mbx, int mby,
                     int slice_qp, bool qp_change) {
    decoder &d = *c.d;
    const int sh = c.slice_height;
    if (slice_type == coding_type::intra) {
        decode_intra_mb(d, br, mbx, mby, macroblock_qp(br, slice_qp, qp_change), sh);
    } else if (slice_type == coding_type::bidirectional) {
        int t = read_b_mb_type(br);
        int qp = macroblock_qp(br, slice_qp, qp_change);
        if (t == 7) {
            decode_intra_mb(d, br, mbx, mby, qp, sh);
        } else if (t == 0) {
            int dir = int(read_bit(br));
            decode_inter_mb(c, br, mbx, mby, qp, 0, dir);
        } else {
            decode_b_direct_mb(c, br, mbx, mby, qp);
        }
    } else {
        int t = read_p_mb_type(br);
        int qp = macroblock_qp(br, slice_qp, qp_change);
        if (t == 7)
            decode_intra_mb(d, br, mbx, mby, qp, sh);
        else
            decode_inter_mb(c, br, mbx, mby, qp, t, 0);
    }
}

} // namespace

void decode_coded_mb(decoder &d, bit_reader &br, coding_type slice_type, int mbx, int mby,
                     int slice_qp, bool qp_change) {
    // Builds a context for a single macroblock; decode_slice_data keeps one for the whole slice
    // and only moves it from row to row.
    mb_context c = make_mb_context(d, slice_type);
    set_mb_row(c, mby);
    decode_coded_mb(c, br, slice_type, mbx, mby, slice_qp, qp_change);
}

decode_status decode_slice_data(decoder &d, slice_descriptor &s) {
    bit_reader br = make_bit_reader(s.start, input_end(d));
    slice_header h;
    if (parse_slice_header(br, h) < 0) return decode_status::bad_slice_header;
    // Stored before the reference check, so the descriptor is filled in even when start_slice
    // refuses the slice.
    s.start_row = h.start_row;
    s.length = h.length;
    const coding_type type = h.coding_type;
    const decode_status started = start_slice(d, type, h.slice_qp);
    if (started != decode_status::ok) return started;

    const int start = h.start_row;
    int rows = d.slice_height;
    // Cuts the last slice to the picture: with H8 = 60, start 58 and a slice height of 4, rows
    // becomes 2. A start beyond H8 makes rows negative, and the loop does not run.
    if (unsigned(start + rows) > unsigned(d.H8)) rows = d.H8 - start;
    const bool qp_change = h.qp_change != 0;

    // Rows go to the save areas as soon as their macroblock row is done, while they are
    // still in the cache: no later macroblock row of the slice writes them.
    const int save_end = start + slice_save_rows(d, start);
    // First row not yet saved; it only moves forward, so no row is saved twice.
    int saved = start;

    mb_context c = make_mb_context(d, type);
    const bool bidirectional = type == coding_type::bidirectional;
    const bool intra = type == coding_type::intra;
    uint32_t skip = 0;    // skipped macroblocks still to come
    bool run_next = true; // a skip run precedes the next coded macroblock
    for (int row = start; row < start + rows; row += 2) {
        const int mby = row / 2;
        set_mb_row(c, mby);
        for (int col = 0; col < d.W8; col += 2) {
            const int mbx = col / 2;
            if (!intra) {
                // A run of 2 skips two macroblocks, and the next one is coded without reading
                // another run, since run_next is false by then. A run of 0 leads straight to a
                // coded macroblock. Runs carry over from one row to the next.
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
        if (d.row_decoded) {
            // a frame decoded beside others saves its rows itself
            d.row_decoded(d, row / 2);
            continue;
        }
        // Rounds to the end of the macroblock row, so row 4 and row 5 both give 6, and stops at
        // save_end.
        const int done = 2 * (row / 2) + 2 < save_end ? 2 * (row / 2) + 2 : save_end;
        if (done > saved) {
            save_block_rows(d, saved, done);
            saved = done;
        }
    }
    // Saves what the loop did not reach, when save_end lies beyond the last decoded macroblock
    // row.
    if (!d.row_decoded && save_end > saved) save_block_rows(d, saved, save_end);
    return decode_status::ok;
}

} // namespace zuldec
