// Dequantisation and 8x8 inverse transform in 16-bit SSE2 lanes.
//
// The levels are dequantised by magnitude, a row at a time, from the unsigned
// 32-bit product; the block is transposed so that stage 1 runs with the eight
// rows side by side in the lanes and transposed back so that stage 2 runs with
// the eight columns side by side. Every addition, subtraction and left shift of
// both stages wraps modulo 2^16, which is exactly the arithmetic of
// dequant_idct8x8_16bit. Blocks whose levels all lie in the first two or three
// rows and columns, the commonest by far, skip the transposes: their stages run
// on the rows as they lie, with products by the basis rows.
#if defined(ZULDEC_HAVE_SSE2)

#include <emmintrin.h>

#include "dsp/idct.h"

namespace zuldec {

namespace {

using vec = __m128i;

inline vec times2(vec x) { return _mm_slli_epi16(x, 1); }
inline vec times3(vec x) { return _mm_add_epi16(_mm_slli_epi16(x, 1), x); }
inline vec times4(vec x) { return _mm_slli_epi16(x, 2); }
inline vec times8(vec x) { return _mm_slli_epi16(x, 3); }
inline vec times10(vec x) { return _mm_add_epi16(_mm_slli_epi16(x, 3), _mm_slli_epi16(x, 1)); }

// Eight independent 8-point passes in even/odd form, in place: lane i of p[k]
// is input k of pass i before and its unrounded output k after.
inline void idct8_lanes(vec (&p)[8]) {
    const vec a0 = times8(_mm_add_epi16(p[0], p[4]));
    const vec a1 = times8(_mm_sub_epi16(p[0], p[4]));
    const vec b0 = _mm_add_epi16(times10(p[2]), times4(p[6]));
    const vec b1 = _mm_sub_epi16(times4(p[2]), times10(p[6]));
    const vec e0 = _mm_add_epi16(a0, b0);
    const vec e3 = _mm_sub_epi16(a0, b0);
    const vec e1 = _mm_add_epi16(a1, b1);
    const vec e2 = _mm_sub_epi16(a1, b1);

    const vec r1 = _mm_sub_epi16(times3(p[1]), times2(p[7]));
    const vec r2 = _mm_add_epi16(times2(p[1]), times3(p[7]));
    const vec r3 = _mm_add_epi16(times3(p[3]), times2(p[5]));
    const vec r4 = _mm_sub_epi16(times2(p[3]), times3(p[5]));
    // 10 9 6 2
    const vec o0 = _mm_add_epi16(times2(_mm_add_epi16(_mm_add_epi16(r1, r3), r2)), r3);
    // 9 -2 -10 -6
    const vec o1 = _mm_add_epi16(times2(_mm_add_epi16(_mm_sub_epi16(r1, r3), r4)), r1);
    // 6 -10 2 9
    const vec o2 = _mm_add_epi16(times2(_mm_sub_epi16(_mm_sub_epi16(r2, r4), r3)), r2);
    // 2 -6 9 -10
    const vec o3 = _mm_sub_epi16(times2(_mm_sub_epi16(_mm_sub_epi16(r1, r4), r2)), r4);

    p[0] = _mm_add_epi16(e0, o0);
    p[1] = _mm_add_epi16(e1, o1);
    p[2] = _mm_add_epi16(e2, o2);
    p[3] = _mm_add_epi16(e3, o3);
    p[4] = _mm_sub_epi16(e3, o3);
    p[5] = _mm_sub_epi16(e2, o2);
    p[6] = _mm_sub_epi16(e1, o1);
    p[7] = _mm_sub_epi16(e0, o0);
}

// The same passes when inputs 4..7 are zero (every operation is linear modulo
// 2^16, so leaving out the zero terms changes no value).
inline void idct8_lanes_low(vec (&p)[8]) {
    const vec a = times8(p[0]);
    const vec b0 = times10(p[2]);
    const vec b1 = times4(p[2]);
    const vec e0 = _mm_add_epi16(a, b0);
    const vec e3 = _mm_sub_epi16(a, b0);
    const vec e1 = _mm_add_epi16(a, b1);
    const vec e2 = _mm_sub_epi16(a, b1);

    const vec r1 = times3(p[1]);
    const vec r2 = times2(p[1]);
    const vec r3 = times3(p[3]);
    const vec r4 = times2(p[3]);
    const vec o0 = _mm_add_epi16(times2(_mm_add_epi16(_mm_add_epi16(r1, r3), r2)), r3);
    const vec o1 = _mm_add_epi16(times2(_mm_add_epi16(_mm_sub_epi16(r1, r3), r4)), r1);
    const vec o2 = _mm_add_epi16(times2(_mm_sub_epi16(_mm_sub_epi16(r2, r4), r3)), r2);
    const vec o3 = _mm_sub_epi16(times2(_mm_sub_epi16(_mm_sub_epi16(r1, r4), r2)), r4);

    p[0] = _mm_add_epi16(e0, o0);
    p[1] = _mm_add_epi16(e1, o1);
    p[2] = _mm_add_epi16(e2, o2);
    p[3] = _mm_add_epi16(e3, o3);
    p[4] = _mm_sub_epi16(e3, o3);
    p[5] = _mm_sub_epi16(e2, o2);
    p[6] = _mm_sub_epi16(e1, o1);
    p[7] = _mm_sub_epi16(e0, o0);
}

inline void transpose8x8(vec (&r)[8]) {
    const vec a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const vec a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const vec a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const vec a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const vec a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const vec a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const vec a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const vec a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const vec b0 = _mm_unpacklo_epi32(a0, a2); // columns 0, 1 of rows 0..3
    const vec b1 = _mm_unpackhi_epi32(a0, a2); // columns 2, 3
    const vec b2 = _mm_unpacklo_epi32(a1, a3); // columns 4, 5
    const vec b3 = _mm_unpackhi_epi32(a1, a3); // columns 6, 7
    const vec b4 = _mm_unpacklo_epi32(a4, a6); // columns 0, 1 of rows 4..7
    const vec b5 = _mm_unpackhi_epi32(a4, a6);
    const vec b6 = _mm_unpacklo_epi32(a5, a7);
    const vec b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Rows 0..3 of the transpose when lanes 4..7 of every input are zero: r[v],
// v < 4, gets lane v of the eight inputs (r[4..7] would be all zero).
inline void transpose_low_lanes(vec (&r)[8]) {
    const vec a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const vec a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const vec a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const vec a6 = _mm_unpacklo_epi16(r[6], r[7]);
    const vec b0 = _mm_unpacklo_epi32(a0, a2);
    const vec b1 = _mm_unpackhi_epi32(a0, a2);
    const vec b4 = _mm_unpacklo_epi32(a4, a6);
    const vec b5 = _mm_unpackhi_epi32(a4, a6);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
}

// Columns 0..3 of rows 0..3 (the other rows zero) transposed: r[u], u < 4,
// lane v < 4 gets row v's value u, lanes 4..7 zero.
inline void transpose_low_quarter(vec (&r)[8]) {
    const vec a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const vec a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const vec b0 = _mm_unpacklo_epi32(a0, a2); // columns 0, 1 of rows 0..3
    const vec b1 = _mm_unpackhi_epi32(a0, a2); // columns 2, 3
    const vec z = _mm_setzero_si128();
    r[0] = _mm_unpacklo_epi64(b0, z);
    r[1] = _mm_unpackhi_epi64(b0, z);
    r[2] = _mm_unpacklo_epi64(b1, z);
    r[3] = _mm_unpackhi_epi64(b1, z);
}

// Lane 0 of each of the eight vectors, in lanes 0..7 of one.
inline vec gather_lane0(const vec (&r)[8]) {
    const vec a0 = _mm_unpacklo_epi16(r[0], r[1]);
    const vec a2 = _mm_unpacklo_epi16(r[2], r[3]);
    const vec a4 = _mm_unpacklo_epi16(r[4], r[5]);
    const vec a6 = _mm_unpacklo_epi16(r[6], r[7]);
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(a0, a2), _mm_unpacklo_epi32(a4, a6));
}

// Lane i of x in every lane of out[i].
inline void broadcast_lanes(vec x, vec (&out)[8]) {
    const vec lo = _mm_unpacklo_epi16(x, x); // lanes 0..3 doubled
    const vec hi = _mm_unpackhi_epi16(x, x); // lanes 4..7 doubled
    out[0] = _mm_shuffle_epi32(lo, 0x00);
    out[1] = _mm_shuffle_epi32(lo, 0x55);
    out[2] = _mm_shuffle_epi32(lo, 0xaa);
    out[3] = _mm_shuffle_epi32(lo, 0xff);
    out[4] = _mm_shuffle_epi32(hi, 0x00);
    out[5] = _mm_shuffle_epi32(hi, 0x55);
    out[6] = _mm_shuffle_epi32(hi, 0xaa);
    out[7] = _mm_shuffle_epi32(hi, 0xff);
}

// Multiplier, rounding constant and shift count of one quantiser.
struct dequantiser {
    vec mult;
    vec half;
    vec shift;
    explicit dequantiser(int qp)
        : mult(_mm_set1_epi16(static_cast<short>(dequant_mult[qp]))),
          half(_mm_set1_epi32(1 << (dequant_shift[qp] - 1))),
          shift(_mm_cvtsi32_si128(dequant_shift[qp])) {}

