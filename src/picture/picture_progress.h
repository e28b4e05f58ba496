// How far a picture being decoded on another thread has come: the lines of
// each plane whose samples, side information and borders are final.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/padded_atomic.h"

namespace zuldec {

struct picture_progress {
    static constexpr int32_t complete = INT32_MAX;

    // final lines of the luma plane and of the chroma planes, and macroblock
    // rows whose side information is final: the threads that publish them, the
    // many that read them and those that wait each on lines of their own
    padded_atomic lines[3];
    mutable padded_atomic waiters; // threads in await_lines_slow
    mutable std::mutex lock;
    mutable std::condition_variable moved;
};

// plane 0 luma, 1 chroma (lines counted from row 0 of the plane; a need of 0
// or less asks for the top border, which comes with the first final line),
// 2 side information (macroblock rows).
void await_lines_slow(const picture_progress &p, int plane, int64_t need);

inline void await_lines(const picture_progress &p, int plane, int64_t need) {
    if (need < 1) need = 1;
    if (p.lines[plane].load(std::memory_order_acquire) >= need) return;
    await_lines_slow(p, plane, need);
}

// Luma lines a picture publishes once its macroblock rows 0..m are decoded
// and deblocked: the last rows of row m still change with row m + 1's edges.
constexpr int64_t final_luma_lines(int64_t deblocked_mb_rows) { return 16 * deblocked_mb_rows - 4; }
constexpr int64_t final_chroma_lines(int64_t deblocked_mb_rows) {
    return 8 * deblocked_mb_rows - 2;
}
inline constexpr int side_info = 2;
// Side information of macroblock row mby is final once row mby is decoded.
inline void await_side_info(const picture_progress &p, int mby) {
    await_lines(p, side_info, int64_t(mby) + 1);
}

void publish_lines(picture_progress &p, int32_t luma, int32_t chroma);
void publish_side_info(picture_progress &p, int32_t mb_rows);
void publish_complete(picture_progress &p);
void reset_progress(picture_progress &p);

} // namespace zuldec
