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

#include <cstring>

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

// Unrounded outputs of one 8-point pass. Only additions, subtractions and
// multiplications by small constants, so the same code gives the exact sums at
// full width and, reduced afterwards, the sums of 16-bit wrapping lanes.
inline void idct8_sums(const int p[8], int s[8]) {
    const int a0 = 8 * (p[0] + p[4]);
    const int a1 = 8 * (p[0] - p[4]);
    const int b0 = 10 * p[2] + 4 * p[6];
    const int b1 = 4 * p[2] - 10 * p[6];
    const int e0 = a0 + b0;
    const int e3 = a0 - b0;
    const int e1 = a1 + b1;
    const int e2 = a1 - b1;

    const int r1 = 3 * p[1] - 2 * p[7];
    const int r2 = 2 * p[1] + 3 * p[7];
    const int r3 = 3 * p[3] + 2 * p[5];
    const int r4 = 2 * p[3] - 3 * p[5];
    const int o0 = 2 * (r1 + r3 + r2) + r3; // 10 9 6 2
    const int o1 = 2 * (r1 - r3 + r4) + r1; // 9 -2 -10 -6
    const int o2 = 2 * (r2 - r4 - r3) + r2; // 6 -10 2 9
    const int o3 = 2 * (r1 - r4 - r2) - r4; // 2 -6 9 -10

    s[0] = e0 + o0;
    s[1] = e1 + o1;
    s[2] = e2 + o2;
    s[3] = e3 + o3;
    s[4] = e3 - o3;
    s[5] = e2 - o2;
    s[6] = e1 - o1;
    s[7] = e0 - o0;
}

inline bool row_is_zero(const int16_t *row) {
    uint64_t lo;
    uint64_t hi;
    std::memcpy(&lo, row, sizeof lo);
    std::memcpy(&hi, row + 4, sizeof hi);
    return (lo | hi) == 0;
}

// Final rounding of the column pass. The upper bound 32703 keeps s + 64 within
// 16 bits, so every result lies in -256..255.
inline int16_t stage2_round(int s) {
    s = s < -32768 ? -32768 : (s > 32703 ? 32703 : s);
    return static_cast<int16_t>((s + 64) >> 7);
}

// The column pass of the 16-bit lanes: the sum wraps to 16 bits first, which
// makes the lower bound of the clamp unreachable.
inline int16_t stage2_round_16bit(int s) {
    int w = static_cast<int16_t>(s);
    w = w > 32703 ? 32703 : w;
    return static_cast<int16_t>((w + 64) >> 7);
}

// Column pass over a block whose stage-1 rows are in place. When only row 0 is
// nonzero every column is a constant 8 * g0 before rounding.
template <int16_t (*Round)(int)> void column_pass(int16_t *block, unsigned nonzero_rows) {
    if (nonzero_rows == 0) return; // all zero, and zero maps to zero
    if (nonzero_rows == 1) {
        for (int x = 0; x < 8; ++x) {
            const int16_t v = Round(8 * block[x]);
            for (int y = 0; y < 8; ++y) block[8 * y + x] = v;
        }
        return;
    }
    for (int x = 0; x < 8; ++x) {
        int p[8];
        int s[8];
        for (int v = 0; v < 8; ++v) p[v] = block[8 * v + x];
        idct8_sums(p, s);
        for (int y = 0; y < 8; ++y) block[8 * y + x] = Round(s[y]);
    }
}

} // namespace

void dequant_idct8x8_ref(int qp, int16_t *block) {
    const int mult = dequant_mult[qp];
    const int shift = dequant_shift[qp];
    const int half = 1 << (shift - 1);

    // Rows: dequantise at full width (ties round upward) and transform at once.
    // A zero row stays zero: (0 + 4) >> 3 = 0.
    unsigned nonzero_rows = 0;
    for (int v = 0; v < 8; ++v) {
        int16_t *row = block + 8 * v;
        if (row_is_zero(row)) continue;
        nonzero_rows |= 1u << v;
        int d[8];
        int s[8];
        for (int u = 0; u < 8; ++u) d[u] = (row[u] * mult + half) >> shift;
        idct8_sums(d, s);
        // the shift acts on the full-width sum; only its result is cut to 16 bits
        for (int x = 0; x < 8; ++x) row[x] = static_cast<int16_t>((s[x] + 4) >> 3);
    }
    column_pass<stage2_round>(block, nonzero_rows);
}

void dequant_idct8x8_16bit(int qp, int16_t *block) {
    const uint32_t mult = dequant_mult[qp];
    const unsigned shift = dequant_shift[qp];
    const uint32_t half = 1u << (shift - 1);

    // Dequantise by magnitude (ties round away from zero), limited to 32767 and
    // written back before the transform, as the vector routines do.
    for (int i = 0; i < 64; ++i) {
        const int c = block[i];
        const uint32_t m = static_cast<uint32_t>(c < 0 ? -c : c); // 32768 for -32768
        uint32_t e = (m * mult + half) >> shift;                  // at most 2^31 - 1
        e = e > 32767u ? 32767u : e;
        const int d = static_cast<int>(e);
        block[i] = static_cast<int16_t>(c < 0 ? -d : d);
    }

    // Rows. The lanes add, subtract, multiply and shift left modulo 2^16; those
    // operations commute with the reduction, so the exact sum (at most 76 * 32768
    // in magnitude) reduced once equals the lanes' result. Then + 4, wrap, >> 3.
    unsigned nonzero_rows = 0;
    for (int v = 0; v < 8; ++v) {
        int16_t *row = block + 8 * v;
        if (row_is_zero(row)) continue;
        nonzero_rows |= 1u << v;
        int d[8];
        int s[8];
        for (int u = 0; u < 8; ++u) d[u] = row[u];
        idct8_sums(d, s);
        for (int x = 0; x < 8; ++x) {
            const int wrapped = static_cast<int16_t>(s[x] + 4);
            row[x] = static_cast<int16_t>(wrapped >> 3);
        }
    }
    column_pass<stage2_round_16bit>(block, nonzero_rows);
}

} // namespace zuldec
