// One frame of the threaded decoder: its frame context (input, slice table,
// intra-mode map, the picture decoded into, views of its references), and the
// work that decodes it.
//
// A frame whose rows can be finished in order (its plan says so) is decoded in
// small tasks that any worker may take as soon as what they need is there:
//   read        the macroblock layer of the next rows into records (one thread
//               at a time, rows in order): needs the side information that
//               earlier pictures left in its side arrays and, for direct
//               macroblocks, that of the newest reference
//   reconstruct one macroblock row from its records: needs the row read and
//               the reference lines its predictions reach; intra macroblocks
//               wait for the macroblocks above them (rows of one frame go side
//               by side, a wavefront)
//   deblock     the rows whose row below is reconstructed, then their borders,
//               published to the frames that read them (one thread at a time)
// Any other frame decodes alone, on the sender's thread, as decode() does it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "decode/frame_context.h"
#include "decode/mb_parse.h"
#include "decode/mb_recon.h"
#include "decode/mb_record.h"
#include "decode/picture_step.h"
#include "decode/shared_planes.h"
#include "picture/picture_progress.h"

namespace zuldec {

// Versions of the slice save areas' block rows: which frame saved each last.
// Frames that decode side by side save rows in any order; the latest frame's
// rows must stay, as when the frames decode one after the other. One lock per
// block row: frames save different rows at once.
struct save_rows {
    std::vector<int64_t> saved_by; // per block row
    std::unique_ptr<std::mutex[]> locks;
    size_t rows = 0;
};
// Back to no saved rows for pictures of H8 block rows; false when memory ran out.
bool reset_save_rows(save_rows &s, int H8);

struct frame_job {
    std::atomic<int32_t> refs{0};
    std::atomic<bool> done{true};
    picture_progress progress;

    int64_t frame_index = 0;
    // What the picture step does with the frame; in tasks beside other frames
    // only when plan.in_order.
    picture_plan plan;

    frame_buffers buffers; // the frame's bytes, slice table, intra-mode map, fragments
    frame_context frame;   // bound when the frame is dispatched
    // its rows as they are finished: the deblocking task writes them, on lines
    // of their own (the reading task reads the frame context all the time)
    alignas(cache_line_bytes) row_finish rows;
    alignas(cache_line_bytes) picture current{}; // planes and side arrays decoded into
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

    // ---- in tasks
    // Whether its reader may decode rows as decode() does while nobody else is
    // in the frame: when the decoder has frames enough in flight for its
    // workers; with fewer, the others are about to help with its rows.
    bool decode_alone = false;
    int mb_rows = 0, mb_cols = 0;
    mb_record *records = nullptr; // mb_rows x mb_cols
    size_t record_capacity = 0;
    row_needs *needs = nullptr; // per macroblock row
    size_t needs_capacity = 0;
    // macroblocks reconstructed per row, for the intra macroblocks below them
    std::unique_ptr<row_count[]> row_progress;
    size_t progress_capacity = 0;
    residual_arena residuals;
    slice_reader reader;
    recon_context recon{};
    // each on a line of its own: the reader moves rows_read, the workers the others
    padded_atomic rows_read;
    padded_atomic rows_reconstructed; // rows 0 .. this - 1 all reconstructed
    padded_atomic rows_deblocked;     // as rows.deblocked, for the workers that look
    // claimed and moved on by the workers (atomically), on lines of their own
    alignas(cache_line_bytes) std::atomic<int> holders{0}; // workers in tasks of it
    std::atomic<bool> reading{false}, deblocking{false};
    std::atomic<bool> finished{false}; // every row deblocked: done when no worker is in it
    // every row read and the side arrays complete: the frame can finish
    std::atomic<bool> read_done{false};
    alignas(cache_line_bytes) std::atomic<int> next_row{0}; // rows handed out for reconstruction
    std::unique_ptr<std::atomic<uint8_t>[]> row_finished;   // per row, progress_capacity of them
    bool retired = false; // taken out of the decoder's active frames (under its lock)
    alignas(cache_line_bytes) char end_of_shared_state = 0;
};

inline void retain_job(frame_job *j) { j->refs.fetch_add(1, std::memory_order_relaxed); }
// true when the last reference went
inline bool unref_job(frame_job *j) { return j->refs.fetch_sub(1, std::memory_order_acq_rel) == 1; }

// Grows the frame's side arrays for a picture of side_records records; false
// when memory cannot be had.
bool reserve_side_arrays(frame_job &j, size_t side_records);
void free_job_buffers(frame_job &j);

// Decodes the frame alone: its slices as its plan says, the save areas,
// deblocking and, for pictures to be committed, the borders; marks it complete.
void run_job(frame_job &j);

// ---- tasks. The readiness tests and claims run under the decoder's lock; the
// work itself without it.

// Readies the frame for its tasks (on the sender's thread, before any task
// runs); false when memory cannot be had.
bool prepare_tasks(frame_job &j);

bool read_ready(const frame_job &j);
bool reconstruct_ready(const frame_job &j, int row);
bool deblock_ready(const frame_job &j);

// Reads rows before limit while they are ready (and, all read, finishes the
// side arrays); more_read is told after each row.
void run_read(frame_job &j, int limit, void (*more_read)(void *), void *context);
void run_reconstruct(frame_job &j, int row);
// Deblocks the rows that are ready: true when the frame is finished.
bool run_deblock(frame_job &j);

// After run_reconstruct of row: its block rows saved as they are before
// deblocking, and counted.
void row_reconstructed(frame_job &j, int row);

// The block rows [first, end) of the side arrays (to the end with end < 0)
// as the frames that wrote them before left them, once they have them.
void take_side_range(frame_job &j, int first, int end);

} // namespace zuldec
