// What the macroblock decisions share: the macroblock's source samples, its
// place in the picture being reconstructed, and the chosen syntax with the
// levels it carries.
#pragma once

#include <cstdint>

#include "dsp/dsp_table.h"
#include "encode/mb_writer.h"
#include "picture/picture.h"

namespace zuldec {

// Source samples of one macroblock (edge-replicated beyond the picture).
struct mb_source {
    const uint8_t *y = nullptr; // 16 x 16
    int y_stride = 0;
    const uint8_t *c[2] = {}; // 8 x 8: first chroma plane (Cr), second (Cb)
    int c_stride = 0;
};

// The macroblock being decided and the picture around it.
struct mb_env {
    const dsp_table *dsp = nullptr;
    picture *cur = nullptr; // reconstructed so far (before deblocking)
    int W8 = 0, H8 = 0;
    int slice_height = 0; // block rows
    coding_type slice_type = coding_type::intra;
    int mbx = 0, mby = 0;
    int qp = 0;        // macroblock quantiser
    int qp_bits = 0;   // bits of the quantiser change (0 without the slice flag)
    double lambda = 0; // per bit, in squared sample error
    const intra_mode_map *modes = nullptr; // the writer's copy of the decoder's map
    mb_source src;
    bit_writer *scratch = nullptr; // for rendering block codes
};

// Kinds counted in the statistics.
enum class mb_class : uint8_t {
    intra,
    skip,
    inter16x16,
    inter16x8,
    inter8x16,
    forward,
    backward,
    direct,
    direct_skip,
    count
};

struct mb_choice {
    mb_syntax syntax;
    mb_class cls = mb_class::skip;
    alignas(16) int16_t levels[6][64]; // luma raster order, then both chroma planes
    bool coded[6] = {};
    double cost = 0; // distortion + lambda * bits
    int64_t ssd = 0;
    int bits = 0;

    // points the syntax's residual at the coded blocks of this record
    void bind() {
        for (int k = 0; k < 4; ++k) syntax.res.luma[k] = coded[k] ? levels[k] : nullptr;
        for (int k = 0; k < 2; ++k) syntax.res.chroma[k] = coded[4 + k] ? levels[4 + k] : nullptr;
    }
};

int64_t ssd8x8(const uint8_t *a, int as, const uint8_t *b, int bs);
// sum of absolute 4x4 Hadamard coefficients over the block, halved
int satd8x8(const uint8_t *a, int as, const uint8_t *b, int bs);

} // namespace zuldec