    // By magnitude: |c| (32768 for -32768, as an unsigned lane) times the
    // multiplier is below 2^31, so the 32-bit sum with the rounding constant
    // shifts as a non-negative value and the signed pack limits it to 32767.
    // The sign goes back on last, so ties round away from zero.
    vec operator()(vec c) const {
        const vec sign = _mm_srai_epi16(c, 15);
        const vec m = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
        const vec lo = _mm_mullo_epi16(m, mult);
        const vec hi = _mm_mulhi_epu16(m, mult);
        const vec p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), shift);
        const vec p1 = _mm_srl_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), shift);
        const vec e = _mm_packs_epi32(p0, p1);
        return _mm_sub_epi16(_mm_xor_si128(e, sign), sign);
    }

    // The same for lanes 0..3; lanes 4..7 of the result are of no use.
    vec low_lanes(vec c) const {
        const vec sign = _mm_srai_epi16(c, 15);
        const vec m = _mm_sub_epi16(_mm_xor_si128(c, sign), sign);
        const vec lo = _mm_mullo_epi16(m, mult);
        const vec hi = _mm_mulhi_epu16(m, mult);
        const vec p0 = _mm_srl_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), shift);
        const vec e = _mm_packs_epi32(p0, p0);
        return _mm_sub_epi16(_mm_xor_si128(e, sign), sign);
    }
};

