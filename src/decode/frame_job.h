// One frame of the threaded decoder: its frame context (input, slice table,
// intra-mode map, the picture decoded into, views of its references) and the
// work that decodes it on one thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "decode/frame_context.h"
#include "decode/picture_step.h"
#include "decode/shared_planes.h"
#include "picture/picture_progress.h"

namespace zuldec {

// Versions of the slice save areas' block rows: which frame saved each last.
// Frames that decode side by side save rows in any order; the latest frame's
// rows must stay, as when the frames decode one after the other.
struct save_rows {
    std::mutex lock;
    std::vector<int64_t> saved_by; // per block row
};

struct frame_job;

// Slices of frames in flight that idle frame workers may decode: the frame
// workers' own lock and wake-up, and the frames with slices still unclaimed,
// oldest first.
struct slice_offers {
    std::mutex *lock = nullptr;
    std::condition_variable *ready = nullptr;
    std::vector<frame_job *> jobs;
};

struct frame_job {
    std::atomic<int32_t> refs{0};
    std::atomic<bool> done{true};
    picture_progress progress;

    int64_t frame_index = 0;
    // What the picture step does with the frame. Its rows are finished as they
    // are decoded (plan.in_order) only beside other frames; otherwise the frame
    // decodes alone, as decode() does it.
    picture_plan plan;

    frame_buffers buffers; // the frame's bytes, slice table, intra-mode map, fragments
    frame_context frame;   // bound when the frame is dispatched
    row_finish rows;       // its rows as they are finished
    row_sink sink{};       // rows finished beside other frames
    picture current{};     // planes and side arrays decoded into
    // the references as the queue held them, side information from the frames
    // that wrote it
    picture reference_views[3]{};

    // Side arrays of its own. decode() decodes into side arrays that hold what
    // earlier pictures left there, and reads some of it (blocks that record
    // nothing); the frames that wrote them last here (or none: zeros) hand
    // each row over before this frame writes it.
    block_record *block_info = nullptr;
    int32_t *block_ref = nullptr;
    size_t side_capacity = 0; // records
    frame_job *info_from = nullptr;
    frame_job *ref_from = nullptr;
    int side_rows = 0; // block rows handed over so far
    // Frames that decoded the references (samples and side information).
    std::vector<frame_job *> reference_writers;
    shared_planes *target = nullptr;
    std::vector<shared_planes *> reference_planes;
    save_rows *saves = nullptr;

    // Slices side by side (null: slices in order on the frame's thread). A
    // slice is claimed by its number; rows are finished (saved, deblocked,
    // published) in row order by whichever thread finds the next row decoded.
    slice_offers *offers = nullptr;
    std::atomic<int> next_slice{0};
    std::mutex slice_lock;
    std::condition_variable slices_done;
    int slices_finished = 0;          // under slice_lock
    std::vector<uint8_t> row_decoded; // per macroblock row, under slice_lock
    int rows_finished = 0;            // the rows before it are finished
    bool finishing = false;           // a thread finishes rows; under slice_lock
};

inline void retain_job(frame_job *j) { j->refs.fetch_add(1, std::memory_order_relaxed); }
// true when the last reference went
inline bool unref_job(frame_job *j) { return j->refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }

// Grows the frame's side arrays for a picture of side_records records; false
// when memory cannot be had.
bool reserve_side_arrays(frame_job &j, size_t side_records);
void free_job_buffers(frame_job &j);

// Decodes the frame: its slices as its plan says, the save areas, deblocking
// and, for pictures to be committed, the borders. Publishes its progress as
// rows become final and marks it complete at the end.
void run_job(frame_job &j);

// After macroblock row mby is decoded (every row above it too): its side
// information published, its block rows saved, the rows above deblocked and
// published with their borders.
void finish_mb_row(frame_job &j, int mby);

// The block rows [first, end) of the side arrays (to the end with end < 0)
// as the frames that wrote them before left them, once they have them.
void take_side_range(frame_job &j, int first, int end);

} // namespace zuldec
