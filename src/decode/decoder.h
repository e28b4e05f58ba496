// The decoder instance behind a handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/coding_type.h"
#include "bitstream/cut_slices.h"
#include "dsp/dsp_table.h"
#include "picture/picture_queue.h"

namespace zuldec {

// A picture finished row by row while it is decoded (frame_rows.h).
struct frame_rows_state {
    bool active = false;
    bool reference = false; // borders extended as lines become final
    int qp = 0;             // the quantiser the picture is deblocked with
    const picture *ref_a = nullptr, *ref_b = nullptr;
    uint8_t *out = nullptr; // the caller's buffer, when this picture goes out
    int deblocked = 0;      // macroblock rows
    int luma_extended = 0, chroma_extended = 0;
    int luma_copied = 0, chroma_copied = 0;
};

struct decoder {
    int32_t slice_height;
    int32_t slice_heights[4]; // stream order, see slice_height_index
    int32_t configured;
    int32_t width, height;
    int32_t luma_stride;
    int32_t W8, H8;
    int32_t chroma_stride; // the pictures' own chroma stride
    // Left by the last slice of the picture that was decoded (or, for the
    // quantiser, concealed), as the format wants them read after the slices:
    // the deblocking filter runs the whole picture at last_slice_qp (0 when the
    // last slice was concealed), and a last slice of a key type retires the
    // previous key picture, whatever the picture's own type. Before the first
    // slice last_slice_type holds the picture's type.
    coding_type last_slice_type;
    int32_t last_slice_qp;
    picture_queue ref_queue;
    picture_queue work_queue;
    picture *output_picture;
    picture *current_picture;
    uint8_t *save_y, *save_cr, *save_cb;
    int32_t mmx_disabled, sse2_disabled;
    int32_t input_size;
    int32_t *intra_mode_map; // (W8 + 2) x (H8 + 2), one-block border

    dsp_table dsp; // chosen once when the decoder is created

    // reused across calls: no allocation per frame once warmed up
    uint8_t *input;        // copy of the frame, zero padding behind it
    size_t input_capacity; // bytes usable before the padding
    slice_descriptor *slices;
    int32_t slice_capacity;

    // Threaded decoding only (null and false otherwise): called after each
    // macroblock row of a slice; borders left to the one who decodes the
    // picture instead of the commit.
    void (*row_decoded)(decoder &d, int mby);
    void *row_context;
    bool defer_border_extension;
    frame_rows_state rows;

    uint64_t next_serial;        // stamps each decoded picture
    uint64_t last_output_serial; // samples last copied out; 0 none
    uint64_t output_copies;      // pictures copied out so far
};

inline const uint8_t *input_end(const decoder &d) { return d.input + d.input_size; }

} // namespace zuldec
