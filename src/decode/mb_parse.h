// Reading the macroblock layer of a picture into records, one macroblock row
// at a time: skip runs, types, quantiser changes, vectors (predicted from the
// side arrays, which are written as the macroblocks are read), intra modes and
// residual levels, and for each row the reference lines its predictions read.
// Only pictures whose slices all arrived where their positions say, with an
// even slice height, are read so (a slice starts at a macroblock row).
#pragma once

#include <cstdint>

#include "bitstream/headers.h"
#include "decode/frame_context.h"
#include "decode/mb_context.h"
#include "decode/mb_record.h"

namespace zuldec {

// Lines of each reference (mb_reference) that a row's predictions read, for
// the luma and the chroma planes: what the reference's progress must reach
// before the row is reconstructed (0: nothing).
struct row_needs {
    int32_t luma[mb_references];
    int32_t chroma[mb_references];
};

// The slice being read and where its reader stands.
struct slice_reader {
    bool active = false;
    int end_row = 0; // block rows of the slice end here
    bit_reader br{};
    slice_header h{};
    mb_context c{};
    uint32_t skip = 0;    // skipped macroblocks still to come
    bool run_next = true; // a skip run precedes the next coded macroblock
};

// Before macroblock row mby is read or decoded: the reader in the slice the
// row belongs to (opened where the row starts it).
void enter_mb_row(frame_context &f, slice_reader &s, int mby);

// Reads macroblock row mby of f's current picture (the rows above it are read):
// W8 / 2 rounded up records, residual levels into arena, the side arrays and
// the intra-mode map as the row's macroblocks write them.
void parse_mb_row(frame_context &f, slice_reader &s, int mby, mb_record *records,
                  residual_arena &arena, row_needs &needs);

} // namespace zuldec