// (S + 4, wrapped) >> 3
inline vec stage1_round(vec s) { return _mm_srai_epi16(_mm_add_epi16(s, _mm_set1_epi16(4)), 3); }

// The wrapped sum clamped to 32703, plus 64, >> 7. Saturating at 32767 instead
// gives the same result: every sum above 32703 ends at 32767 >> 7 = 255 either
// way, and every other sum is added exactly.
inline vec stage2_round(vec s) { return _mm_srai_epi16(_mm_adds_epi16(s, _mm_set1_epi16(64)), 7); }

// Basis rows 1 and 2, one position per lane.
inline vec basis1() { return _mm_setr_epi16(10, 9, 6, 2, -2, -6, -9, -10); }
inline vec basis2() { return _mm_setr_epi16(10, 4, -4, -10, -10, -4, 4, 10); }

// The passes of stage 2 with rows 0..2 of stage 1 as the inputs (the others
// zero), each row a vector, rounded and stored: the result rows directly.
inline void stage2_from_rows(vec *rows, vec s0, vec s1, vec s2) {
    const vec a = times8(s0);
    const vec b0 = times10(s2);
    const vec b1 = times4(s2);
    const vec e0 = _mm_add_epi16(a, b0);
    const vec e3 = _mm_sub_epi16(a, b0);
    const vec e1 = _mm_add_epi16(a, b1);
    const vec e2 = _mm_sub_epi16(a, b1);
    const vec r1 = times3(s1);
    const vec r2 = times2(s1);
    const vec o0 = times2(_mm_add_epi16(r1, r2)); // 10
    const vec o1 = _mm_add_epi16(times2(r1), r1); // 9
    const vec o2 = _mm_add_epi16(times2(r2), r2); // 6
    const vec o3 = r2;                            // 2
    _mm_store_si128(rows + 0, stage2_round(_mm_add_epi16(e0, o0)));
    _mm_store_si128(rows + 1, stage2_round(_mm_add_epi16(e1, o1)));
    _mm_store_si128(rows + 2, stage2_round(_mm_add_epi16(e2, o2)));
    _mm_store_si128(rows + 3, stage2_round(_mm_add_epi16(e3, o3)));
    _mm_store_si128(rows + 4, stage2_round(_mm_sub_epi16(e3, o3)));
    _mm_store_si128(rows + 5, stage2_round(_mm_sub_epi16(e2, o2)));
    _mm_store_si128(rows + 6, stage2_round(_mm_sub_epi16(e1, o1)));
    _mm_store_si128(rows + 7, stage2_round(_mm_sub_epi16(e0, o0)));
}

} // namespace

