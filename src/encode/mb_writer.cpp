/*
 * Turns the decisions of one macroblock into bits. write_coded_mb first runs check_coded_mb, then
 * writes the type code, the quantiser change and the data of an intra, inter or direct macroblock,
 * in that order. The state that lasts between calls is the intra-mode map: intra blocks store
 * their modes in it, other macroblocks store -1, and the prediction of later blocks reads it.
 * Macroblocks must therefore come in decoding order, with skipped ones passed to mark_non_intra.
 */
#include "encode/mb_writer.h"

#include <algorithm>

#include "encode/residual_writer.h"

namespace zuldec {

namespace {

bool has_coeffs(const int16_t *block) {
    if (!block) return false;
    for (int i = 0; i < 64; i++)
        if (block[i]) return true;
    return false;
}

using coeff_writer = void (*)(bit_writer &, const int16_t *);

// The flag comes from the levels themselves, so the coefficient writers, which need at least one
// nonzero level, are not called on an empty or null block.
void write_block(bit_writer &bw, const int16_t *block, coeff_writer write) {
    bool coded = has_coeffs(block);
    bw.put_bit(coded);
    if (coded) write(bw, block);
}

void write_chroma(bit_writer &bw, const mb_residual &res) {
    write_block(bw, res.chroma[0], write_coeffs_chroma);
    write_block(bw, res.chroma[1], write_coeffs_chroma);
}

void write_intra_data(bit_writer &bw, intra_mode_map &map, const mb_syntax &mb,
                      const mb_context &ctx) {
    for (int k = 0; k < 4; k++) {
        // Block k of the macroblock in picture coordinates: mbx 3, mby 1, k 2 gives block (6, 3).
        int bx = 2 * ctx.mbx + (k & 1);
        int by = 2 * ctx.mby + (k >> 1);
        write_intra_mode(bw, mb.luma_modes[k], predicted_intra_mode(map, bx, by, ctx.slice_height));
        // Stored before the next block is written, because block 1 takes block 0 as its left
        // neighbour, and blocks 2 and 3 look up at 0 and 1.
        map.set(bx, by, mb.luma_modes[k]);
        write_block(bw, mb.res.luma[k], write_coeffs_intra_luma);
    }
    bw.put_ue(mb.chroma_mode);
    write_chroma(bw, mb.res);
}

void write_inter_data(bit_writer &bw, const mb_syntax &mb) {
    const bool two_halves = has_halves(mb.type);
    if (has_vector_difference(mb.type)) {
        bw.put_se(mb.d1.x);
        bw.put_se(mb.d1.y);
    }
    // 8x16 macroblocks send the left half first
    static constexpr int raster_order[4] = {0, 1, 2, 3};
    static constexpr int column_order[4] = {0, 2, 1, 3};
    const int *order = mb.type == mb_halves_8x16 ? column_order : raster_order;
    for (int k = 0; k < 4; k++) {
        // The second half's difference goes between the residuals of the two halves. For 8x16 the
        // block order is 0, 2, 1, 3, so d2 follows both left blocks and comes before block 1.
        if (two_halves && k == 2) {
            bw.put_se(mb.d2.x);
            bw.put_se(mb.d2.y);
        }
        write_block(bw, mb.res.luma[order[k]], write_coeffs_inter_luma);
    }
    write_chroma(bw, mb.res);
}

void write_direct_data(bit_writer &bw, const mb_syntax &mb) {
    for (const int16_t *block : mb.res.luma) write_block(bw, block, write_coeffs_inter_luma);
    write_chroma(bw, mb.res);
}

} // namespace

mb_syntax skipped_mb() { return mb_syntax{}; }

mb_syntax intra_mb(int m0, int m1, int m2, int m3, uint32_t chroma_mode) {
    mb_syntax mb;
    mb.kind = mb_kind::intra;
    mb.luma_modes[0] = m0;
    mb.luma_modes[1] = m1;
    mb.luma_modes[2] = m2;
    mb.luma_modes[3] = m3;
    mb.chroma_mode = chroma_mode;
    return mb;
}

mb_syntax inter_mb(int type, mv_diff d1, mv_diff d2) {
    mb_syntax mb;
    mb.kind = mb_kind::inter;
    mb.type = type;
    mb.d1 = d1;
    mb.d2 = d2;
    return mb;
}

mb_syntax bi_mb(int direction, mv_diff d, bool alt_code) {
    mb_syntax mb;
    mb.kind = mb_kind::inter;
    mb.direction = direction;
    mb.d1 = d;
    mb.alt_code = alt_code;
    return mb;
}

mb_syntax direct_mb() {
    mb_syntax mb;
    mb.kind = mb_kind::direct;
    return mb;
}

void intra_mode_map::reset(int w8, int h8) {
    W8 = std::max(w8, 0);
    H8 = std::max(h8, 0);
    modes.assign(size_t(W8 + 2) * size_t(H8 + 2), -1);
}

int intra_mode_map::get(int bx, int by) const {
    if (bx < -1 || bx > W8 || by < -1 || by > H8) return -1;
    return modes[size_t(by + 1) * size_t(W8 + 2) + size_t(bx + 1)];
}

// Border cells can be written too: with an odd W8 of 5, the macroblock at mbx 2 covers columns 4
// and 5, and column 5 is the right border.
void intra_mode_map::set(int bx, int by, int mode) {
    if (bx < -1 || bx > W8 || by < -1 || by > H8) return;
    modes[size_t(by + 1) * size_t(W8 + 2) + size_t(bx + 1)] = mode;
}

int predicted_intra_mode(const intra_mode_map &map, int bx, int by, int slice_height) {
    // The remainder test relies on slices starting at multiples of slice_height: with height 4,
    // row 4 predicts 2 even if row 3 is intra.
    if (slice_height <= 0 || by % slice_height == 0) return 2;
    int top = map.get(bx, by - 1);
    int left = map.get(bx - 1, by);
    if (top < 0 || left < 0) return 2;
    return std::min(top, left);
}

void write_intra_mode(bit_writer &bw, int mode, int predicted) {
    if (mode == predicted) {
        bw.put_bit(1);
        return;
    }
    bw.put_bit(0);
    // Leaving out the predicted mode makes the other four of 0..4 fit two bits: with prediction 2,
    // modes 0, 1, 3 and 4 become 0, 1, 2 and 3.
    bw.put(uint32_t(mode < predicted ? mode : mode - 1), 2);
}

void write_qp_change(bit_writer &bw, int qp_delta) {
    if (qp_delta == 0)
        bw.put(0, 1);
    else
        bw.put(qp_delta > 0 ? 2u : 3u, 2);
}

void write_p_type_code(bit_writer &bw, int type) {
    struct code {
        uint32_t bits;
        int length;
    };
    // by type 0..7; 4 and 6 do not exist and go out as type 3
    static constexpr code codes[8] = {{0, 1},  {6, 3},  {14, 4}, {31, 5},
                                      {31, 5}, {30, 5}, {31, 5}, {2, 2}};
    const code &c = codes[type & 7];
    bw.put(c.bits, c.length);
}

void write_b_type_code(bit_writer &bw, int type, bool alt_code) {
    if (type == mb_direct)
        bw.put(0, 1);
    else if (type == mb_intra)
        bw.put(6, 3);
    else if (alt_code) // type 0, second code
        bw.put(7, 3);
    else
        bw.put(2, 2);
}

// Writes nothing and changes nothing, so callers can test a macroblock before they commit a skip
// run in front of it.
int check_coded_mb(const mb_syntax &mb, const mb_context &ctx) {
    // A nonzero change without the slice flag would be lost, since write_coded_mb writes the
    // change only when the flag is set.
    if (mb.qp_delta != 0 && (!ctx.qp_change || (mb.qp_delta != 2 && mb.qp_delta != -2))) return -1;
    bool predicted =
        ctx.slice_type == coding_type::predicted || ctx.slice_type == coding_type::key_predicted;
    bool bidirectional = ctx.slice_type == coding_type::bidirectional;
    switch (mb.kind) {
    case mb_kind::intra:
        for (int m : mb.luma_modes)
            if (m < 0 || m > 4) return -1;
        return 0;
    case mb_kind::inter:
        if (predicted)
            return has_vector_difference(mb.type) || mb.type == mb_predicted_vector ||
                           mb.type == mb_predicted_vector_alt
                       ? 0
                       : -1;
        if (bidirectional)
            return mb.type == mb_one_vector && (mb.direction == 0 || mb.direction == 1) ? 0 : -1;
        return -1;
    case mb_kind::direct:
        return bidirectional ? 0 : -1;
    case mb_kind::skipped:
        return -1;
    }
    return -1;
}

int write_coded_mb(bit_writer &bw, intra_mode_map &map, const mb_syntax &mb,
                   const mb_context &ctx) {
    if (check_coded_mb(mb, ctx) < 0) return -1;
    bool bidirectional = ctx.slice_type == coding_type::bidirectional;
    const int type = mb.kind == mb_kind::intra    ? mb_intra
                     : mb.kind == mb_kind::direct ? mb_direct
                                                  : mb.type;
    // Intra slices need no type code because check_coded_mb lets only intra macroblocks through
    // there.
    if (ctx.slice_type != coding_type::intra) {
        if (bidirectional)
            write_b_type_code(bw, type, mb.alt_code);
        else
            write_p_type_code(bw, type);
    }
    if (ctx.qp_change) write_qp_change(bw, mb.qp_delta);
    if (mb.kind == mb_kind::intra) {
        write_intra_data(bw, map, mb, ctx);
        return 0;
    }
    // Neighbours coded later must see these blocks as non-intra and fall back to mode 2.
    mark_non_intra(map, ctx.mbx, ctx.mby);
    if (mb.kind == mb_kind::direct) {
        write_direct_data(bw, mb);
        return 0;
    }
    if (bidirectional) bw.put_bit(mb.direction);
    write_inter_data(bw, mb);
    return 0;
}

void mark_non_intra(intra_mode_map &map, int mbx, int mby) {
    for (int k = 0; k < 4; k++) map.set(2 * mbx + (k & 1), 2 * mby + (k >> 1), -1);
}

} // namespace zuldec
