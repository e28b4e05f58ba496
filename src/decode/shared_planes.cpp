/*
 * Two reference counts keep sample planes and their pool alive: one on each shared_planes for its
 * holders, one on the pool for its owner and every shared_planes, spare ones included. Planes
 * enter through take_planes or adopt_planes, and the last release_planes either keeps them as
 * spare or frees them. The pool's lock guards its size, spare list and closed flag. Planes are
 * freed outside it, since that can also delete the pool.
 */
#include "decode/shared_planes.h"

#include <new>

#include "picture/picture.h"

namespace zuldec {

namespace {

void unref_pool(plane_pool *pool) {
    if (pool->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete pool;
}

void free_planes(shared_planes *p) {
    free_picture_planes(p->width, p->y, p->cr, p->cb);
    // Saved first, because p is gone by the time its pool reference is dropped.
    plane_pool *pool = p->pool;
    delete p;
    unref_pool(pool);
}

shared_planes *wrap(plane_pool &pool, int width, int height, uint8_t *y, uint8_t *cr, uint8_t *cb) {
    auto *p = new (std::nothrow) shared_planes{};
    if (!p) return nullptr;
    const plane_geometry g = picture_geometry(width, height);
    p->refs.store(1, std::memory_order_relaxed);
    p->ready.store(true, std::memory_order_relaxed);
    p->y = y;
    p->cr = cr;
    p->cb = cb;
    p->width = width;
    p->height = height;
    p->luma_stride = g.luma_stride;
    p->chroma_stride = g.chroma_stride;
    p->pool = &pool;
    p->writer = nullptr;
    p->coding_type = -1;
    p->concealed_slices = 0;
    p->frame_index = -1;
    pool.refs.fetch_add(1, std::memory_order_relaxed);
    return p;
}

} // namespace

plane_pool *create_plane_pool() { return new (std::nothrow) plane_pool; }

void close_plane_pool(plane_pool *pool) {
    std::vector<shared_planes *> spare;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->closed = true;
        spare.swap(pool->spare);
    }
    for (shared_planes *p : spare) free_planes(p);
    // Drops the owner's reference, so the pool must not be used after this; planes still held keep
    // it alive until their own release.
    unref_pool(pool);
}

void resize_plane_pool(plane_pool &pool, int width, int height) {
    std::vector<shared_planes *> spare;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        pool.width = width;
        pool.height = height;
        spare.swap(pool.spare);
    }
    for (shared_planes *p : spare) free_planes(p);
}

shared_planes *take_planes(plane_pool &pool) {
    int width, height;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        if (!pool.spare.empty()) {
            shared_planes *p = pool.spare.back();
            pool.spare.pop_back();
            p->refs.store(1, std::memory_order_relaxed);
            p->ready.store(true, std::memory_order_relaxed);
            p->writer = nullptr;
            return p;
        }
        width = pool.width;
        height = pool.height;
    }
    uint8_t *y, *cr, *cb;
    if (!alloc_picture_planes(width, height, y, cr, cb)) return nullptr;
    shared_planes *p = wrap(pool, width, height, y, cr, cb);
    // wrap does not free the planes when it fails, so they are freed here.
    if (!p) free_picture_planes(width, y, cr, cb);
    return p;
}

shared_planes *adopt_planes(plane_pool &pool, int width, int height, uint8_t *y, uint8_t *cr,
                            uint8_t *cb) {
    return wrap(pool, width, height, y, cr, cb);
}

void release_planes(shared_planes *p) {
    if (!p || p->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    plane_pool &pool = *p->pool;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        // A size change while the planes were held makes them useless for reuse, so they are
        // freed, as they are when the pool is closed or full.
        if (!pool.closed && p->width == pool.width && p->height == pool.height &&
            pool.spare.size() < pool.most_spare) {
            pool.spare.push_back(p);
            return;
        }
    }
    free_planes(p);
}

} // namespace zuldec
