/*
 * Turns an 8x8 residual into quantised levels and keeps those levels decodable. A block goes
 * through forward_transform8x8 to ideal values and then quantise8x8, which picks levels by rate
 * and distortion and finishes with make_transform_exact. limit_one_runs is a separate pass over
 * finished levels: it measures their code with longest_one_run, alters one level and calls
 * make_transform_exact again until the code fits. Blocks are in raster order, and zigzag_scan is
 * used where scan neighbours matter.
 */
#include "encode/encoder_transform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "decode/residual.h"
#include "dsp/idct.h"
#include "encode/residual_writer.h"

namespace zuldec {

namespace {

constexpr int basis[8][8] = {
    {8, 8, 8, 8, 8, 8, 8, 8},         {10, 9, 6, 2, -2, -6, -9, -10},
    {10, 4, -4, -10, -10, -4, 4, 10}, {9, -2, -10, -6, 6, 10, 2, -9},
    {8, -8, -8, 8, 8, -8, -8, 8},     {6, -10, 2, 9, -9, -2, 10, -6},
    {4, -10, 10, -4, -4, 10, -10, 4}, {2, -6, 9, -10, 10, -9, 6, -2},
};

// squared norms of the basis rows
constexpr int norm2[8] = {512, 442, 464, 442, 512, 442, 464, 442};

// Dead zone of the first guess, as a fraction of a step: intra blocks keep
// more of their small levels than motion-compensated ones.
constexpr double dead_zone(coeff_set set) { return set == coeff_set::inter_luma ? 0.25 : 0.38; }

// Real-valued step without the rounding that dequantise adds, so it suits a first guess but not an
// error measurement.
double dequant_step(int qp) { return double(dequant_mult[qp]) / double(1 << dequant_shift[qp]); }

} // namespace

void forward_transform8x8(const int16_t *residual, double *ideal) {
    // 32 bits suffice: the magnitudes in a basis row sum to at most 64, so 16-bit input stays
    // within 2^21 after this pass and 2^27 after the next.
    int32_t rows[8][8]; // rows[y][u]
    for (int y = 0; y < 8; ++y) {
        const int16_t *x = residual + 8 * y;
        for (int u = 0; u < 8; ++u) {
            int32_t s = 0;
            for (int i = 0; i < 8; ++i) s += basis[u][i] * x[i];
            rows[y][u] = s;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            int32_t s = 0;
            for (int y = 0; y < 8; ++y) s += basis[v][y] * rows[y][u];
            // The norms undo the scale of both passes. A residual of 1 everywhere gives s = 4096
            // at DC, hence 1024 * 4096 / (512 * 512) = 16, and 0 elsewhere.
            ideal[8 * v + u] = 1024.0 * double(s) / double(norm2[v] * norm2[u]);
        }
    }
}

// At DC this is 512 * 512 / 2^20 = 0.25, so dropping a DC value of 16 costs 0.25 * 256 = 64, the
// energy of 64 samples of 1.
double coeff_weight(int pos) {
    return double(norm2[pos >> 3] * norm2[pos & 7]) / (1024.0 * 1024.0);
}

int32_t dequantise(int qp, int level) {
    const int k = dequant_shift[qp];
    // Half is added before an arithmetic shift, so ties go upwards for both signs: 2.5 becomes 3
    // and -2.5 becomes -2. The shift k must be at least 1.
    return int32_t((int64_t(level) * dequant_mult[qp] + (int64_t(1) << (k - 1))) >> k);
}

// The factor 1/2 is the square root of the DC weight 0.25.
double quant_step(int qp) { return dequant_step(qp) / 2.0; }

int coeff_bits(coeff_set set, const int16_t *levels) {
    switch (set) {
    case coeff_set::intra_luma:
        return coeff_bits_intra_luma(levels);
    case coeff_set::inter_luma:
        return coeff_bits_inter_luma(levels);
    default:
        return coeff_bits_chroma(levels);
    }
}

bool make_transform_exact(int qp, int16_t *levels) {
    const int k = dequant_shift[qp];
    const int64_t mult = dequant_mult[qp];
    const int64_t mask = (int64_t(1) << k) - 1, half = int64_t(1) << (k - 1);
    bool unchanged = true;
    for (int iter = 0; iter < 256; ++iter) {
        alignas(16) int16_t a[64], b[64];
        // Both transforms overwrite their input, so they run on copies and levels stays available
        // for adjustment.
        std::memcpy(a, levels, sizeof a);
        std::memcpy(b, levels, sizeof b);
        dequant_idct8x8_ref(qp, a);
        dequant_idct8x8_16bit(qp, b);
        if (std::memcmp(a, b, sizeof a) == 0) return unchanged;
        unchanged = false;
        // negative levels on a rounding tie round the other way in 16-bit
        // lanes: move them one step towards zero
        bool moved = false;
        for (int i = 0; i < 64; ++i) {
            // The low k bits of the magnitude's product equal half exactly when the dequantised
            // value lies midway between two integers.
            if (levels[i] < 0 && ((-int64_t(levels[i]) * mult) & mask) == half) {
                levels[i] = int16_t(levels[i] + 1);
                moved = true;
            }
        }
        // Ties are cleared and tested again first, so a larger level is not shrunk for a mismatch
        // that the ties alone caused.
        if (moved) continue;
        // otherwise a sum leaves the 16-bit range: shrink the largest level
        int big = 0;
        for (int i = 1; i < 64; ++i)
            if (std::abs(levels[i]) > std::abs(levels[big])) big = i;
        levels[big] = int16_t(levels[big] > 0 ? levels[big] - 1 : levels[big] + 1);
    }
    std::memset(levels, 0, 64 * sizeof(int16_t)); // an empty block is always exact
    return false;
}

int longest_one_run(coeff_set set, const int16_t *levels, bit_writer &scratch) {
    scratch.bytes.clear();
    scratch.acc = 0;
    scratch.pending = 0;
    switch (set) {
    case coeff_set::intra_luma:
        write_coeffs_intra_luma(scratch, levels);
        break;
    case coeff_set::inter_luma:
        write_coeffs_inter_luma(scratch, levels);
        break;
    default:
        write_coeffs_chroma(scratch, levels);
        break;
    }
    // The run carries on across byte boundaries and into the pending bits, since the stream has no
    // gap there.
    int best = 0, run = 0;
    auto bit = [&](unsigned b) {
        run = b ? run + 1 : 0;
        best = run > best ? run : best;
    };
    for (uint8_t byte : scratch.bytes)
        for (int i = 7; i >= 0; --i) bit((byte >> i) & 1u);
    for (int i = scratch.pending - 1; i >= 0; --i) bit(unsigned(scratch.acc >> i) & 1u);
    return best;
}

bool limit_one_runs(int qp, coeff_set set, int16_t *levels, bit_writer &scratch) {
    for (int iter = 0; iter < 32; ++iter) {
        if (longest_one_run(set, levels, scratch) <= block_one_run_limit) {
            // An emptied block has no code and passes the limit too, so success also requires a
            // nonzero level.
            for (int i = 0; i < 64; ++i)
                if (levels[i]) return true;
            return false;
        }
        // the long runs come from chains of -1 levels at adjacent scan
        // positions (1 1 and a sign bit 1 each in the intra tables)
        int best_start = -1, best_len = 0;
        for (int p = 0; p < 64;) {
            if (levels[zigzag_scan[p]] != -1) {
                ++p;
                continue;
            }
            int q = p;
            while (q < 64 && levels[zigzag_scan[q]] == -1) ++q;
            // The strict comparison keeps the chain at the lowest scan position when lengths are
            // equal.
            if (q - p > best_len) {
                best_len = q - p;
                best_start = p;
            }
            p = q;
        }
        if (best_len >= 2) {
            // Cutting in the middle leaves the shortest remainders: a chain of 5 starting at
            // position 3 loses position 5 and leaves two pairs.
            levels[zigzag_scan[best_start + best_len / 2]] = 0;
        } else {
            // escapes: shrink the largest level
            int big = 0;
            for (int i = 1; i < 64; ++i)
                if (std::abs(levels[i]) > std::abs(levels[big])) big = i;
            levels[big] = int16_t(levels[big] > 0 ? levels[big] - 1 : levels[big] + 1);
        }
        // The change may have broken the agreement of the two transforms. The result can be
        // ignored because the next round measures whatever levels remain.
        make_transform_exact(qp, levels);
    }
    std::memset(levels, 0, 64 * sizeof(int16_t));
    return false;
}

quant_result quantise8x8(const double *ideal, int qp, double lambda, coeff_set set,
                         int16_t *levels) {
    const double step = dequant_step(qp);
    const double dz = dead_zone(set);
    double err[64]; // weighted squared error per position
    double dist = 0, empty = 0;
    int nonzero = 0;
    for (int i = 0; i < 64; ++i) {
        const double w = coeff_weight(i);
        const double a = std::fabs(ideal[i]) / step;
        // Truncation after adding the dead zone sets the rounding point. For a = 1.7, intra gets
        // int(2.08) = 2 and inter luma int(1.95) = 1.
        int c = int(a + dz);
        if (c > 32767) c = 32767;
        levels[i] = int16_t(ideal[i] < 0 ? -c : c);
        const double e = ideal[i] - dequantise(qp, levels[i]);
        err[i] = w * e * e;
        dist += err[i];
        // Cost of sending nothing: the whole ideal value becomes the error.
        empty += w * ideal[i] * ideal[i];
        nonzero += c != 0;
    }
    quant_result r;
    if (nonzero == 0) {
        r.distortion = empty;
        r.bits = 1;
        return r;
    }
    int bits = coeff_bits(set, levels);
    // one step towards zero, highest frequencies first
    for (int p = 63; p >= 0 && nonzero > 0; --p) {
        const int i = zigzag_scan[p];
        if (levels[i] == 0) continue;
        const int16_t old = levels[i];
        // Each position is visited once, so this pass lowers a level by at most one step from the
        // first guess.
        const int16_t cand = int16_t(old > 0 ? old - 1 : old + 1);
        const double e = ideal[i] - dequantise(qp, cand);
        const double cand_err = coeff_weight(i) * e * e;
        // No change can save more than all the current bits, so a larger error increase is
        // rejected without the costly recount.
        if (cand_err - err[i] >= lambda * bits) continue; // cannot pay off
        levels[i] = cand;
        const int cand_bits = cand == 0 && nonzero == 1 ? 0 : coeff_bits(set, levels);
        // With lambda 10 and bits falling from 12 to 9, an error increase of 25 is accepted (25 -
        // 30 < 0) and one of 35 is not.
        if (cand_err - err[i] + lambda * (cand_bits - bits) < 0) {
            dist += cand_err - err[i];
            err[i] = cand_err;
            bits = cand_bits;
            nonzero -= cand == 0;
        } else {
            levels[i] = old;
        }
    }
    // The coded flag costs one bit either way, so both sides leave it out. A tie goes to the empty
    // block.
    if (nonzero == 0 || empty <= dist + lambda * bits) {
        std::memset(levels, 0, 64 * sizeof(int16_t));
        r.distortion = empty;
        r.bits = 1;
        return r;
    }
    // Levels changed for exactness invalidate the running totals, so bits, distortion and the
    // nonzero count are rebuilt; the block may even have become empty.
    if (!make_transform_exact(qp, levels)) {
        bits = coeff_bits(set, levels);
        dist = 0;
        nonzero = 0;
        for (int i = 0; i < 64; ++i) {
            const double e = ideal[i] - dequantise(qp, levels[i]);
            dist += coeff_weight(i) * e * e;
            nonzero += levels[i] != 0;
        }
        if (nonzero == 0) {
            r.distortion = empty;
            r.bits = 1;
            return r;
        }
    }
    r.coded = true;
    r.bits = 1 + bits;
    r.distortion = dist;
    return r;
}

} // namespace zuldec
