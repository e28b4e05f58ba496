// The picture step: what one coded frame does to a stream, in stages. The
// synchronous decoder runs them one after the other; the threaded decoder runs
// all but the slices on the thread that sends frames, and the slices on a
// frame's own thread. In order:
//
//   read_frame_start       the sequence header the frame may open with, and
//                          apply_sequence_header (sequence.h) when it does
//   begin_picture_step     picture header, queue rotation (commit, output
//                          choice, current picture), slice layout, and the
//                          plan: what the slices will do, read off their
//                          headers before any macroblock is decoded
//   bind_frame_context     what the current picture's slices need
//   decode_picture_slices  every slice decoded or concealed as the plan says,
//                          then the picture deblocked and, when it is to be
//                          committed, its borders extended
//   end_picture_step       the previous key picture retired; the picture due
//                          for output
//
// A slice that does not arrive whole is concealed with the rows last decoded
// at its position; a slice whose header cannot be read, or whose reference
// pictures are missing, stops the step there: the slices before it stay
// decoded, the rest are left as the picture buffer held them, and the picture
// is neither deblocked nor shown by this frame.
#pragma once

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "bitstream/headers.h"
#include "decode/decode_status.h"
#include "decode/decoder.h"

struct fragment_list;

namespace zuldec {

// Where a frame's picture data begins, and the sequence header in front of it.
struct frame_start {
    bit_reader reader; // at the picture header
    bool has_sequence_header = false;
    sequence_header sequence{};
};

// What the picture step does with a frame, known from its headers.
struct picture_plan {
    decode_status status = decode_status::ok; // ok: the step runs to its end
    coding_type type = coding_type::intra;    // the picture header's
    bool has_picture = false; // a current picture was taken: decode_picture_slices finishes it
    int slices = 0;           // slice positions (0: the step stopped before laying them out)
    int handled = 0;          // positions decoded or concealed before the step stops
    int decoded = 0;          // of them, decoded from their own data
    // left by the last slice handled: the last decoded slice's type (the
    // picture's before any) and the quantiser (0 when the slice was concealed)
    coding_type last_slice_type = coding_type::intra;
    int deblock_qp = 0;
    // Rows can be finished as they are decoded: every slice present where its
    // position says, an even slice height, and the step runs to its end.
    bool in_order = false;
    // Only intra and bidirectional slices, which never read across a slice's
    // top (a predicted one does: the lower half of a 16x8 macroblock in a
    // slice's first row takes a vector from the row above the slice).
    bool slices_apart = true;
};

frame_start read_frame_start(const uint8_t *input, int size);

// The step up to the slices on the frame in b.input (size bytes, padded).
// Lays the slices out in b.slices and reserves b's intra-mode map. Returns
// plan.status, or no_memory (the decoder must then be reset).
decode_status begin_picture_step(decoder &d, frame_buffers &b, int size, const bit_reader &br,
                                 const fragment_list &fragments, picture_plan &plan);

// The frame context of d's current picture on the buffers b (references as
// the queue holds them now, no sink), its rows finished in rows.
void bind_frame_context(frame_context &f, decoder &d, frame_buffers &b, int size, int slices,
                        row_finish &rows);

// The slices as the plan says, then the picture finished. out (or null)
// receives the picture when it is the output picture and its rows are
// finished as they are decoded: f.rows->out tells whether that happened.
void decode_picture_slices(frame_context &f, const picture_plan &plan, uint8_t *out);

// The same in three parts, for a driver that hands out the slices itself:
// before the first slice, one slice position, and after the last.
void start_picture_slices(frame_context &f, const picture_plan &plan, uint8_t *out);
void decode_planned_slice(frame_context &f, int i);
void finish_picture_slices(frame_context &f, const picture_plan &plan);

// The deblocking and borders of a picture decoded without a plan (the
// encoder's reconstruction): the whole picture at quantiser qp.
void finish_picture_plain(frame_context &f, int qp);

// After the slices (the threaded decoder: as soon as they are dispatched): the
// previous key picture retired when the step ran to its end with a slice of a
// key type last. The picture to hand out, or null.
picture *end_picture_step(decoder &d, const picture_plan &plan);

// The previous key picture leaves the reference queue after a picture whose
// last slice was of a key type (the picture just decoded becomes the newest
// one when it is committed).
void retire_key_picture(decoder &d, coding_type last_slice_type);

// The rotation and the picture's coding type, slice height and slice count
// check, shared with the encoder's reconstruction: ok, or what rotate_queues
// gives, or no_slices when the slice height leaves the picture without slices.
decode_status start_picture(decoder &d, coding_type t);

// The references of the picture begun last, as the reference queue holds them.
reference_set references_of(const picture_queue &q);

// Number of slice positions of a picture: 0 or less when it has none.
int slice_count(int slice_height, int height);

} // namespace zuldec
