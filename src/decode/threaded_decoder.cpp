#include "decode/threaded_decoder.h"

#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "bitstream/headers.h"
#include "common/aligned_alloc.h"
#include "decode/decoder_instance.h"
#include "decode/picture_step.h"
#include "decode/sequence.h"
#include "decode/slice_threads.h"
#include "dsp/cpu.h"
#include "zuldec_threads.h"

namespace zuldec {

namespace {

shared_planes *planes_of(const threaded_decoder &t, const picture *rec) {
    if (!rec || !rec->y) return nullptr;
    for (shared_planes *p : t.live)
        if (p->y == rec->y) return p;
    return nullptr;
}

template <class F> void for_each_record(decoder &d, F f) {
    for (picture *p : d.ref_queue.slot)
        if (p) f(p);
    for (picture *p : d.work_queue.slot)
        if (p) f(p);
}

bool record_present(decoder &d, const picture *rec) {
    bool found = false;
    for_each_record(d, [&](picture *p) { found = found || p == rec; });
    return found;
}

// Planes of records the book has just allocated become shared planes.
bool adopt_new_planes(threaded_decoder &t) {
    bool ok = true;
    for_each_record(*t.book, [&](picture *rec) {
        if (!rec->y || planes_of(t, rec)) return;
        shared_planes *p = adopt_planes(*t.pool, rec->width, rec->height, rec->y, rec->cr, rec->cb);
        if (p)
            t.live.push_back(p);
        else
            ok = false;
    });
    return ok;
}

void finish_job(frame_job &j) {
    if (j.target) j.target->ready.store(true, std::memory_order_release);
    j.done.store(true, std::memory_order_release);
}

void unref(threaded_decoder &t, frame_job *j);

// Input bytes a frame keeps between frames: what frames of an honest stream
// of the present size need, as decode() keeps them.
size_t retained_input(const threaded_decoder &t) {
    const decoder &book = *t.book;
    return input_retained(book.configured ? book.width : -1, book.height);
}

// A finished frame keeps only what later frames ask of it (done, progress):
// its planes and the frames it waited for go at once.
void let_go(threaded_decoder &t, frame_job *j) {
    release_planes(j->target);
    j->target = nullptr;
    for (shared_planes *p : j->reference_planes) release_planes(p);
    j->reference_planes.clear();
    for (frame_job **from : {&j->info_from, &j->ref_from}) {
        if (*from) unref(t, *from);
        *from = nullptr;
    }
    for (frame_job *h : j->reference_writers) unref(t, h);
    j->reference_writers.clear();
    // a frame far larger than the stream's pictures does not stay resident
    trim_input(j->buffers, retained_input(t));
}

void unref(threaded_decoder &t, frame_job *j) {
    if (!unref_job(j)) return;
    let_go(t, j);
    t.free_jobs.push_back(j);
}

frame_job *new_job(threaded_decoder &t) {
    frame_job *j;
    if (!t.free_jobs.empty()) {
        j = t.free_jobs.back();
        t.free_jobs.pop_back();
    } else {
        j = new (std::nothrow) frame_job;
        if (!j) return nullptr;
        t.jobs.push_back(j);
    }
    j->refs.store(1, std::memory_order_relaxed);
    j->done.store(false, std::memory_order_relaxed);
    reset_progress(j->progress);
    j->info_from = j->ref_from = nullptr;
    j->reference_writers.clear();
    j->reference_planes.clear();
    j->target = nullptr;
    j->plan = picture_plan{};
    j->offers = nullptr;
    return j;
}

// Lets go of the frames that have finished.
void prune(threaded_decoder &t) {
    for (size_t i = 0; i < t.in_flight.size();) {
        frame_job *j = t.in_flight[i];
        if (j->done.load(std::memory_order_acquire)) {
            t.in_flight.erase(t.in_flight.begin() + ptrdiff_t(i));
            let_go(t, j);
            unref(t, j);
        } else {
            ++i;
        }
    }
}

bool all_done(const threaded_decoder &t) {
    for (const frame_job *j : t.in_flight)
        if (!j->done.load(std::memory_order_acquire)) return false;
    return true;
}

void wait_all(threaded_decoder &t) {
    {
        std::unique_lock<std::mutex> guard(t.lock);
        t.job_done.wait(guard, [&] { return all_done(t); });
    }
    prune(t);
}

void wait_for_room(threaded_decoder &t) {
    prune(t);
    while (int(t.in_flight.size()) >= t.delay) {
        {
            std::unique_lock<std::mutex> guard(t.lock);
            t.job_done.wait(guard, [&] {
                for (const frame_job *j : t.in_flight)
                    if (j->done.load(std::memory_order_acquire)) return true;
                return false;
            });
        }
        prune(t);
    }
}

threaded_decoder::array_writer &writer_of(threaded_decoder &t, const void *array) {
    for (auto &w : t.writers)
        if (w.array == array) return w;
    t.writers.push_back({array, nullptr});
    return t.writers.back();
}

void clear_writers(threaded_decoder &t) {
    for (auto &w : t.writers)
        if (w.job) unref(t, w.job);
    t.writers.clear();
}

// j writes the array: it starts from what the last writer left.
frame_job *take_array(threaded_decoder &t, frame_job &j, const void *array) {
    auto &w = writer_of(t, array);
    frame_job *from = w.job; // its reference passes to j
    retain_job(&j);
    w.job = &j;
    return from;
}

void copy_planes(const shared_planes &from, shared_planes &to) {
    const int w = from.width, h = from.height;
    std::memcpy(plane_buffer_start(to.y, to.luma_stride),
                plane_buffer_start(from.y, from.luma_stride), plane_buffer_bytes(w, h, false));
    std::memcpy(plane_buffer_start(to.cr, to.chroma_stride),
                plane_buffer_start(from.cr, from.chroma_stride), plane_buffer_bytes(w, h, true));
    std::memcpy(plane_buffer_start(to.cb, to.chroma_stride),
                plane_buffer_start(from.cb, from.chroma_stride), plane_buffer_bytes(w, h, true));
}

// The picture's reference as this frame sees it: the record with the side
// information of the frame that decoded into its arrays last, and that frame's
// progress while it is still decoding.
reference_picture view_of(threaded_decoder &t, frame_job &j, const picture *rec, int &views) {
    if (!rec) return {};
    for (int i = 0; i < views; ++i)
        if (j.reference_views[i].y == rec->y) {
            const frame_job *w = writer_of(t, rec->block_info).job;
            return {&j.reference_views[i],
                    w && !w->done.load(std::memory_order_acquire) ? &w->progress : nullptr};
        }
    picture &r = j.reference_views[views++];
    r = *rec;
    if (shared_planes *rp = planes_of(t, rec)) {
        retain_planes(rp);
        j.reference_planes.push_back(rp);
    }
    // samples and side information of the reference come from the frame
    // that decoded into these arrays last
    reference_picture v{&r, nullptr};
    if (frame_job *w = writer_of(t, rec->block_info).job) {
        retain_job(w);
        j.reference_writers.push_back(w);
        r.block_info = w->block_info;
        if (!w->done.load(std::memory_order_acquire)) v.progress = &w->progress;
    }
    return v;
}

// Sets the frame up on the book's present state and starts it.
bool dispatch(threaded_decoder &t, frame_job &j, int size) {
    decoder &book = *t.book;
    picture *cur = book.current_picture;
    // on the caller's thread nothing runs beside a frame: the plain way is the quicker
    j.plan.in_order = j.plan.in_order && !t.workers.empty();
    if (!j.plan.in_order) wait_all(t);

    shared_planes *p = planes_of(t, cur);
    if (!p) return false;
    if (planes_shared(p)) {
        // Someone still holds what decode() would overwrite here. Where the
        // frame leaves some of it in place, a copy keeps it.
        shared_planes *q = take_planes(*t.pool);
        if (!q) return false;
        if (!j.plan.in_order) copy_planes(*p, *q);
        cur->y = q->y;
        cur->cr = q->cr;
        cur->cb = q->cb;
        for (shared_planes *&l : t.live)
            if (l == p) l = q;
        release_planes(p);
        p = q;
    }
    p->writer = &j;
    p->ready.store(false, std::memory_order_relaxed);
    p->frame_index = j.frame_index;
    retain_planes(p);
    j.target = p;

    frame_context &f = j.frame;
    bind_frame_context(f, book, j.buffers, size, j.plan.slices, j.rows);
    const reference_set refs = f.refs;
    int views = 0;
    f.refs.newest = view_of(t, j, refs.newest.pic, views);
    f.refs.previous = view_of(t, j, refs.previous.pic, views);
    f.refs.key = view_of(t, j, refs.key.pic, views);
    j.current = *cur;
    j.current.block_info = j.block_info;
    j.current.block_ref = j.block_ref;
    f.current = &j.current;
    j.info_from = take_array(t, j, cur->block_info);
    j.ref_from = take_array(t, j, cur->block_ref);
    j.saves = &t.saves;
    // slices side by side only where other workers can take some
    j.offers = t.workers.size() >= 2 && j.plan.slices_apart ? &t.offers : nullptr;

    retain_job(&j);
    t.in_flight.push_back(&j);
    if (!j.plan.in_order) {
        run_job(j);
        std::lock_guard<std::mutex> guard(t.lock);
        finish_job(j);
    } else {
        {
            std::lock_guard<std::mutex> guard(t.lock);
            t.work.push_back(&j);
        }
        t.work_ready.notify_one();
    }
    return true;
}

void push_output(threaded_decoder &t, const picture *rec) {
    shared_planes *p = planes_of(t, rec);
    if (!p) return;
    // they move with the samples, as decode_into() reports them
    p->coding_type = int32_t(rec->coding_type);
    p->concealed_slices = rec->slices - rec->decoded_slices;
    retain_planes(p);
    t.outputs.push_back(p);
    t.book->last_output_serial = rec->serial;
}

// Drops every picture of the book once nothing runs any more, around f (a
// change of the book's size, or its reset): the planes of records that stay
// are kept, the others let go.
template <class F> decode_status drop_pictures(threaded_decoder &t, F f) {
    decoder &book = *t.book;
    wait_all(t);
    std::vector<std::pair<picture *, shared_planes *>> held;
    for_each_record(book, [&](picture *rec) {
        if (shared_planes *p = planes_of(t, rec)) held.push_back({rec, p});
        rec->y = rec->cr = rec->cb = nullptr; // the records must not free them
    });
    const int old_w = book.width, old_h = book.height, old_configured = book.configured;
    const decode_status r = f();
    const bool changed =
        book.width != old_w || book.height != old_h || book.configured != old_configured;
    if (changed) {
        resize_plane_pool(*t.pool, book.width, book.height);
        clear_writers(t);
        t.saves.saved_by.assign(size_t(book.H8 > 0 ? book.H8 : 0), -1);
    }
    std::vector<shared_planes *> kept;
    for (auto [rec, p] : held) {
        if (record_present(book, rec)) {
            rec->y = p->y;
            rec->cr = p->cr;
            rec->cb = p->cb;
            kept.push_back(p);
        } else {
            release_planes(p);
        }
    }
    t.live.swap(kept);
    return r;
}

// A sequence header: slice heights, or a new size (or a refused one), which
// drops every picture of the book.
decode_status apply_header(threaded_decoder &t, const sequence_header &sh) {
    decoder &book = *t.book;
    if (sh.width == book.width && sh.height == book.height && sh.width <= ZULDEC_MAX_DIMENSION &&
        sh.height <= ZULDEC_MAX_DIMENSION)
        return apply_sequence_header(book, sh);
    return drop_pictures(t, [&] { return apply_sequence_header(book, sh); });
}

// Memory ran out: the stream is as a new one, as decode() leaves it.
void reset_stream(threaded_decoder &t) {
    static_cast<void>(drop_pictures(t, [&] {
        reset_decoder(*t.book);
        return decode_status::no_memory;
    }));
}

void worker_loop(threaded_decoder *t) {
    std::unique_lock<std::mutex> guard(t->lock);
    for (;;) {
        t->work_ready.wait(
            guard, [&] { return t->stopping || !t->work.empty() || !t->offers.jobs.empty(); });
        // frames first: a slice of a frame in flight often waits for its
        // references where a new frame finds work
        if (t->work.empty() && !t->offers.jobs.empty()) {
            frame_job *sj = t->offers.jobs.front();
            const int k = sj->next_slice.fetch_add(1, std::memory_order_relaxed);
            if (k + 1 >= sj->plan.slices) t->offers.jobs.erase(t->offers.jobs.begin());
            if (k < sj->plan.slices) {
                guard.unlock();
                decode_offered_slice(*sj, k);
                guard.lock();
            }
            continue;
        }
        if (t->work.empty()) return;
        frame_job *j = t->work.front();
        t->work.erase(t->work.begin());
        guard.unlock();
        run_job(*j);
        guard.lock();
        finish_job(*j);
        t->job_done.notify_all();
    }
}

// The picture step for one frame: the bookkeeping here, the slices on the
// frame's job.
decode_status take_frame(threaded_decoder &t, frame_job &j, const uint8_t *data, int size,
                         const fragment_list *fragments) {
    decoder &book = *t.book;
    frame_buffers &b = j.buffers;
    if (!reserve_input(b, size_t(size), retained_input(t))) return decode_status::no_memory;
    if (size > 0) std::memcpy(b.input, data, size_t(size));
    std::memset(b.input + size, 0, bit_reader_padding);
    const uint32_t count = fragments ? fragments->count : 1;
    if (!reserve_aligned64(b.fragments, b.fragment_capacity, size_t(count)))
        return decode_status::no_memory;
    if (fragments) {
        if (count > 0)
            std::memcpy(b.fragments, fragments->fragments, size_t(count) * sizeof(fragment));
    } else {
        b.fragments[0] = {uint32_t(size), 0};
    }
    const fragment_list list = {count, b.fragments};

    const frame_start start = read_frame_start(b.input, size);
    if (start.has_sequence_header && apply_header(t, start.sequence) != decode_status::ok)
        return decode_status::no_memory;
    if (!book.configured) return decode_status::not_configured;
    const decode_status r = begin_picture_step(book, b, size, start.reader, list, j.plan);
    const size_t side = size_t(side_array_records(book.W8, book.H8));
    if (r == decode_status::no_memory || !adopt_new_planes(t) ||
        (j.plan.has_picture && !reserve_side_arrays(j, side))) {
        reset_stream(t);
        return decode_status::no_memory;
    }
    // a bidirectional picture is never committed: without slices nothing is left to do
    const bool to_commit = j.plan.type != coding_type::bidirectional;
    if (j.plan.has_picture && (to_commit || j.plan.slices > 0) && !dispatch(t, j, size)) {
        reset_stream(t);
        return decode_status::no_memory;
    }
    if (const picture *p = end_picture_step(book, j.plan)) push_output(t, p);
    return r;
}

} // namespace

threaded_decoder *open_threaded_decoder(const threaded_settings &s) {
    auto *t = new (std::nothrow) threaded_decoder;
    if (!t) return nullptr;
    t->book = create_decoder_instance(cpu_mask() & s.cpu_mask);
    t->pool = create_plane_pool();
    if (!t->book || !t->pool) {
        free_decoder_instance(t->book);
        if (t->pool) close_plane_pool(t->pool);
        delete t;
        return nullptr;
    }
    t->offers.lock = &t->lock;
    t->offers.ready = &t->work_ready;
    t->threads =
        s.threads < 1 ? 1 : (s.threads > ZULDEC_MAX_THREADS ? ZULDEC_MAX_THREADS : s.threads);
    const int delay = s.delay > ZULDEC_MAX_FRAME_DELAY ? ZULDEC_MAX_FRAME_DELAY : s.delay;
    t->delay = delay > 0 ? delay : (t->threads > 1 ? t->threads + 2 : 1);
    // planes for the frames in flight, the pictures waiting and a few held
    t->pool->most_spare = size_t(2 * t->delay + 8);
    try {
        // the lists the sender keeps never grow beyond these while it runs
        t->in_flight.reserve(size_t(t->delay) + 1);
        t->outputs.reserve(size_t(t->delay) + 2);
        t->work.reserve(size_t(t->delay) + 1);
        if (t->threads > 1)
            for (int i = 0; i < t->threads; ++i) t->workers.emplace_back(worker_loop, t);
    } catch (...) {
        close_threaded_decoder(t);
        return nullptr;
    }
    return t;
}

void close_threaded_decoder(threaded_decoder *t) {
    if (!t) return;
    wait_all(*t);
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->stopping = true;
    }
    t->work_ready.notify_all();
    for (std::thread &w : t->workers) w.join();
    prune(*t);
    for (shared_planes *p : t->outputs) release_planes(p);
    t->outputs.clear();
    clear_writers(*t);
    for_each_record(*t->book, [](picture *rec) { rec->y = rec->cr = rec->cb = nullptr; });
    for (shared_planes *p : t->live) release_planes(p);
    t->live.clear();
    free_decoder_instance(t->book);
    for (frame_job *j : t->jobs) {
        free_job_buffers(*j);
        delete j;
    }
    close_plane_pool(t->pool);
    delete t;
}

