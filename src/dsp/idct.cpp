// Dequantisation and 8x8 inverse transform.
//
// Both routines share the basis
//   u=0:  8   8   8   8   8   8   8   8
//   u=1: 10   9   6   2  -2  -6  -9 -10
//   u=2: 10   4  -4 -10 -10  -4   4  10
//   u=3:  9  -2 -10  -6   6  10   2  -9
//   u=4:  8  -8  -8   8   8  -8  -8   8
//   u=5:  6 -10   2   9  -9  -2  10  -6
//   u=6:  4 -10  10  -4  -4  10 -10   4
//   u=7:  2  -6   9 -10  10  -9   6  -2
// evaluated in its even/odd form, rows first (rounded by 8, kept as 16 bits), then
// columns (clamped, rounded by 128).
#include "dsp/idct.h"

#include "dsp/cpu.h"

namespace zuldec {

constexpr uint16_t dequant_mult[64] = {
    32768, 36061, 38968, 42495, 46341, 50535, 55437, 60424, // qp 0
    32932, 35734, 38968, 42495, 46177, 50535, 55109, 59933, // qp 8
    65535, 35734, 38968, 42577, 46341, 50617, 55027, 60097, // qp 16
    32809, 35734, 38968, 42454, 46382, 50576, 55109, 60056, // qp 24
    65535, 35734, 38968, 42495, 46320, 50515, 55109, 60076, // qp 32
    65535, 35744, 38968, 42495, 46341, 50535, 55099, 60087, // qp 40
    65535, 35734, 38973, 42500, 46341, 50535, 55109, 60097, // qp 48
    32771, 35734, 38965, 42497, 46341, 50535, 55109, 60099, // qp 56
};

constexpr uint8_t dequant_shift[64] = {
    14, 14, 14, 14, 14, 14, 14, 14,     // qp 0..7
    13, 13, 13, 13, 13, 13, 13, 13, 13, // qp 8..16
    12, 12, 12, 12, 12, 12, 12,         // qp 17..23
    11, 11, 11, 11, 11, 11, 11, 11, 11, // qp 24..32
    10, 10, 10, 10, 10, 10, 10, 10,     // qp 33..40
    9,  9,  9,  9,  9,  9,  9,  9,      // qp 41..48
    8,  8,  8,  8,  8,  8,  8,          // qp 49..55
    7,  7,  7,  7,  7,  7,  7,  7,      // qp 56..63
};

namespace {

// Small-constant products as shifts and adds, which every vector unit has for
// 32-bit lanes.
inline int times2(int x) { return x << 1; }
inline int times3(int x) { return (x << 1) + x; }
inline int times4(int x) { return x << 2; }
inline int times8(int x) { return x << 3; }
inline int times10(int x) { return (x << 3) + (x << 1); }

// L independent 8-point passes in even/odd form, in place: p[k][i] is input k
// of pass i before and its unrounded output k after. Only additions,
// subtractions and left shifts, so the same code gives the exact sums at full
// width and, reduced afterwards, the sums of 16-bit wrapping lanes.
template <int L> inline void idct8_sums(int (&p)[8][L]) {
    for (int i = 0; i < L; ++i) {
        const int a0 = times8(p[0][i] + p[4][i]);
        const int a1 = times8(p[0][i] - p[4][i]);
        const int b0 = times10(p[2][i]) + times4(p[6][i]);
        const int b1 = times4(p[2][i]) - times10(p[6][i]);
        const int e0 = a0 + b0;
        const int e3 = a0 - b0;
        const int e1 = a1 + b1;
        const int e2 = a1 - b1;

        const int r1 = times3(p[1][i]) - times2(p[7][i]);
        const int r2 = times2(p[1][i]) + times3(p[7][i]);
        const int r3 = times3(p[3][i]) + times2(p[5][i]);
        const int r4 = times2(p[3][i]) - times3(p[5][i]);
        const int o0 = times2(r1 + r3 + r2) + r3; // 10 9 6 2
        const int o1 = times2(r1 - r3 + r4) + r1; // 9 -2 -10 -6
        const int o2 = times2(r2 - r4 - r3) + r2; // 6 -10 2 9
        const int o3 = times2(r1 - r4 - r2) - r4; // 2 -6 9 -10

        p[0][i] = e0 + o0;
        p[1][i] = e1 + o1;
        p[2][i] = e2 + o2;
        p[3][i] = e3 + o3;
        p[4][i] = e3 - o3;
        p[5][i] = e2 - o2;
        p[6][i] = e1 - o1;
        p[7][i] = e0 - o0;
    }
}

// Full-width arithmetic: dequantisation rounds ties upward, stage 1 shifts the
// full sum and keeps the low 16 bits, stage 2 clamps the full sum.
struct full_width {
    int mult;
    int shift;
    int half;
    explicit full_width(int qp)
        : mult(dequant_mult[qp]), shift(dequant_shift[qp]), half(1 << (dequant_shift[qp] - 1)) {}
    int dequant(int c) const { return (c * mult + half) >> shift; }
    static int stage1_round(int s) { return static_cast<int16_t>((s + 4) >> 3); }
    // The upper bound 32703 keeps s + 64 within 16 bits: results lie in -256..255.
    static int16_t stage2_round(int s) {
        s = s < -32768 ? -32768 : (s > 32703 ? 32703 : s);
        return static_cast<int16_t>((s + 64) >> 7);
    }
};

// The 16-bit lanes of the vector routines. Their transform adds, subtracts,
// multiplies and shifts left modulo 2^16; those operations commute with the
// reduction, so the exact sum (at most 76 * 32767 in magnitude) reduced once is
// the lanes' result. The vector routines store the dequantised levels into the
// block and transpose twice; neither changes any value.
struct sixteen_bit {
    uint32_t mult;
    unsigned shift;
    uint32_t half;
    explicit sixteen_bit(int qp)
        : mult(dequant_mult[qp]), shift(dequant_shift[qp]), half(1u << (dequant_shift[qp] - 1)) {}
    // By magnitude (ties away from zero), limited to 32767.
    int dequant(int c) const {
        const uint32_t m = static_cast<uint32_t>(c < 0 ? -c : c); // 32768 for -32768
        uint32_t e = (m * mult + half) >> shift;                  // below 2^31
        e = e > 32767u ? 32767u : e;
        const int d = static_cast<int>(e);
        return c < 0 ? -d : d;
    }
    static int stage1_round(int s) { return static_cast<int16_t>(s + 4) >> 3; }
    // The sum wraps first, which leaves the lower bound of the clamp unreachable.
    static int16_t stage2_round(int s) {
        int w = static_cast<int16_t>(s);
        w = w > 32703 ? 32703 : w;
        return static_cast<int16_t>((w + 64) >> 7);
    }
};

inline void transpose8(const int (&a)[8][8], int (&b)[8][8]) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j) b[j][i] = a[i][j];
}

