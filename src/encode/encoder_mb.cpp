/*
 * Measures how far two 8x8 blocks differ, either as a sum of squared errors for the final cost or
 * as a Hadamard sum for ranking predictions before they are coded.
 */
#include "encode/encoder_mb.h"

#include <cstdlib>

namespace zuldec {

int64_t ssd8x8(const uint8_t *a, int as, const uint8_t *b, int bs) {
    int64_t s = 0;
    for (int y = 0; y < 8; ++y, a += as, b += bs) {
        int row = 0;
        for (int x = 0; x < 8; ++x) {
            const int d = int(a[x]) - int(b[x]);
            row += d * d;
        }
        s += row;
    }
    return s;
}

int satd8x8(const uint8_t *a, int as, const uint8_t *b, int bs) {
    int total = 0;
    for (int by = 0; by < 8; by += 4) {
        for (int bx = 0; bx < 8; bx += 4) {
            int d[4][4];
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x)
                    d[y][x] = int(a[(by + y) * as + bx + x]) - int(b[(by + y) * bs + bx + x]);
            int t[4][4];
            for (int y = 0; y < 4; ++y) {
                const int s0 = d[y][0] + d[y][1], s1 = d[y][2] + d[y][3];
                const int d0 = d[y][0] - d[y][1], d1 = d[y][2] - d[y][3];
                t[y][0] = s0 + s1;
                t[y][1] = s0 - s1;
                t[y][2] = d0 + d1;
                t[y][3] = d0 - d1;
            }
            int sum = 0;
            for (int x = 0; x < 4; ++x) {
                const int s0 = t[0][x] + t[1][x], s1 = t[2][x] + t[3][x];
                const int d0 = t[0][x] - t[1][x], d1 = t[2][x] - t[3][x];
                // The order of the coefficients does not matter, since only their absolute values
                // are summed.
                sum +=
                    std::abs(s0 + s1) + std::abs(s0 - s1) + std::abs(d0 + d1) + std::abs(d0 - d1);
            }
            total += sum;
        }
    }
    // A difference of 1 in all 64 samples gives 16 per 4x4 block, 64 in total and 32 after
    // halving; a single sample off by 1 gives 16 coefficients of magnitude 1, so 8.
    return total / 2;
}

} // namespace zuldec
