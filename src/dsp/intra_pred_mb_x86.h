// The four luma blocks and the two chroma blocks of an intra macroblock in
// 128-bit registers, for the
// SSE2 and AVX2 files (and the baseline edge filling, which shares the
// smoothing): each block's edge buffer, prediction and reconstructed rows stay
// in registers, and a block's left or upper neighbours that the same call has
// just reconstructed are taken from the registers instead of being read back
// from the picture (those loads would wait for the stores of the block before).
//
// Layouts, as the portable routines' edge buffer e[]: v0 = e[4..19] (the left
// column bottom up: e[19 - j] = left[j], bottom-left below it), v1 = e[20..35]
// (the corner, then top[0..14]), v2 = e[36..51] (top[15], then two copies of
// it and zeros). A prediction or reconstruction is four registers of two rows
// of eight bytes each. A "column" register holds a block's left neighbours as
// e[4..19] does before smoothing: bytes 8..15 = left[7..0], bytes 0..7 the
// bottom-left ones (or left[7] repeated).
//
// Everything here has internal linkage: each including file builds it for its
// own instruction set.
#pragma once

#include <emmintrin.h>
#if defined(__SSSE3__)
#include <tmmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "dsp/dsp_table.h"

namespace zuldec::intra_mb_x86 {
namespace {

using vec = __m128i;

inline vec load16(const void *p) { return _mm_loadu_si128(static_cast<const vec *>(p)); }
inline vec load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const vec *>(p)); }
inline vec byte0_mask() { return _mm_cvtsi32_si128(0xff); }

// v with byte 0 replaced by byte 0 of b (the other bytes of b zero).
inline vec with_byte0(vec v, vec b) { return _mm_or_si128(_mm_andnot_si128(byte0_mask(), v), b); }

// Byte 0 of v in every byte.
inline vec splat_byte0(vec v) {
#if defined(__AVX2__)
    return _mm_broadcastb_epi8(v);
#else
    v = _mm_unpacklo_epi8(v, v);
    v = _mm_shufflelo_epi16(v, 0);
    return _mm_unpacklo_epi64(v, v);
#endif
}

// The sixteen bytes in reverse order.
inline vec reverse_bytes(vec v) {
#if defined(__SSSE3__)
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
#else
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, 0x1b);
    v = _mm_shufflehi_epi16(v, 0x1b);
    return _mm_shuffle_epi32(v, 0x4e);
#endif
}

// floor((a + b) / 2) per byte: the rounded-up average less the rounding bit.
inline vec avg_floor(vec a, vec b) {
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// (a + 2b + c + 2) >> 2 per byte: avg(b, floor((a + c) / 2)) rounds the same way
// (with a + c odd, a + 2b + c + 1 is even, so the extra 1 never carries).
inline vec smooth3(vec a, vec b, vec c) { return _mm_avg_epu8(avg_floor(a, c), b); }

// p[0], p[stride], ... p[7 * stride] as bytes 7 down to 0 (bytes 8..15 zero).
inline vec gather_column(const uint8_t *p, ptrdiff_t stride) {
    uint32_t lo = 0, hi = 0;
    for (int j = 0; j < 4; ++j) {
        lo |= uint32_t(p[(7 - j) * stride]) << (8 * j);
        hi |= uint32_t(p[(3 - j) * stride]) << (8 * j);
    }
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(int(lo)), _mm_cvtsi32_si128(int(hi)));
}

// The column register of the block whose left neighbours are the right
// column of the reconstruction r (rows 0..7 in r[0..3]), without bottom-left
// neighbours (left[7] repeated in bytes 0..7).
inline vec column_of(const vec r[4]) {
#if defined(__SSSE3__)
    // the last samples of rows 2i and 2i + 1 (bytes 7 and 15 of r[i]) to bytes
    // 15 - 2i and 14 - 2i; left[7] also to bytes 0..7
    const vec c3 =
        _mm_setr_epi8(15, 15, 15, 15, 15, 15, 15, 15, 15, 7, -128, -128, -128, -128, -128, -128);
    const vec c2 = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 15, 7,
                                 -128, -128, -128, -128);
    const vec c1 = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                 -128, 15, 7, -128, -128);
    const vec c0 = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                 -128, -128, -128, 15, 7);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r[3], c3), _mm_shuffle_epi8(r[2], c2)),
                        _mm_or_si128(_mm_shuffle_epi8(r[1], c1), _mm_shuffle_epi8(r[0], c0)));
