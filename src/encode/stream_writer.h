// Writes coded pictures slice by slice and strings them into a stream.
//
//     picture_writer pic = begin_picture(seq, 1);
//     slice_writer s = begin_slice(pic, 0, 1, 20, false);
//     write_mb_at(s, 3, 0, inter_mb(0, {4, -2}));  // macroblocks 0..2 skipped
//     end_slice(s);                                 // the rest of the slice skipped
//     append_frame(st, pic, &seq);
//
// Macroblocks go in the order the decoder walks them. In predicted and
// bidirectional slices skip runs come from the skipped macroblocks: every
// macroblock the caller passes over, marks as skipped or leaves out at the end
// of the slice is skipped. Odd streams for robustness tests: raw skip runs of
// any value (write_skip_run), raw bits in the slice data (slice_writer::data),
// chosen length fields and reserved bits (slice_options).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/headers.h"
#include "encode/header_writer.h"
#include "encode/mb_writer.h"

namespace zuldec {

struct slice_extent {
    uint32_t offset; // of the start code within the picture's bytes
    uint32_t size;   // bytes written: the start code and the true length's count
    int start_row;
};

// One picture: its slices back to back, and the intra-mode map its slices share.
struct picture_writer {
    sequence_header seq{};
    zuldec::coding_type coding_type = coding_type::intra;
    int slice_height = 0; // block rows, chosen by the coding type
    int W8 = 0;
    int H8 = 0;
    intra_mode_map modes;
    std::vector<uint8_t> bytes;
    std::vector<slice_extent> slices;
};

picture_writer begin_picture(const sequence_header &seq, coding_type type);
// Number of slice positions of the picture (the decoder's slice count).
int slice_count(const picture_writer &pic);

// One slice under construction. The picture must stay in place until
// end_slice; slices of a picture are written in decoding order.
struct slice_writer {
    picture_writer *pic = nullptr;
    slice_header header{};      // length filled in by end_slice
    bit_writer data;            // macroblock data
    int mb_cols = 0;            // macroblocks per row
    int mb_count = 0;           // macroblocks the decoder walks in this slice
    int cursor = 0;             // walk index of the next macroblock
    uint32_t pending_skips = 0; // skipped macroblocks whose run is not written yet
    bool run_due = true;        // the decoder reads a skip run before the next type code
};

// Fields are cut to their widths (start row 6 bits, quantiser 6) as the
// decoder will read them.
slice_writer begin_slice(picture_writer &pic, int start_row, coding_type type, int slice_qp,
                         bool qp_change);

// Macroblock position of walk index i (the decoder's order: block rows
// start, start + 2, ... halved, then columns).
void mb_position(const slice_writer &sw, int index, int &mbx, int &mby);

// The macroblock at the cursor. A skipped macroblock needs a predicted or
// bidirectional slice where a run may follow (not right after a raw run).
// 0, or -1 with nothing written (wrong kind for the slice, no macroblock left,
// decisions out of range).
int write_mb(slice_writer &sw, const mb_syntax &mb);
// The macroblock at (mbx, mby), at or after the cursor; in predicted and
// bidirectional slices the macroblocks passed over are skipped.
int write_mb_at(slice_writer &sw, int mbx, int mby, const mb_syntax &mb);
// Writes the run value n as it stands, where a run is due and no skipped
// macroblock is pending, and moves the cursor over n macroblocks (at most to
// the slice's end: a longer run is written whole and the rest is dropped by
// the decoder). The next macroblock, if any, is read with no run in front.
int write_skip_run(slice_writer &sw, uint32_t n);

struct slice_options {
    bool escape = false;   // escaped length form even for short slices
    int64_t length = -1;   // length field to write instead of the true one
    uint32_t reserved = 0; // the seven reserved bits
};

// Writes the final skip run (pending and unwritten macroblocks of predicted
// and bidirectional slices), pads the data with zero bits to a byte boundary
// and appends header and data to the picture. -1 with nothing appended when
// an intra slice lacks macroblocks or the slice is too long for the length
// field.
int end_slice(slice_writer &sw, const slice_options &opt = {});

// The frame: the sequence header when seq is given, then the picture's slices.
std::vector<uint8_t> frame_bytes(const picture_writer &pic, const sequence_header *seq = nullptr);

// Frames concatenated into a file image.
struct stream {
    std::vector<uint8_t> bytes;
    std::vector<size_t> frame_offsets;
};

void append_frame(stream &st, const picture_writer &pic, const sequence_header *seq = nullptr);
void append_frame(stream &st, std::span<const uint8_t> frame);
std::span<const uint8_t> frame_span(const stream &st, size_t i);

} // namespace zuldec
