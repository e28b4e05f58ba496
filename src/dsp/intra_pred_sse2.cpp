// 8x8 intra predictors in SSE2: each prediction row is built in one register
// and stored whole.
//
// As in the portable routines, a prediction whose neighbours are flagged
// missing, or an unknown mode, leaves pred as it was, and no neighbour that is
// flagged missing is read. The edge buffer holds top[i] = edge[21 + i],
// left[j] = edge[19 - j] and the corner edge[20]; the luma predictor reads only
// edge[4..36], the chroma predictor only edge[12..19] and edge[21..28].
#if defined(ZULDEC_HAVE_SSE2)

#include <emmintrin.h>

#include <utility>

#include "dsp/intra_modes.h"
#include "dsp/intra_pred.h"

namespace zuldec {

namespace {

using vec = __m128i;

inline void store_row(int16_t *pred, int y, vec row) {
    _mm_store_si128(reinterpret_cast<vec *>(pred) + y, row);
}

inline void fill_rows(int16_t *pred, vec row) {
    for (int y = 0; y < 8; ++y) store_row(pred, y, row);
}

// Eight bytes widened to eight 16-bit lanes.
inline vec load8_widened(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const vec *>(p)),
                             _mm_setzero_si128());
}

inline vec load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const vec *>(p)); }

// The eight 16-bit lanes in reverse order.
inline vec reverse_words(vec v) {
    v = _mm_shufflelo_epi16(v, 0x1b);
    v = _mm_shufflehi_epi16(v, 0x1b);
    return _mm_shuffle_epi32(v, 0x4e);
}