#else
    // the last sample of each row alone in its 64-bit lane, then packed down
    // to 16-bit lanes left[6], left[7], left[4], ... left[1]
    const vec a = _mm_packs_epi32(_mm_srli_epi64(r[3], 56), _mm_srli_epi64(r[2], 56));
    const vec b = _mm_packs_epi32(_mm_srli_epi64(r[1], 56), _mm_srli_epi64(r[0], 56));
    vec w = _mm_packs_epi32(a, b);
    w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0xb1), 0xb1);      // left[7..0]
    const vec fill = _mm_shuffle_epi32(_mm_shufflelo_epi16(w, 0), 0); // left[7] in every lane
    return _mm_packus_epi16(fill, w);
#endif
}

// The column register gathered from the picture left of blk.
inline vec column_from_picture(const uint8_t *blk, ptrdiff_t stride, bool bottom_left) {
    const vec l = gather_column(blk - 1, stride);
    const vec bl = bottom_left ? gather_column(blk + 8 * stride - 1, stride) : splat_byte0(l);
    return _mm_unpacklo_epi64(bl, l);
}

// The column register c with its bottom-left half from the picture.
inline vec with_bottom_left(vec c, const uint8_t *blk, ptrdiff_t stride) {
    return _mm_castpd_si128(_mm_move_sd(
        _mm_castsi128_pd(c), _mm_castsi128_pd(gather_column(blk + 8 * stride - 1, stride))));
}

// The edge buffer of one luma block in registers.
struct luma_edges {
    vec v0 = _mm_setzero_si128(), v1 = _mm_setzero_si128(), v2 = _mm_setzero_si128();
};

// The edges of the next block: row holds e[21..36] (top, top-right) and col the
// column register, each before smoothing and looked at only when the side is
// present; corner() gives the sample above left in byte 0 (the rest zero) and
// is called only with both sides present. A missing side keeps what e held.
// Then [1 2 1] over e[4..36], the first entry its own left neighbour.
template <class Corner>
inline void update_edges(luma_edges &e, bool top, vec row, bool left, vec col, Corner corner) {
    const vec low = byte0_mask();
    vec v0 = e.v0, v1 = e.v1, v2 = e.v2;
    vec c = _mm_and_si128(v1, low);
    if (top) {
        v1 = _mm_slli_si128(row, 1);
        // e[36], and e[37] = e[38] = e[36]
        const vec three = _mm_cvtsi32_si128(0xffffff);
        const vec last = splat_byte0(_mm_srli_si128(row, 15));
        v2 = _mm_or_si128(_mm_andnot_si128(three, v2), _mm_and_si128(three, last));
        c = _mm_and_si128(row, low);
    }
    if (left) {
        v0 = col;
        c = _mm_srli_si128(col, 15);
    }
    if (top && left) c = corner();
    v1 = with_byte0(v1, c);

    const vec prev0 = _mm_or_si128(_mm_slli_si128(v0, 1), _mm_and_si128(v0, low));
    const vec next0 = _mm_or_si128(_mm_srli_si128(v0, 1), _mm_slli_si128(v1, 15));
    const vec prev1 = _mm_or_si128(_mm_slli_si128(v1, 1), _mm_srli_si128(v0, 15));
    const vec next1 = _mm_or_si128(_mm_srli_si128(v1, 1), _mm_slli_si128(v2, 15));
    const vec s2 = smooth3(_mm_srli_si128(v1, 15), v2, _mm_srli_si128(v2, 1));
    e.v0 = smooth3(prev0, v0, next0);
    e.v1 = smooth3(prev1, v1, next1);
    e.v2 = with_byte0(v2, _mm_and_si128(s2, low));
}

