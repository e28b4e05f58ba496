// What decoding one picture's slices needs, apart from the stream's
// bookkeeping: the frame's bytes and slice table, the intra-mode map, the
// picture decoded into and its references, the slice save areas, and the sink
// told of every macroblock row as it is decoded. The synchronous decoder keeps
// one; each frame of the threaded decoder has its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/coding_type.h"
#include "bitstream/cut_slices.h"
#include "dsp/dsp_table.h"
#include "picture/picture.h"

struct fragment;

namespace zuldec {

struct picture_progress;

// A reference picture, and how far it is decoded when that is still going on
// elsewhere (null: complete).
struct reference_picture {
    const picture *pic = nullptr;
    const picture_progress *progress = nullptr;
};

// The references a picture's slices and its deblocking may use, as the
// reference queue held them when the picture began.
struct reference_set {
    reference_picture newest;   // predicted slices; the backward one of bidirectional slices
    reference_picture previous; // the forward reference of bidirectional slices
    reference_picture key;      // the newest key picture: key-predicted slices
    int count = 0;              // pictures the queue held (none: nothing is saved or concealed)
};

// Whether slices of this type find the pictures they predict from.
constexpr bool has_references(const reference_set &r, coding_type type) {
    switch (type) {
    case coding_type::predicted:
        return r.count >= 1;
    case coding_type::bidirectional:
        return r.count >= 2;
    case coding_type::key_predicted:
        return r.key.pic != nullptr;
    case coding_type::intra:
        break;
    }
    return true;
}

// The pictures whose side information the deblocking strengths of a picture
// of this coding type compare with (null where none).
inline void deblock_references(const reference_set &r, coding_type type, const picture *&a,
                               const picture *&b) {
    a = b = nullptr;
    if (type == coding_type::predicted) {
        a = r.newest.pic;
    } else if (type == coding_type::key_predicted) {
        a = r.key.pic;
    } else if (type == coding_type::bidirectional && r.count >= 2) {
        a = r.previous.pic;
        b = r.newest.pic;
    }
}

// The slice save areas: for every slice position, the block rows of the last
// slice decoded there, laid out as the pictures' planes without borders.
struct save_areas {
    uint8_t *y = nullptr, *cr = nullptr, *cb = nullptr;
};

// A picture finished row by row while its slices are decoded (row_finish.h).
struct row_finish {
    bool active = false;
    bool borders = false; // a picture to be committed: borders as lines become final
    int qp = 0;           // the quantiser the picture is deblocked with
    const picture *ref_a = nullptr, *ref_b = nullptr;
    uint8_t *out = nullptr; // the caller's buffer, when the picture goes out at once
    int deblocked = 0;      // macroblock rows
    // lines of each plane that are final: deblocked, bordered and copied out
    int luma_final = 0, chroma_final = 0;
};

struct frame_context;

// Told after each macroblock row of a slice: the slice's block rows
// [first, end) of that row are decoded (none when end <= first, as in a row
// below the picture's last whole block row).
struct row_sink {
    void (*row_decoded)(row_sink &sink, frame_context &f, int mby, int first, int end);
    void *context; // the driver's
};

struct frame_context {
    const dsp_table *dsp = nullptr;
    const uint8_t *input = nullptr; // the frame's bytes, zero padding behind them
    int input_size = 0;
    slice_descriptor *slices = nullptr; // one per slice position
    int slice_count = 0;
    int slice_height = 0;              // block rows, of the picture's coding type
    int32_t *intra_mode_map = nullptr; // (W8 + 2) x (H8 + 2), one-block border
    picture *current = nullptr;
    reference_set refs;
    save_areas saves;
    row_sink *sink = nullptr; // null: slice_rows_decoded (row_finish.h)
    // the picture's rows as they are finished; the frame's owner keeps them (a
    // copy of the context made to decode one slice shares them)
    row_finish *rows = nullptr;
};

inline const uint8_t *input_end(const frame_context &f) { return f.input + f.input_size; }

// The buffers behind a frame context, reused from frame to frame: the frame's
// bytes (with the reader's padding), the slice table and the intra-mode map.
struct frame_buffers {
    uint8_t *input = nullptr;
    size_t input_capacity = 0; // bytes usable before the padding
    slice_descriptor *slices = nullptr;
    int32_t slice_capacity = 0;
    int32_t *intra_mode_map = nullptr;
    size_t map_capacity = 0;
    fragment *fragments = nullptr; // a copy of the frame's fragment list, when it is kept
    size_t fragment_capacity = 0;
};

// Room for a frame of size bytes, keeping no more than retain bytes once a
// larger frame has gone (retain: what frames of an honest stream of the
// present picture size need); false when memory cannot be had (nothing
// changed then).
bool reserve_input(frame_buffers &b, size_t size, size_t retain);
// Gives back an input buffer grown beyond retain by one large frame.
void trim_input(frame_buffers &b, size_t retain);
// Input bytes worth keeping between frames of w x h pictures (w < 0: none configured).
size_t input_retained(int w, int h);
void free_frame_buffers(frame_buffers &b);

} // namespace zuldec
