/*
 * Turns the bits of one macroblock row into records that reconstruct_mb_row can work from without
 * the bit reader. parse_mb_row walks the row from left to right on local copies of the reader and
 * the arena's counters, handing each macroblock to an intra, inter, skip or direct parser. Vectors
 * and modes go into side arrays that later predictions read, so rows must be parsed from top to
 * bottom. Levels go into the arena untransformed, and the furthest reference lines read are
 * gathered as the row's needs. enter_mb_row opens a slice when a row reaches the end of the
 * current one.
 */
#include "decode/mb_parse.h"

#include "decode/intra_edges.h"
#include "decode/motion.h"
#include "decode/mv_predict.h"
#include "decode/residual.h"
#include "decode/side_info.h"
#include "decode/slice.h"
#include "picture/picture_progress.h"

namespace zuldec {

namespace {

// What a row's predictions read of the references, as the waits of motion
// compensation count it: a block of size s whose integer position is at row
// sy reads up to row sy + s + 2.
struct need_tracker {
    row_needs &n;
    void luma(int ref, int64_t sy, int size) { note(n.luma[ref], sy, size); }
    void chroma(int ref, int64_t sy, int size) { note(n.chroma[ref], sy, size); }
    static void note(int32_t &need, int64_t sy, int size) {
        // The + 1 turns the index of the last row read into a number of lines. The sum is 64 bits
        // wide because vectors are not limited, and it is capped at complete before it is
        // narrowed. Blocks wholly above the picture give a value below 1 and leave the need as it
        // was.
        int64_t v = sy + size + mc_detail::reach_after_block_y + 1;
        if (v > picture_progress::complete) v = picture_progress::complete;
        if (v > need) need = int32_t(v);
    }
};

void note_macroblock(need_tracker &t, int ref, int mby, motion_vector mv, motion_vector cmv) {
    t.luma(ref, int64_t(16 * mby) + (mv.y >> 2), 16);
    t.chroma(ref, int64_t(8 * mby) + (cmv.y >> 2), 8);
}

void read_levels(bit_reader &br, int b, int16_t *block) {
    if (b >= 4)
        read_coeffs_chroma(br, block);
    else
        read_coeffs_inter_luma(br, block);
}

// Where a macroblock's residual blocks go: one after the other from res.
struct block_sink {
    int16_t *res;
    int used = 0;
    // Hands out the next 64 levels. The arena itself moves on only when parse_mb_row adds used to
    // its counter.
    int16_t *next() { return res + 64 * used++; }
};

// The residual blocks of an inter macroblock of one vector, in their bit order.
uint8_t read_residuals(bit_reader &br, block_sink &out) {
    uint8_t coded = 0;
    refill(br);
    // No residual at all, the common case: the six coded-block flags are the
    // next six bits, all 0.
    if (peek(br, 6) == 0) {
        consume(br, 6);
        return 0;
    }
    // Bit b of coded names the block, while its levels lie right after those of the previous coded
    // block: flags 1, 0, 0, 0, 1, 0 give 17 and two blocks, luma 0 and then the first chroma
    // block.
    for (int b = 0; b < 6; ++b) {
        if (!read_bit(br)) continue;
        read_levels(br, b, out.next());
        coded |= uint8_t(1u << b);
    }
    return coded;
}

// Reads the same syntax as decode_intra_mb, but keeps the levels as they were read;
// reconstruct_intra later moves each block to its slot, dequantises and transforms it.
void parse_intra(const mb_context &c, bit_reader &br, int mbx, int mby, int qp, mb_record &rec,
                 block_sink &res) {
    frame_context &f = *c.f;
    picture &cur = *c.cur;
    const int slice_height = c.slice_height;
    record_intra(cur, mbx, mby);
    uint32_t modes = 0, flags = 0;
    uint8_t coded = 0;
    const int upper = (2 * mby) % slice_height;
    // Even slice heights make upper even, so the second entry is then false: a slice of 4 block
    // rows has upper 0 or 2, and 2 + 1 is not 4.
    const bool slice_top[2] = {upper == 0, upper + 1 == slice_height};
    for (int k = 0; k < 4; ++k) {
        const int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
        const int mode = read_luma_mode(f, br, bx, by, slice_top[k >> 1]);
        uint32_t bits = luma_neighbour_bits(cur, bx, by, slice_top[k >> 1]);
        if (read_bit(br)) {
            read_coeffs_intra_luma(br, res.next());
            bits |= intra_luma_coded;
            coded |= uint8_t(1u << k);
        }
        // One byte per block, block 0 lowest: mode 2 in block 1 adds 0x200. The flags are packed
        // the same way.
        modes |= uint32_t(mode) << (8 * k);
        flags |= bits << (8 * k);
    }
    uint32_t coded_mode = read_ue(br);
    const int mode = coded_mode > 3 ? 4 : int(coded_mode);
    uint32_t chroma_flags = chroma_neighbour_bits(mbx, mby, slice_height);
    if (read_bit(br)) {
        read_coeffs_chroma(br, res.next());
        chroma_flags |= intra_chroma_coded_cr;
        // Bits 4 and 5 stand for Cr and Cb, in the order the levels are stored, which is how the
        // reconstruction steps through them.
        coded |= 16;
    }
    if (read_bit(br)) {
        read_coeffs_chroma(br, res.next());
        chroma_flags |= intra_chroma_coded_cb;
        coded |= 32;
    }
    rec.op = mb_op::intra;
    rec.coded = coded;
    rec.qp = uint8_t(qp);
    rec.intra.modes = modes;
    rec.intra.luma_flags = flags;
    rec.intra.chroma_mode = mode;
    rec.intra.chroma_flags = chroma_flags;
}

// The reference of a one-vector or halves macroblock of a slice of this type
// with this selector (the direction bit in bidirectional slices).
uint8_t reference_of(coding_type slice_type, int selector) {
    if (slice_type == coding_type::key_predicted) return ref_key;
    // Must agree with make_mb_context, which puts the newest reference at selector 0 and the
    // previous one at 1.
    return selector == 1 ? ref_previous : ref_newest;
}

void parse_inter(const mb_context &c, bit_reader &br, coding_type slice_type, int mbx, int mby,
                 int qp, mb_type type, int selector, mb_record &rec, block_sink &res,
                 need_tracker &needs) {
    if (!c.ref_picture[selector]) return; // the slice decoder made sure it exists
    const int W8 = c.W8;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const int i0 = by0 * W8 + bx0;
    const uint8_t ref = reference_of(slice_type, selector);
    motion_vector d1{0, 0};
    // Types without a difference keep d1 at zero and so use the predicted vector unchanged.
    if (has_vector_difference(type)) d1 = read_mvd(br);
    const motion_vector mv1 =
        add_mv(mv_predict_16x16(c.info, c.refs, W8, bx0, by0, c.top).predicted, d1);
    clear_intra_modes(c, bx0, by0);
    rec.ref = ref;
    rec.qp = uint8_t(qp);
    rec.inter.mv[0] = mv1;

    // The first half is recorded at once, because the second half's vector is predicted from the
    // same side arrays.
    if (has_halves(type)) {
        const bool columns = type == mb_halves_8x16;
        if (!columns)
            record_row(c.info, c.refs, i0, kind_inter_16x8, mv1, selector);
        else
            record_column(c.info, c.refs, W8, i0, kind_inter_8x16, mv1, selector);
        motion_vector mv2 = mv1;
        uint8_t coded = 0;
        for (int k = 0; k < 4; ++k) {
            // With 8x16 halves the stream sends the left column first, so k = 0, 1, 2, 3 becomes b
            // = 0, 2, 1, 3. The levels stay in stream order, and luma_order has to visit the
            // blocks in the same order when they are added.
            const int b = columns ? ((k & 1) << 1) | (k >> 1) : k;
            // The second vector difference lies between the luma blocks of the two halves, so it
            // can be read only once the first half's levels are consumed.
            if (k == 2) {
                const motion_vector d2 = read_mvd(br);
                if (!columns) {
                    mv2 =
                        add_mv(mv_predict_part2(c.info, c.refs, W8, bx0, by0 + 1, c.lower_top), d2);
                    record_row(c.info, c.refs, i0 + W8, kind_inter_16x8, mv2, selector);
                } else {
                    mv2 = add_mv(mv_predict_part2(c.info, c.refs, W8, bx0 + 1, by0, c.top), d2);
                    record_column(c.info, c.refs, W8, i0 + 1, kind_inter_8x16, mv2, selector);
                }
            }
            if (read_bit(br)) {
                read_coeffs_inter_luma(br, res.next());
                coded |= uint8_t(1u << b);
            }
        }
        // Both halves share one chroma vector, a quarter of the sum rounded in two steps: y values
        // 3 and 6 sum to 9, which becomes 5 and then 3.
        const motion_vector cmv = chroma_vector(mv1, mv2);
        for (int b = 4; b < 6; ++b)
            if (read_bit(br)) {
                read_coeffs_chroma(br, res.next());
                coded |= uint8_t(1u << b);
            }
        rec.op = columns ? mb_op::halves_8x16 : mb_op::halves_16x8;
        rec.coded = coded;
        rec.inter.mv[1] = mv2;
        rec.inter.cmv[0] = cmv;
        // each half as an 8-line block pair (16x8) or a 16-line one (8x16)
        if (!columns) {
            needs.luma(ref, int64_t(16 * mby) + (mv1.y >> 2), 8);
            // The lower half starts 8 lines further down; the two 8x16 halves below both start at
            // the macroblock's first line.
            needs.luma(ref, int64_t(16 * mby + 8) + (mv2.y >> 2), 8);
        } else {
            needs.luma(ref, int64_t(16 * mby) + (mv1.y >> 2), 16);
            needs.luma(ref, int64_t(16 * mby) + (mv2.y >> 2), 16);
        }
        needs.chroma(ref, int64_t(8 * mby) + (cmv.y >> 2), 8);
        return;
    }
    // one vector for the whole macroblock; the predicted-vector types record nothing
    if (type == mb_one_vector) {
        record_row(c.info, c.refs, i0, kind_inter, mv1, selector);
        record_row(c.info, c.refs, i0 + W8, kind_inter, mv1, selector);
    }
    // The two roundings differ for negative even values: -4 becomes -2 for a sent vector but -1
    // for a predicted one. Storing the result spares the reconstruction from knowing the type.
    const motion_vector cmv =
        type == mb_one_vector ? chroma_vector(mv1) : chroma_vector_predicted(mv1);
    rec.op = mb_op::one_vector;
    rec.coded = read_residuals(br, res);
    rec.inter.cmv[0] = cmv;
    note_macroblock(needs, ref, mby, mv1, cmv);
}

void parse_p_skip(const mb_context &c, coding_type slice_type, int mbx, int mby, mb_record &rec,
                  need_tracker &needs) {
    if (!c.ref_picture[0]) return;
    const int W8 = c.W8;
    const int bx0 = 2 * mbx, by0 = 2 * mby;
    const int i0 = by0 * W8 + bx0;
    const motion_vector v = mv_predict_skip(c.info, c.refs, W8, bx0, by0, c.top);
    record_row(c.info, c.refs, i0, kind_skip, v, 0);
    record_row(c.info, c.refs, i0 + W8, kind_skip, v, 0);
    clear_intra_modes(c, bx0, by0);
    const uint8_t ref = reference_of(slice_type, 0);
    rec.op = mb_op::one_vector;
    // With no coded block the reconstruction reads neither qp nor res, so qp is left unset here.
    rec.coded = 0;
    rec.ref = ref;
    rec.inter.mv[0] = v;
    rec.inter.cmv[0] = chroma_vector(v);
    note_macroblock(needs, ref, mby, v, rec.inter.cmv[0]);
}

// Direct and skipped macroblocks of bidirectional slices (br null: skipped).
void parse_direct(const mb_context &c, bit_reader *br, int mbx, int mby, int qp, mb_record &rec,
                  block_sink &res, residual_arena &arena, need_tracker &needs) {
    if (!c.ref_picture[0] || !c.ref_picture[1]) return;
    direct_vectors dv[4];
    const bool one_vector = direct_mb_vectors(c, mbx, mby, dv);

    // chroma follows the lower-right block alone
    const motion_vector cf = chroma_vector(dv[3].f), cg = chroma_vector(dv[3].g);
    rec.qp = uint8_t(qp);
    rec.inter.cmv[0] = cf;
    rec.inter.cmv[1] = cg;
    if (one_vector) {
        rec.op = mb_op::bi_one;
        rec.inter.mv[0] = dv[0].f;
        rec.inter.mv[1] = dv[0].g;
        needs.luma(ref_previous, int64_t(16 * mby) + (dv[0].f.y >> 2), 16);
        needs.luma(ref_newest, int64_t(16 * mby) + (dv[0].g.y >> 2), 16);
    } else {
        rec.op = mb_op::bi_blocks;
        // The record keeps an index into the arena's vectors, not a pointer. Each macroblock takes
        // 8 entries, forward and backward in turn, so block 2 has entries 4 and 5 from that index.
        rec.vectors = uint32_t(arena.vectors_used);
        motion_vector *v = arena.vectors + arena.vectors_used;
        arena.vectors_used += 8;
        for (int b = 0; b < 4; ++b) {
            v[2 * b] = dv[b].f;
            v[2 * b + 1] = dv[b].g;
            const int64_t y = 16 * mby + 8 * (b >> 1);
            needs.luma(ref_previous, y + (dv[b].f.y >> 2), 8);
            needs.luma(ref_newest, y + (dv[b].g.y >> 2), 8);
        }
    }
    needs.chroma(ref_previous, int64_t(8 * mby) + (cf.y >> 2), 8);
    needs.chroma(ref_newest, int64_t(8 * mby) + (cg.y >> 2), 8);
    // A direct macroblock sends no vectors, so its coded-block flags are the next thing read; a
    // skipped one has no bits at all.
    rec.coded = br ? read_residuals(*br, res) : 0;
}

void open_slice(frame_context &f, slice_reader &s, int block_row) {
    // Slices are found by position alone: with a slice height of 4, block row 8 opens slice 2.
    const int k = block_row / f.slice_height;
    slice_descriptor &d = f.slices[k];
    s.br = make_bit_reader(d.start, input_end(f));
    // the plan read this header: it parses and its references are there
    static_cast<void>(parse_slice_header(s.br, s.h));
    d.start_row = s.h.start_row;
    d.length = s.h.length;
    const int H8 = f.current->H8;
    int rows = f.slice_height;
    // The last slice may be cut short by the picture: start row 8 with height 4 in a picture of 10
    // block rows leaves 2 rows.
    if (unsigned(s.h.start_row + rows) > unsigned(H8)) rows = H8 - s.h.start_row;
    s.end_row = s.h.start_row + rows;
    s.c = make_mb_context(f, s.h.coding_type);
    s.skip = 0;
    s.run_next = true;
    s.active = true;
}

} // namespace

void enter_mb_row(frame_context &f, slice_reader &reader, int mby) {
    // With end_row 8, macroblock row 3 stays in the slice and row 4 opens the next.
    if (!reader.active || 2 * mby >= reader.end_row) open_slice(f, reader, 2 * mby);
}

void parse_mb_row(frame_context &f, slice_reader &reader, int mby, mb_record *records,
                  residual_arena &arena, row_needs &row) {
    enter_mb_row(f, reader, mby);
    // The row is read on copies (in registers and on this thread's stack):
    // other threads write next to where the reader and the frame's state are
    // kept between rows.
    slice_reader s = reader;
    residual_arena a = arena;
    row_needs needs{};
    need_tracker nt{needs};
    mb_context &c = s.c;
    bit_reader &br = s.br;
    const coding_type type = s.h.coding_type;
    const bool intra = type == coding_type::intra;
    const bool bidirectional = type == coding_type::bidirectional;
    const bool qp_change = s.h.qp_change != 0;
    const int slice_qp = s.h.slice_qp;
    // Must come before any macroblock is parsed: the vector predictors take c.top and c.lower_top
    // from here.
    set_mb_row(c, mby);
    const int W8 = c.W8;
    // An odd W8 still gets a last macroblock: W8 = 5 gives 3 records.
    for (int col = 0; col < W8; col += 2) {
        const int mbx = col / 2;
        mb_record &rec = records[mbx];
        // Parsers that find no reference return early and leave this value, for which the
        // reconstruction draws nothing.
        rec.op = mb_op::none;
        rec.coded = 0;
        rec.res = nullptr;
        // its residual blocks one after the other, up to six
        block_sink res{a.blocks + 64 * a.used};
        if (!intra) {
            // A run is read only when none is pending and the last macroblock was not skipped.
            // After a run of 2, the third macroblock is coded and no new run is read before it.
            // Both values stay in the reader, so a run may carry on into the next row.
            if (s.skip == 0 && s.run_next) s.skip = read_ue(br);
            if (s.skip > 0) {
                if (bidirectional)
                    parse_direct(c, nullptr, mbx, mby, 0, rec, res, a, nt);
                else
                    parse_p_skip(c, type, mbx, mby, rec, nt);
                --s.skip;
                s.run_next = false;
                continue;
            }
        }
        if (intra) {
            parse_intra(c, br, mbx, mby, macroblock_qp(br, slice_qp, qp_change), rec, res);
        } else if (bidirectional) {
            const mb_type t = read_b_mb_type(br);
            // The quantiser change follows the type and precedes the direction bit and vectors, so
            // this read cannot move.
            const int qp = macroblock_qp(br, slice_qp, qp_change);
            if (t == mb_intra) {
                parse_intra(c, br, mbx, mby, qp, rec, res);
            } else if (t == mb_one_vector) {
                const int dir = int(read_bit(br));
                parse_inter(c, br, type, mbx, mby, qp, mb_one_vector, dir, rec, res, nt);
            } else {
                parse_direct(c, &br, mbx, mby, qp, rec, res, a, nt);
            }
        } else {
            const mb_type t = read_p_mb_type(br);
            const int qp = macroblock_qp(br, slice_qp, qp_change);
            if (t == mb_intra)
                parse_intra(c, br, mbx, mby, qp, rec, res);
            else
                parse_inter(c, br, type, mbx, mby, qp, t, 0, rec, res, nt);
        }
        s.run_next = true;
        if (res.used) {
            rec.res = res.res;
            a.used += size_t(res.used);
        }
    }
    // Levels and vectors were written straight into the arena's storage, so only its counters go
    // back. The needs replace what the caller's row held.
    reader = s;
    arena.used = a.used;
    arena.vectors_used = a.vectors_used;
    row = needs;
}

} // namespace zuldec