void dequant_idct8x8_sse2(int qp, int16_t *block) {
    vec *const rows = reinterpret_cast<vec *>(block);
    vec r[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_load_si128(rows + i);
    const dequantiser dequant(qp);

    const vec high_rows = _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7]));
    const vec zero = _mm_setzero_si128();

    // Levels only in rows 0, 1 and columns 0, 1 (most blocks, a lone DC level
    // among them), or only in rows and columns 0..2. Both stages run on the
    // rows as they lie: a row of stage 1 is the sum of its broadcast levels
    // times the basis rows (products and sums wrap like the shifts and
    // additions of the passes), and stage 2 has only two or three inputs.
    const vec low2 = _mm_setr_epi16(-1, -1, 0, 0, 0, 0, 0, 0);
    const vec beyond2 = _mm_or_si128(_mm_or_si128(_mm_or_si128(r[2], r[3]), high_rows),
                                     _mm_andnot_si128(low2, _mm_or_si128(r[0], r[1])));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(beyond2, zero)) == 0xffff) {
        // lanes 0..3: levels (0, 0), (0, 1), (1, 0), (1, 1), each doubled
        const vec d = dequant.low_lanes(_mm_unpacklo_epi32(r[0], r[1]));
        const vec pairs = _mm_unpacklo_epi16(d, d);
        const vec s0 =
            stage1_round(_mm_add_epi16(times8(_mm_shuffle_epi32(pairs, 0x00)),
                                       _mm_mullo_epi16(_mm_shuffle_epi32(pairs, 0x55), basis1())));
        const vec s1 =
            stage1_round(_mm_add_epi16(times8(_mm_shuffle_epi32(pairs, 0xaa)),
                                       _mm_mullo_epi16(_mm_shuffle_epi32(pairs, 0xff), basis1())));
        stage2_from_rows(rows, s0, s1, zero);
        return;
    }
    // Which levels are set: rows 4..7, columns 4..7 of rows 0..3.
    const vec rows123 = _mm_or_si128(_mm_or_si128(r[1], r[2]), r[3]);
    const vec low_rows = _mm_or_si128(r[0], rows123);
    const vec outside = _mm_or_si128(high_rows, _mm_unpackhi_epi64(low_rows, low_rows));

    const vec low3 = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const vec beyond3 = _mm_or_si128(_mm_or_si128(r[3], high_rows),
                                     _mm_andnot_si128(low3, _mm_or_si128(low_rows, r[2])));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(beyond3, zero)) == 0xffff) {
        const vec d01 = dequant(_mm_unpacklo_epi64(r[0], r[1])); // columns 0..3 of rows 0, 1
        const vec d2 = dequant.low_lanes(r[2]);
        vec s[3];
        const vec doubled[3] = {_mm_unpacklo_epi16(d01, d01), _mm_unpackhi_epi16(d01, d01),
                                _mm_unpacklo_epi16(d2, d2)};
        for (int v = 0; v < 3; ++v) {
            const vec x = doubled[v]; // levels 0..3 of row v, each doubled
            s[v] = stage1_round(
                _mm_add_epi16(_mm_add_epi16(times8(_mm_shuffle_epi32(x, 0x00)),
                                            _mm_mullo_epi16(_mm_shuffle_epi32(x, 0x55), basis1())),
                              _mm_mullo_epi16(_mm_shuffle_epi32(x, 0xaa), basis2())));
        }
        stage2_from_rows(rows, s[0], s[1], s[2]);
        return;
    }

    // Levels only in column 0 (vertical frequencies alone): stage 1 makes row v
    // all 8 * d(v, 0), so after the first transpose every input of stage 2 is
    // a lane-wise constant and every row of the result is a constant too: the
    // passes of stage 2 on the broadcast column give the rows directly.
    const vec all = _mm_or_si128(low_rows, high_rows);
    const vec lane0 = _mm_cvtsi32_si128(0xffff);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_andnot_si128(lane0, all), zero)) == 0xffff) {
        const vec column = stage1_round(times8(dequant(gather_lane0(r))));
        broadcast_lanes(column, r);
        idct8_lanes(r);
        for (int i = 0; i < 8; ++i) _mm_store_si128(rows + i, stage2_round(r[i]));
        return;
    }

    // Levels only in row 0 (horizontal frequencies alone): stage 1 leaves rows
    // 1..7 zero, so stage 2 makes every row 8 times the stage-1 row 0. Its
    // passes run on the broadcast levels, one pass per lane, all alike.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(rows123, high_rows), zero)) == 0xffff) {
        broadcast_lanes(dequant(r[0]), r);
        idct8_lanes(r);
        for (vec &x : r) x = stage1_round(x);
        const vec v = stage2_round(times8(gather_lane0(r)));
        for (int i = 0; i < 8; ++i) _mm_store_si128(rows + i, v);
        return;
    }

    // Levels only in the low 4x4 quarter: the zero rows and columns stay zero
    // through dequantisation, and each pass has inputs 4..7 zero; stage 1
    // leaves lanes 4..7 (rows 4..7) zero.
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(outside, zero)) == 0xffff) {
        for (int i = 0; i < 4; ++i) r[i] = dequant(r[i]);
        transpose_low_quarter(r);
        idct8_lanes_low(r);
        for (vec &x : r) x = stage1_round(x);
        transpose_low_lanes(r);
        idct8_lanes_low(r);
        for (int i = 0; i < 8; ++i) _mm_store_si128(rows + i, stage2_round(r[i]));
        return;
    }

    for (vec &x : r) x = dequant(x);
    transpose8x8(r); // r[u], lane v: level of row v, horizontal frequency u
    idct8_lanes(r);  // r[x], lane v: stage-1 sum of row v, column x
    for (vec &x : r) x = stage1_round(x);
    transpose8x8(r); // r[v], lane x
    idct8_lanes(r);  // r[y], lane x: stage-2 sum of row y, column x
    for (int i = 0; i < 8; ++i) _mm_store_si128(rows + i, stage2_round(r[i]));
}

} // namespace zuldec

#endif // ZULDEC_HAVE_SSE2