// Rows 2i and 2i + 1 of the prediction pred[y][x] = c(y), where c is a column
// register (c(y) = byte 15 - y).
inline void rows_of_column(vec c, vec p[4]) {
#if defined(__SSSE3__)
    p[0] = _mm_shuffle_epi8(
        c, _mm_setr_epi8(15, 15, 15, 15, 15, 15, 15, 15, 14, 14, 14, 14, 14, 14, 14, 14));
    p[1] = _mm_shuffle_epi8(
        c, _mm_setr_epi8(13, 13, 13, 13, 13, 13, 13, 13, 12, 12, 12, 12, 12, 12, 12, 12));
    p[2] = _mm_shuffle_epi8(
        c, _mm_setr_epi8(11, 11, 11, 11, 11, 11, 11, 11, 10, 10, 10, 10, 10, 10, 10, 10));
    p[3] = _mm_shuffle_epi8(c, _mm_setr_epi8(9, 9, 9, 9, 9, 9, 9, 9, 8, 8, 8, 8, 8, 8, 8, 8));
#else
    const vec w = _mm_unpackhi_epi8(c, c);     // c(7) c(7) c(6) c(6) ... c(0) c(0)
    const vec q_lo = _mm_unpacklo_epi16(w, w); // c(7..4), four copies each
    const vec q_hi = _mm_unpackhi_epi16(w, w); // c(3..0)
    p[0] = _mm_shuffle_epi32(q_hi, 0xaf);      // c(0), c(1)
    p[1] = _mm_shuffle_epi32(q_hi, 0x05);      // c(2), c(3)
    p[2] = _mm_shuffle_epi32(q_lo, 0xaf);
    p[3] = _mm_shuffle_epi32(q_lo, 0x05);
#endif
}

inline void fill_rows(vec row8, vec p[4]) {
    const vec r = _mm_unpacklo_epi64(row8, row8);
    p[0] = p[1] = p[2] = p[3] = r;
}

// The luma predictions. row and col as update_edges takes them (unsmoothed),
// e the smoothed buffer; a mode whose neighbours are missing, or an unknown
// mode, leaves p as it was.
inline void predict_luma(int mode, bool top, bool left, vec row, vec col, const luma_edges &e,
                         vec p[4]) {
    switch (mode) {
    case 0: // vertical
        if (top) fill_rows(row, p);
        break;
    case 1: // horizontal
        if (left) rows_of_column(col, p);
        break;
    case 2: // DC: per-sample average of the smoothed top and left, or either alone
        if (top && left) {
            const vec t = _mm_srli_si128(e.v1, 1);
            const vec tt = _mm_unpacklo_epi64(t, t);
            vec l[4];
            rows_of_column(e.v0, l);
            for (int i = 0; i < 4; ++i) p[i] = avg_floor(tt, l[i]);
        } else if (top) {
            fill_rows(_mm_srli_si128(e.v1, 1), p);
        } else if (left) {
            rows_of_column(e.v0, p);
        } else {
            p[0] = p[1] = p[2] = p[3] = _mm_set1_epi8(static_cast<char>(128));
        }
        break;
    case 3: // down-left: s[j] = floor((top[j] + left[j]) / 2), row y = s[y + 1 .. y + 8]
        if (top && left) {
            const vec t = _mm_or_si128(_mm_srli_si128(e.v1, 1), _mm_slli_si128(e.v2, 15));
            const vec s = avg_floor(t, reverse_bytes(e.v0));
            p[0] = _mm_unpacklo_epi64(_mm_srli_si128(s, 1), _mm_srli_si128(s, 2));
            p[1] = _mm_unpacklo_epi64(_mm_srli_si128(s, 3), _mm_srli_si128(s, 4));
            p[2] = _mm_unpacklo_epi64(_mm_srli_si128(s, 5), _mm_srli_si128(s, 6));
            p[3] = _mm_unpacklo_epi64(_mm_srli_si128(s, 7), _mm_srli_si128(s, 8));
        }
        break;
    case 4: // down-right: pred[y][x] = e[20 + x - y]; with v = e[12..27], bytes 8 - y ..
        if (top && left) {
            const vec v = _mm_or_si128(_mm_srli_si128(e.v0, 8), _mm_slli_si128(e.v1, 8));
            p[0] = _mm_unpacklo_epi64(_mm_srli_si128(v, 8), _mm_srli_si128(v, 7));
            p[1] = _mm_unpacklo_epi64(_mm_srli_si128(v, 6), _mm_srli_si128(v, 5));
            p[2] = _mm_unpacklo_epi64(_mm_srli_si128(v, 4), _mm_srli_si128(v, 3));
            p[3] = _mm_unpacklo_epi64(_mm_srli_si128(v, 2), _mm_srli_si128(v, 1));
        }
        break;
    default:
        break;
    }
}

