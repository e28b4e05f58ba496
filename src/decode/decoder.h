// The decoder instance behind a handle: the stream's state from frame to
// frame (sizes, slice heights, the two picture queues, the save areas, the
// routines), apart from what decoding one picture needs (frame_context.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitstream/coding_type.h"
#include "decode/frame_context.h"
#include "dsp/dsp_table.h"
#include "picture/picture_queue.h"

namespace zuldec {

struct decoder {
    int32_t slice_height;     // of the picture begun last
    int32_t slice_heights[4]; // stream order, see slice_height_index
    int32_t configured;
    int32_t width, height;
    int32_t luma_stride;
    int32_t W8, H8;
    int32_t chroma_stride; // the pictures' own chroma stride
    // Left by the last slice of the picture decoded last (or, for the
    // quantiser, concealed), as the format wants them read after the slices:
    // the deblocking filter runs the whole picture at last_slice_qp (0 when the
    // last slice was concealed), and a last slice of a key type retires the
    // previous key picture, whatever the picture's own type.
    coding_type last_slice_type;
    int32_t last_slice_qp;
    picture_queue ref_queue;
    picture_queue work_queue;
    picture *output_picture;
    picture *current_picture;
    save_areas saves; // sized with the pictures
    int32_t mmx_disabled, sse2_disabled;

    dsp_table dsp; // chosen once when the decoder is created

    // the synchronous decoder's one frame: reused across calls, no allocation
    // per frame once warmed up
    frame_buffers frame;

    uint64_t next_serial;        // stamps each decoded picture
    uint64_t last_output_serial; // samples last copied out; 0 none
    uint64_t output_copies;      // pictures copied out so far
};

} // namespace zuldec