// Rows, then columns, each pass with its eight rows (columns) side by side in
// the lanes: the dequantised block is transposed so that each row becomes a
// lane of stage 1, and the stage-1 values are transposed back so that each
// column becomes a lane of stage 2.
template <class Form> void dequant_idct(int qp, int16_t *block) {
    const Form form(qp);
    // A lone DC level: row 0 of stage 1 is 8 * d everywhere, the other rows stay
    // 0, and every column sum is 8 times the row-0 value.
    int ac = 0;
    for (int i = 1; i < 64; ++i) ac |= block[i];
    if (ac == 0) {
        const int16_t v = Form::stage2_round(8 * Form::stage1_round(8 * form.dequant(block[0])));
        for (int i = 0; i < 64; ++i) block[i] = v;
        return;
    }
    int d[8][8]; // d[v][u]: level of row v, horizontal frequency u, dequantised
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) d[v][u] = form.dequant(block[8 * v + u]);
    int t[8][8]; // t[u][v], after the pass t[x][v]: stage-1 sums of row v
    transpose8(d, t);
    idct8_sums(t);
    for (int x = 0; x < 8; ++x)
        for (int v = 0; v < 8; ++v) t[x][v] = Form::stage1_round(t[x][v]);
    transpose8(t, d); // d[v][x], after the pass d[y][x]: stage-2 sums
    idct8_sums(d);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) block[8 * y + x] = Form::stage2_round(d[y][x]);
}

} // namespace

void dequant_idct8x8_ref(int qp, int16_t *block) { dequant_idct<full_width>(qp, block); }

void dequant_idct8x8_16bit(int qp, int16_t *block) { dequant_idct<sixteen_bit>(qp, block); }

// The transform: the only entry whose routines can differ in their pictures.
// The accelerated routines of every level compute in 16-bit lanes; where a
// level's code is not built, its portable model of those lanes stands in, so
// that the pictures follow the processor, not the build. The MMX-register level
// (MMX with integer SSE) is not a prefix of SSE2 here: SSE2 alone takes the
// SSE2 routine.
void fill_transform_entries(dsp_table &t, unsigned features) {
    t.dequant_idct8x8 = dequant_idct8x8_ref;
    t.transform = transform_form::full_width;
    if ((features & cpu_mmx) && (features & cpu_integer_sse)) {
        t.dequant_idct8x8 = dequant_idct8x8_16bit;
        t.transform = transform_form::lanes16;
    }

    if (!(features & cpu_sse2)) return;
    t.transform = transform_form::lanes16;
#if defined(ZULDEC_HAVE_SSE2)
    t.dequant_idct8x8 = dequant_idct8x8_sse2;
#else
    t.dequant_idct8x8 = dequant_idct8x8_16bit;
#endif
}

} // namespace zuldec