// out = p + res clipped (res: 64 values, 16-byte aligned), or p without a
// residual; stored as rows 0..7 of blk.
inline void reconstruct(const vec p[4], const int16_t *res, bool coded, uint8_t *blk,
                        ptrdiff_t stride, vec out[4]) {
    const vec zero = _mm_setzero_si128();
    for (int i = 0; i < 4; ++i) {
        vec r = p[i];
        if (coded) {
            const vec *q = reinterpret_cast<const vec *>(res) + 2 * i;
            // the sum saturates before the unsigned pack clips it: the same
            // result as the exact clipped sum for any 16-bit residual
            r = _mm_packus_epi16(_mm_adds_epi16(_mm_unpacklo_epi8(r, zero), _mm_load_si128(q)),
                                 _mm_adds_epi16(_mm_unpackhi_epi8(r, zero), _mm_load_si128(q + 1)));
        }
        out[i] = r;
        _mm_storel_epi64(reinterpret_cast<vec *>(blk + 2 * i * stride), r);
        _mm_storeh_pi(reinterpret_cast<__m64 *>(blk + (2 * i + 1) * stride), _mm_castsi128_ps(r));
    }
}

inline vec byte_at(const uint8_t *p) { return _mm_cvtsi32_si128(*p); }

// Block K (raster order) of the macroblock at mb; see intra_luma_mb_ref for
// the arguments.
struct luma_mb {
    uint8_t *mb;
    ptrdiff_t stride;
    const int16_t *res;
    uint32_t modes, flags;
    luma_edges e;
    vec pred[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                   _mm_setzero_si128()};
    vec out[4][4]; // the reconstructed blocks

    luma_mb(uint8_t *m, int s, const int16_t *r, uint32_t mo, uint32_t fl)
        : mb(m), stride(s), res(r), modes(mo), flags(fl) {}

    template <int K> inline void block() {
        const uint32_t fl = flags >> (8 * K);
        const bool top = fl & 1, top_right = fl & 2, left = fl & 4, bottom_left = fl & 8;
        const ptrdiff_t s = stride;
        uint8_t *blk = mb + (K >> 1) * 8 * s + (K & 1) * 8;
        vec row = _mm_setzero_si128(), col = _mm_setzero_si128();
        if (top) {
            if constexpr (K < 2) {
                const uint8_t *above = blk - s;
                const vec tr =
                    top_right ? load8(above + 8) : _mm_set1_epi8(static_cast<char>(above[7]));
                row = _mm_unpacklo_epi64(load8(above), tr);
            } else {
                // row 7 of the block above, the upper half of its last register
                const vec t = out[K - 2][3];
                vec tr;
                if (!top_right)
                    tr = splat_byte0(_mm_srli_si128(t, 15));
                else if constexpr (K == 2)
                    tr = out[1][3];
                else
                    tr = _mm_slli_si128(load8(blk - s + 8), 8);
                row = _mm_unpackhi_epi64(t, tr);
            }
        }
        if (left) {
            if constexpr (K & 1) {
                col = column_of(out[K - 1]);
                if (bottom_left) col = with_bottom_left(col, blk, s);
            } else {
                col = column_from_picture(blk, s, bottom_left);
            }
        }
        update_edges(e, top, row, left, col, [&] {
            if constexpr (K == 3)
                return _mm_srli_si128(out[0][3], 15); // row 7, column 7 of block 0
            else
                return byte_at(blk - s - 1);
        });
        predict_luma(static_cast<int>((modes >> (8 * K)) & 0xff), top, left, row, col, e, pred);
        reconstruct(pred, res + 64 * K, (fl & 16) != 0, blk, s, out[K]);
    }
};

inline void intra_luma_mb(uint8_t *mb, int stride, const int16_t *res, uint32_t modes,
                          uint32_t flags) {
    luma_mb m(mb, stride, res, modes, flags);
    m.block<0>();
    m.block<1>();
    m.block<2>();
    m.block<3>();
}

// ------------------------------------------------------------------ chroma