int threaded_send_frame(threaded_decoder &t, const uint8_t *data, int size,
                        const fragment_list *fragments) {
    // refused as decode() refuses it: nothing changes
    if (size < 0 || (!data && size > 0) || size > ZULDEC_MAX_FRAME_SIZE ||
        (fragments && fragments->count > 0 && !fragments->fragments))
        return send_result(decode_status::bad_arguments);
    prune(t);
    if (int(t.outputs.size()) >= t.delay) return ZULDEC_AGAIN;
    wait_for_room(t);
    t.draining = false;

    frame_job *j = new_job(t);
    if (!j) return send_result(decode_status::no_memory);
    j->frame_index = t.frames_sent++;
    const decode_status s = take_frame(t, *j, data, size, fragments);
    unref(t, j);
    return send_result(s);
}

int threaded_get_picture(threaded_decoder &t, zuldec_picture &out) {
    prune(t);
    if (t.outputs.empty()) return ZULDEC_AGAIN;
    shared_planes *p = t.outputs.front();
    if (!p->ready.load(std::memory_order_acquire)) {
        if (!t.draining && int(t.outputs.size()) < t.delay) return ZULDEC_AGAIN;
        std::unique_lock<std::mutex> guard(t.lock);
        t.job_done.wait(guard, [&] { return p->ready.load(std::memory_order_acquire); });
    }
    t.outputs.erase(t.outputs.begin());
    out.data[0] = p->y;
    out.data[1] = p->cb;
    out.data[2] = p->cr;
    out.stride[0] = p->luma_stride;
    out.stride[1] = out.stride[2] = p->chroma_stride;
    out.width = p->width;
    out.height = p->height;
    out.coding_type = p->coding_type;
    out.concealed_slices = p->concealed_slices;
    out.frame_index = p->frame_index;
    out.internal = p;
    return ZULDEC_SUCCESS;
}

void threaded_drain(threaded_decoder &t) {
    wait_all(t);
    t.draining = true;
    decoder &book = *t.book;
    const picture *p = newest_picture(book.work_queue);
    if (!p) p = newest_picture(book.ref_queue);
    if (p && p->serial != book.last_output_serial) push_output(t, p);
}

void threaded_unref_picture(zuldec_picture &p) {
    release_planes(static_cast<shared_planes *>(p.internal));
    p = zuldec_picture{};
}

} // namespace zuldec
