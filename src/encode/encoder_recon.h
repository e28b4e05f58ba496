// The encoder's reference pictures are a real decoder's pictures: a decoder
// instance is driven through the same steps as the frame driver (sequence
// header, queue rotation, slice start, macroblocks, slice save, deblocking,
// key-picture retirement), and every macroblock is reconstructed by the
// decoder's own macroblock code from the bits written for it. Fed the frames
// the encoder writes, any decoder with the same primitives holds the same
// pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitstream/bit_writer.h"
#include "bitstream/headers.h"
#include "decode/decoder.h"
#include "decode/frame_context.h"

namespace zuldec {

struct recon_state {
    decoder *dec = nullptr;
    frame_buffers buffers; // the intra-mode map of the picture reconstructed
    frame_context frame;   // of the picture reconstructed
    row_finish rows;       // unused: the picture is finished whole
    // left by the last slice begun, as the frame driver keeps them
    coding_type last_slice_type = coding_type::intra;
    int last_slice_qp = 0;
    std::vector<uint8_t> bits; // one macroblock's bits, zero padded
};

// A decoder whose primitives are those of the cpu features within cpu_mask
// (0: the reference routines). false when memory cannot be had.
bool recon_create(recon_state &r, unsigned cpu_mask);
void recon_destroy(recon_state &r);

// The steps of the frame driver up to the first slice, for a frame carrying
// seq (or none) and a picture of coding type t. false when the decoder would
// not decode the picture (no sequence header yet, no key picture for a
// key-predicted one, unusable slice height, no memory).
bool recon_begin_picture(recon_state &r, const sequence_header *seq, coding_type type);
// A slice of the given type and quantiser starts; false when the decoder
// would reject it for want of reference pictures.
bool recon_begin_slice(recon_state &r, coding_type type, int slice_qp);
// Reconstructs one coded macroblock from the bits [from, to) of bw: the skip
// run in front of it (predicted and bidirectional slices), type code,
// quantiser change and data. false when the decoder read another number of
// bits than that.
bool recon_coded_mb(recon_state &r, const bit_writer &bw, uint64_t from, uint64_t to, int mbx,
                    int mby, const slice_header &h);
// A skipped macroblock of a predicted or bidirectional slice.
void recon_skipped_mb(recon_state &r, int mbx, int mby, coding_type slice_type);
void recon_end_slice(recon_state &r, int start_row);
// Deblocking and key-picture retirement; the current picture is final then.
void recon_end_picture(recon_state &r);

picture *recon_current(const recon_state &r);

// Bit number pos (from 0) of what the writer holds: its bytes, then its
// pending bits.
inline unsigned writer_bit(const bit_writer &bw, uint64_t pos) {
    const uint64_t whole = uint64_t(bw.bytes.size()) * 8;
    if (pos < whole) return (bw.bytes[size_t(pos >> 3)] >> (7 - (pos & 7))) & 1u;
    return unsigned(bw.acc >> (bw.pending - 1 - int(pos - whole))) & 1u;
}
// Reference pictures of a picture of type t as the macroblock decoders pick
// them: types 1 and 3 -> back 0 only (newest, newest key picture); type 2 ->
// back 0 the newest (direction 0), back 1 the one before (direction 1).
const picture *recon_reference(const recon_state &r, coding_type type, int back);

} // namespace zuldec