// The sixteen bytes in reverse order.
inline vec reverse_bytes(vec v) {
    return reverse_words(_mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
}

// Bytes N.. of v: a function, so that a fold expression may shift by a pack element (a macro
// built on a statement expression, as some compilers' headers have, may not hold one).
template <int N> inline vec shift_bytes_right(vec v) { return _mm_srli_si128(v, N); }

// Lane Y of v in every lane.
template <int Y> inline vec broadcast_word(vec v) {
    if constexpr (Y < 4) {
        const vec t = _mm_shufflelo_epi16(v, Y * 0x55);
        return _mm_unpacklo_epi64(t, t);
    } else {
        const vec t = _mm_shufflehi_epi16(v, (Y - 4) * 0x55);
        return _mm_unpackhi_epi64(t, t);
    }
}

// Row y of pred is f(lane y of col) for y = 0..7.
template <class F, int... Y>
inline void rows_from_lanes(int16_t *pred, vec col, F f, std::integer_sequence<int, Y...>) {
    (store_row(pred, Y, f(broadcast_word<Y>(col))), ...);
}
template <class F> inline void rows_from_lanes(int16_t *pred, vec col, F f) {
    rows_from_lanes(pred, col, f, std::make_integer_sequence<int, 8>{});
}

// Row y of pred is bytes y + Shift .. y + Shift + 7 of v, widened (Shift + 7 + 7 < 16).
template <int Shift, int... Y>
inline void rows_from_byte_window(int16_t *pred, vec v, std::integer_sequence<int, Y...>) {
    const vec zero = _mm_setzero_si128();
    (store_row(pred, Y, _mm_unpacklo_epi8(shift_bytes_right<Y + Shift>(v), zero)), ...);
}

// pred[y][x] = P(x, -1)
inline void predict_vertical(const uint8_t *block, int stride, int16_t *pred) {
    fill_rows(pred, load8_widened(block - stride));
}

// pred[y][x] = P(-1, y)
inline void predict_horizontal(const uint8_t *block, int stride, int16_t *pred) {
    for (int y = 0; y < 8; ++y) store_row(pred, y, _mm_set1_epi16(block[y * stride - 1]));
}

// The left column P(-1, 0..7) in lanes 0..7.
inline vec left_column(const uint8_t *block, int stride) {
    vec v = _mm_cvtsi32_si128(block[-1]);
    v = _mm_insert_epi16(v, block[stride - 1], 1);
    v = _mm_insert_epi16(v, block[2 * stride - 1], 2);
    v = _mm_insert_epi16(v, block[3 * stride - 1], 3);
    v = _mm_insert_epi16(v, block[4 * stride - 1], 4);
    v = _mm_insert_epi16(v, block[5 * stride - 1], 5);
    v = _mm_insert_epi16(v, block[6 * stride - 1], 6);
    return _mm_insert_epi16(v, block[7 * stride - 1], 7);
}

// Per-sample average of the smoothed neighbours above the column and left of
// the row; a missing side drops out, neither gives 128.
inline void predict_dc(const uint8_t *edge, int top, int left, int16_t *pred) {
    if (!top && !left) {
        fill_rows(pred, _mm_set1_epi16(128));
        return;
    }
    if (!left) {
        fill_rows(pred, load8_widened(edge + 21));
        return;
    }
    const vec l = reverse_words(load8_widened(edge + 12)); // left[0..7]
    if (!top) {
        rows_from_lanes(pred, l, [](vec v) { return v; });
        return;
    }
    const vec t = load8_widened(edge + 21); // top[0..7]
    rows_from_lanes(pred, l, [t](vec v) { return _mm_srli_epi16(_mm_add_epi16(t, v), 1); });
}

// Anti-diagonals: s[j] = (top[j] + left[j]) >> 1 for j = 0..15 as bytes, row y
// is s[y + 1 .. y + 8].
inline void predict_down_left(const uint8_t *edge, int16_t *pred) {
    const vec t = load16(edge + 21);               // top[0..15]
    const vec l = reverse_bytes(load16(edge + 4)); // left[0..15]
    const vec one = _mm_set1_epi8(1);
    // The rounded-up byte average less the rounding bit is the floored one.
    const vec s = _mm_sub_epi8(_mm_avg_epu8(t, l), _mm_and_si128(_mm_xor_si128(t, l), one));
    rows_from_byte_window<1>(pred, s, std::make_integer_sequence<int, 8>{});
}

// pred[y][x] = edge[20 + x - y]: with v = edge[12..27], row y is bytes 8 - y .. 15 - y.
template <int... Y>
inline void predict_down_right(const uint8_t *edge, int16_t *pred,
                               std::integer_sequence<int, Y...>) {
    const vec v = load16(edge + 12);
    const vec zero = _mm_setzero_si128();
    (store_row(pred, Y, _mm_unpacklo_epi8(shift_bytes_right<8 - Y>(v), zero)), ...);
}

// Plane from the unsmoothed picture neighbours. With samples of 0..255, |H| and
// |V| are at most 2550, so |b|, |c| <= 1355 and every a + 16 + (x - 3) b +
// (y - 3) c lies within -10824..19016: 16-bit lanes hold the full-width values.
inline void predict_plane(const uint8_t *block, int stride, int16_t *pred) {
    const uint8_t *above = block - stride;
    const int c = above[-1];
    const auto t = [above](int i) { return static_cast<int>(above[i]); };
    const auto l = [block, stride](int j) { return static_cast<int>(block[j * stride - 1]); };
    const int h = 4 * (t(7) - c) + 3 * (t(6) - t(0)) + 2 * (t(5) - t(1)) + (t(4) - t(2));
    const int v = 4 * (l(7) - c) + 3 * (l(6) - l(0)) + 2 * (l(5) - l(1)) + (l(4) - l(2));
    const int b = (17 * h + 16) >> 5;
    const int cy = (17 * v + 16) >> 5;
    const int a = 16 * (t(7) + l(7));
    const vec step_x = _mm_mullo_epi16(_mm_set1_epi16(static_cast<short>(b)),
                                       _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const vec step_y = _mm_set1_epi16(static_cast<short>(cy));
    vec row = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(a + 16 - 3 * b - 3 * cy)), step_x);
    const vec zero = _mm_setzero_si128();
    const vec max = _mm_set1_epi16(255);
    for (int y = 0; y < 8; ++y) {
        store_row(pred, y, _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(row, 5), zero), max));
        row = _mm_add_epi16(row, step_y);
    }
}

struct sse2_predictors {
    static void vertical(const uint8_t *b, int s, int16_t *p) { predict_vertical(b, s, p); }
    static void horizontal(const uint8_t *b, int s, int16_t *p) { predict_horizontal(b, s, p); }
    // pred[y][x] = P(-1, x): the left column laid out along every row
    static void left_as_row(const uint8_t *b, int s, int16_t *p) {
        fill_rows(p, left_column(b, s));
    }
    static void dc(const uint8_t *e, int top, int left, int16_t *p) { predict_dc(e, top, left, p); }
    static void down_left(const uint8_t *e, int16_t *p) { predict_down_left(e, p); }
    static void down_right(const uint8_t *e, int16_t *p) {
        predict_down_right(e, p, std::make_integer_sequence<int, 8>{});
    }
    static void plane(const uint8_t *b, int s, int16_t *p) { predict_plane(b, s, p); }
};

} // namespace

void intra_pred8_luma_sse2(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                           int mode, const uint8_t *edge) {
    intra_modes::luma<sse2_predictors>(block, pred, top, left, stride, mode, edge);
}

void intra_pred8_chroma_sse2(const uint8_t *block, int16_t *pred, int top, int left, int stride,
                             int mode, const uint8_t *edge) {
    intra_modes::chroma<sse2_predictors>(block, pred, top, left, stride, mode, edge);
}

} // namespace zuldec

#endif // ZULDEC_HAVE_SSE2