// The chroma block of one plane: edges from the picture (cleared first, no
// buffer passes on), prediction (zeros where the mode's neighbours are missing
// or the mode is unknown), the residual when coded.
inline void chroma_block(uint8_t *blk, ptrdiff_t s, const int16_t *res, bool coded, int mode,
                         bool top, bool left, bool top_left) {
    const vec zero = _mm_setzero_si128();
    vec p[4] = {zero, zero, zero, zero};
    vec row = zero, col = zero;
    if (top) row = load8(blk - s);
    if (left) col = column_from_picture(blk, s, false);
    switch (mode) {
    case 0: { // DC from the smoothed neighbours
        if (!top && !left) {
            p[0] = p[1] = p[2] = p[3] = _mm_set1_epi8(static_cast<char>(128));
            break;
        }
        // e[12..27]: left[7..0], the corner, top[0..6]; then [1 2 1] with e[12]
        // its own left neighbour and e[29] = e[28] = top[7]
        const vec corner = top_left ? byte_at(blk - s - 1)
                           : left   ? _mm_srli_si128(col, 15)
                                    : _mm_and_si128(row, byte0_mask());
        const vec x = _mm_or_si128(_mm_or_si128(_mm_srli_si128(col, 8), _mm_slli_si128(corner, 8)),
                                   _mm_slli_si128(row, 9));
        const vec prev = _mm_or_si128(_mm_slli_si128(x, 1), _mm_and_si128(x, byte0_mask()));
        const vec next = _mm_or_si128(_mm_srli_si128(x, 1), _mm_slli_si128(row, 8));
        const vec sm = smooth3(prev, x, next);
        vec l[4];
        rows_of_column(_mm_slli_si128(sm, 8), l);
        if (!top) {
            for (int i = 0; i < 4; ++i) p[i] = l[i];
            break;
        }
        // top[7] smoothed: (top[6] + 3 top[7] + 2) >> 2
        const vec t7 = _mm_srli_si128(row, 7);
        const vec last = _mm_and_si128(smooth3(_mm_srli_si128(row, 6), t7, t7), byte0_mask());
        const vec t = _mm_or_si128(_mm_srli_si128(sm, 9), _mm_slli_si128(last, 7));
        const vec tt = _mm_unpacklo_epi64(t, t);
        for (int i = 0; i < 4; ++i) p[i] = left ? avg_floor(tt, l[i]) : tt;
        break;
    }
    case 1: // pred[y][x] = left[x]: the left column along every row
        if (left) fill_rows(reverse_bytes(col), p);
        break;
    case 2: // vertical
        if (top) fill_rows(row, p);
        break;
    case 3: // plane from the unsmoothed neighbours (see intra_pred_sse2.cpp for its range)
        if (top && left) {
            const uint8_t *above = blk - s;
            const int c = above[-1];
            const auto t = [above](int i) { return static_cast<int>(above[i]); };
            const auto l = [blk, s](int j) { return static_cast<int>(blk[j * s - 1]); };
            const int h = 4 * (t(7) - c) + 3 * (t(6) - t(0)) + 2 * (t(5) - t(1)) + (t(4) - t(2));
            const int v = 4 * (l(7) - c) + 3 * (l(6) - l(0)) + 2 * (l(5) - l(1)) + (l(4) - l(2));
            const int b = (17 * h + 16) >> 5;
            const int cy = (17 * v + 16) >> 5;
            const int a = 16 * (t(7) + l(7));
            const vec step_y = _mm_set1_epi16(static_cast<short>(cy));
            vec r0 = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(a + 16 - 3 * b - 3 * cy)),
                                   _mm_mullo_epi16(_mm_set1_epi16(static_cast<short>(b)),
                                                   _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
            for (int i = 0; i < 4; ++i) {
                const vec r1 = _mm_add_epi16(r0, step_y);
                // the unsigned pack is the clip to 0..255
                p[i] = _mm_packus_epi16(_mm_srai_epi16(r0, 5), _mm_srai_epi16(r1, 5));
                r0 = _mm_add_epi16(r1, step_y);
            }
        }
        break;
    default:
        break;
    }
    vec out[4];
    reconstruct(p, res, coded, blk, s, out);
}

inline void intra_chroma_mb(uint8_t *cr, uint8_t *cb, int stride, const int16_t *res, int mode,
                            uint32_t flags) {
    const bool top = flags & intra_chroma_top, left = flags & intra_chroma_left,
               top_left = flags & intra_chroma_top_left;
    chroma_block(cr, stride, res, (flags & intra_chroma_coded_cr) != 0, mode, top, left, top_left);
    chroma_block(cb, stride, res + 64, (flags & intra_chroma_coded_cb) != 0, mode, top, left,
                 top_left);
}

} // namespace
} // namespace zuldec::intra_mb_x86
