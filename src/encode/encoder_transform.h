// Forward transform and quantisation matched to the decoder's dequantisation
// and inverse transform.
//
// The inverse basis T (8x8, rows of squared norms 512, 442, 464, 442, ...) has
// orthogonal rows, so the dequantised value d[v][u] that reproduces a residual
// X best is 1024 (T X T')[v][u] / (n_v^2 n_u^2), and an error e in d costs
// about e^2 n_v^2 n_u^2 / 1024^2 in squared sample error. Levels are chosen
// against the decoder's exact dequantised values, with a dead zone, a greedy
// rate-distortion pass over the levels and the choice of sending nothing.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"

namespace zuldec {

// The three residual code sets, which differ in their tables.
enum class coeff_set : uint8_t { intra_luma, inter_luma, chroma };

// Ideal dequantised values of the residual block (8 * y + x in, 8 * v + u out).
void forward_transform8x8(const int16_t *residual, double *ideal);

// Squared-sample-error weight of coefficient position 8 * v + u.
double coeff_weight(int pos);

// The decoder's dequantised value of a level at qp (full-width arithmetic).
int32_t dequantise(int qp, int level);

// Step between dequantised values at qp for the DC position, in the units of
// an orthonormal transform: the scale of the rate-distortion multiplier.
double quant_step(int qp);

struct quant_result {
    bool coded = false;    // false: send the coded flag 0
    int bits = 0;          // coded flag and events
    double distortion = 0; // estimated squared sample error of the chosen levels
};

// Longest run of one bits a coded block may hold. With at most a few one
// bits of other syntax between two blocks, twice this stays below the 24
// that could form a start code.
inline constexpr int block_one_run_limit = 9;

// Levels for the ideal values at qp, minimising distortion + lambda * bits
// over a dead-zone start, single steps towards zero and the empty block. The
// levels always reconstruct identically through both forms of the decoder's
// inverse transform (full width and 16-bit lanes).
quant_result quantise8x8(const double *ideal, int qp, double lambda, coeff_set set,
                         int16_t *levels);

// Longest run of one bits in the block's code, rendered into scratch.
int longest_one_run(coeff_set set, const int16_t *levels, bit_writer &scratch);

// Changes levels until their code holds no run of more than
// block_one_run_limit one bits (dropping the middle of the longest chain of
// -1 levels at adjacent scan positions, or shrinking the largest level),
// keeping them exact through both
// inverse transforms. false when the block had to be emptied.
bool limit_one_runs(int qp, coeff_set set, int16_t *levels, bit_writer &scratch);

// Adjusts levels until both forms of the inverse transform agree on them;
// true when nothing had to change.
bool make_transform_exact(int qp, int16_t *levels);

// Bits of the events of a block (not the coded flag); 0 for an empty block.
int coeff_bits(coeff_set set, const int16_t *levels);

} // namespace zuldec
