// Sample planes of the threaded decoder, shared by reference between its
// picture records, the frames decoding from or into them and the host.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zuldec {

struct plane_pool;
struct frame_job;

struct shared_planes {
    std::atomic<int32_t> refs;
    std::atomic<bool> ready; // no frame is writing them
    uint8_t *y, *cr, *cb;    // origins, laid out as alloc_picture lays them out
    int width, height;
    int luma_stride, chroma_stride;
    plane_pool *pool;

    // Kept by the thread that sends frames only.
    frame_job *writer; // the frame writing them while not ready
    int32_t coding_type;
    int32_t concealed_slices;
    int64_t frame_index;
};

// Planes of the present picture size that nobody holds, kept for reuse. The
// pool lives until the decoder and every picture handed out have let go.
struct plane_pool {
    std::atomic<int32_t> refs{1}; // the decoder, and every shared_planes
    std::mutex lock;
    std::vector<shared_planes *> spare;
    int width = -1, height = -1;
    size_t most_spare = 8; // spare planes kept beyond those in use
    bool closed = false;
};

plane_pool *create_plane_pool();
// The decoder lets go: spare planes are freed, later releases free at once.
void close_plane_pool(plane_pool *pool);
// Planes of another size are no longer kept.
void resize_plane_pool(plane_pool &pool, int width, int height);
// Planes of the pool's size (zero-filled when new; a spare one holds whatever
// its last picture left), one reference; null when memory cannot be had.
shared_planes *take_planes(plane_pool &pool);
// Wraps planes made by alloc_picture_planes; one reference.
shared_planes *adopt_planes(plane_pool &pool, int width, int height, uint8_t *y, uint8_t *cr,
                            uint8_t *cb);

inline void retain_planes(shared_planes *p) { p->refs.fetch_add(1, std::memory_order_relaxed); }
void release_planes(shared_planes *p);
inline bool planes_shared(const shared_planes *p) {
    return p->refs.load(std::memory_order_acquire) > 1;
}

} // namespace zuldec
