#include "decode/threaded_decoder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "bitstream/headers.h"
#include "common/aligned_alloc.h"
#include "common/thread_trace.h"
#include "decode/decoder_instance.h"
#include "decode/picture_step.h"
#include "decode/sequence.h"
#include "dsp/cpu.h"
#include "zuldec_threads.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuldec {

namespace {

// Finds the shared planes behind a record by comparing luma addresses, so a record and t.live must
// change together whenever planes are swapped. Null means no record, no samples yet, or planes not
// adopted.
shared_planes *planes_of(const threaded_decoder &t, const picture *rec) {
    if (!rec || !rec->y) return nullptr;
    for (shared_planes *p : t.live)
        if (p->y == rec->y) return p;
    return nullptr;
}

// A record that sits in both queues is visited twice, and callers must allow for that: adoption
// finds the planes in t.live the second time, and apply_header() finds y already null.
template <class F> void for_each_record(decoder &d, F f) {
    for (picture *p : d.ref_queue.slot)
        if (p) f(p);
    for (picture *p : d.work_queue.slot)
        if (p) f(p);
}

// Compares addresses without reading through rec, so it can be asked about a record that the book
// may have dropped since.
bool record_present(decoder &d, const picture *rec) {
    bool found = false;
    for_each_record(d, [&](picture *p) { found = found || p == rec; });
    return found;
}

// Planes of records the book has just allocated become shared planes.
bool adopt_new_planes(threaded_decoder &t) {
    bool ok = true;
    // One failed adoption doesn't stop the walk: the remaining records still get their entry in
    // t.live, and the caller sees false.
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

// The store to done must be the last touch of the job: prune() reads the flag without the lock and
// may then clear target and recycle the job. The release stores pair with the acquire loads, so
// whoever sees a flag set also sees the decoded samples.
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

// When the last reference goes, the job returns to the free list with its buffers for new_job() to
// reuse. let_go() may have run already from prune(); it leaves null pointers and empty lists, so a
// second pass has no references left to drop.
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
    return j;
}

// Lets go of the frames that have finished.
void prune(threaded_decoder &t) {
    // The index stays put after an erase because the next job moves into its place. With A done, B
    // running and C done, A goes at 0, B is passed at 0, and C goes at 1.
    for (size_t i = 0; i < t.in_flight.size();) {
        frame_job *j = t.in_flight[i];
        if (j->done.load(std::memory_order_acquire)) {
            t.in_flight.erase(t.in_flight.begin() + ptrdiff_t(i));
            // The writer table may still hold a finished job, so waiting for the last reference
            // would keep its planes shared and force needless plane swaps in dispatch().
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
    const trace_span span(trace_what::wait_host);
    {
        std::unique_lock<std::mutex> guard(t.lock);
        t.job_done.wait(guard, [&] { return all_done(t); });
    }
    prune(t);
}

void wait_for_room(threaded_decoder &t) {
    prune(t);
    const trace_span span(trace_what::wait_host);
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

// Returns the table entry for a side array, keyed by its address. A new entry has a null job,
// meaning no frame in flight or finished is known to have written the array.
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

// Copies the whole allocations, borders included. The sizes come from the source alone, so both
// sets of planes must have the same dimensions.
void copy_planes(const shared_planes &from, shared_planes &to) {
    const int w = from.width, h = from.height;
    std::memcpy(plane_buffer_start(to.y, to.luma_stride),
                plane_buffer_start(from.y, from.luma_stride), plane_buffer_bytes(w, h, false));
    std::memcpy(plane_buffer_start(to.cr, to.chroma_stride),
                plane_buffer_start(from.cr, from.chroma_stride), plane_buffer_bytes(w, h, true));
    std::memcpy(plane_buffer_start(to.cb, to.chroma_stride),
                plane_buffer_start(from.cb, from.chroma_stride), plane_buffer_bytes(w, h, true));
}

// Something may have become ready: a worker spinning for work sees the
// generation move, a sleeping one is woken. The generation and the count of
// sleepers are sequentially consistent: either the worker going to sleep sees
// the new generation or the signal sees the sleeper. Under the lock, or
// (locked false) without it.
void signal_progress(threaded_decoder &t, bool locked) {
    t.generation.fetch_add(1, std::memory_order_seq_cst);
    if (t.sleepers.load(std::memory_order_seq_cst) == 0) return;
    // the sleeper checked the generation under the lock: once the lock is had,
    // it is waiting
    if (!locked) std::lock_guard<std::mutex> guard(t.lock);
    t.work_ready.notify_one();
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
    j.decode_alone = t.delay >= int(t.workers.size());
    if (j.plan.in_order && !prepare_tasks(j)) {
        release_planes(j.target);
        j.target = nullptr;
        return false;
    }

    retain_job(&j);
    t.in_flight.push_back(&j);
    if (!j.plan.in_order) {
        const trace_span span(trace_what::frame, j.frame_index);
        run_job(j);
        std::lock_guard<std::mutex> guard(t.lock);
        finish_job(j);
    } else {
        std::lock_guard<std::mutex> guard(t.lock);
        t.active.push_back(&j);
        signal_progress(t, true);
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
    decode_status r = f();
    const bool changed =
        book.width != old_w || book.height != old_h || book.configured != old_configured;
    if (changed) {
        clear_writers(t);
        if (!reset_save_rows(t.saves, book.H8)) {
            reset_decoder(book); // as a new decoder: no rows to keep versions of
            static_cast<void>(reset_save_rows(t.saves, 0));
            r = decode_status::no_memory;
        }
        resize_plane_pool(*t.pool, book.width, book.height);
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

// A task of a frame in flight: its reading, one row to reconstruct, or its
// deblocking.
enum class task_kind { none, read, reconstruct, deblock };
struct frame_task {
    task_kind kind = task_kind::none;
    frame_job *job = nullptr;
    int row = 0;
};

// Rows a frame is read ahead of its reconstruction while one thread works on
// it (their records and residuals stay in that thread's cache); with others
// helping, as far as it goes.
constexpr int read_ahead = 3;

// A task of frame j that can run without waiting, claimed without the lock
// (the claims are atomic): what frees rows for others first (deblocking
// publishes lines that later frames read, reconstruction feeds deblocking),
// then reading. With claim false only looks.
frame_task claim_in(frame_job *j, bool claim = true) {
    if (j->finished.load(std::memory_order_acquire)) return {};
    if (!j->deblocking.load(std::memory_order_acquire) && deblock_ready(*j)) {
        if (!claim) return {task_kind::deblock, j, 0};
        if (!j->deblocking.exchange(true, std::memory_order_acq_rel)) {
            // the deblocking that finished the frame set finished before it let go
            if (!j->finished.load(std::memory_order_acquire)) return {task_kind::deblock, j, 0};
            j->deblocking.store(false, std::memory_order_release);
            return {};
        }
    }
    int row = j->next_row.load(std::memory_order_acquire);
    while (reconstruct_ready(*j, row)) {
        if (!claim) return {task_kind::reconstruct, j, row};
        if (j->next_row.compare_exchange_weak(row, row + 1, std::memory_order_acq_rel))
            return {task_kind::reconstruct, j, row};
    }
    if (!j->reading.load(std::memory_order_acquire) && read_ready(*j)) {
        const int next = j->next_row.load(std::memory_order_relaxed);
        const int limit = j->holders.load(std::memory_order_relaxed) > (claim ? 1 : 0)
                              ? j->mb_rows
                              : next + read_ahead;
        if ((j->rows_read.load(std::memory_order_relaxed) < limit || next >= j->mb_rows) &&
            (!claim || !j->reading.exchange(true, std::memory_order_acq_rel)))
            return {task_kind::read, j, limit};
    }
    return {};
}

// Whether some task could be claimed now (under the lock).
bool any_ready(threaded_decoder &t) {
    for (frame_job *j : t.active)
        if (claim_in(j, false).kind != task_kind::none) return true;
    return false;
}

// A frame to work on, and its first task, claimed (under the lock). A worker
// takes a frame nobody works on, oldest first; only when there is none does it
// help with a frame another worker is on (one frame in flight: rows side by
// side). It stays with the frame while the frame has work for it (its rows
// and their references stay in its cache).
frame_task claim_task(threaded_decoder &t) {
    frame_task task;
    for (int pass = 0; pass < 2 && task.kind == task_kind::none; ++pass)
        for (size_t i = 0; task.kind == task_kind::none && i < t.active.size(); ++i) {
            frame_job *j = t.active[i];
            if (pass == 1 || j->holders.load(std::memory_order_relaxed) == 0) {
                j->holders.fetch_add(1, std::memory_order_relaxed);
                task = claim_in(j);
                if (task.kind == task_kind::none)
                    j->holders.fetch_sub(1, std::memory_order_relaxed);
            }
        }
    return task;
}

void read_progress(void *context) {
    signal_progress(*static_cast<threaded_decoder *>(context), false);
}

// Runs a claimed task, then the next ones of its frame that are ready, without
// the lock; true when the frame is finished.
bool run_tasks(threaded_decoder &t, frame_task task) {
    frame_job &j = *task.job;
    for (;;) {
        bool finished = false;
        switch (task.kind) {
        case task_kind::read:
            run_read(j, task.row, read_progress, &t);
            j.reading.store(false, std::memory_order_release);
            break;
        case task_kind::reconstruct:
            run_reconstruct(j, task.row);
            row_reconstructed(j, task.row);
            break;
        case task_kind::deblock:
            finished = run_deblock(j);
            if (finished) j.finished.store(true, std::memory_order_release);
            j.deblocking.store(false, std::memory_order_release);
            break;
        case task_kind::none:
            break;
        }
        if (finished) return true;
        signal_progress(t, false);
        task = claim_in(&j);
        if (task.kind == task_kind::none) return false;
    }
}

// After the tasks of a frame, under the lock.
void tasks_done(threaded_decoder &t, frame_job &j) {
    // The frame is finished once the last worker in one of its tasks is out
    // (its reading marks the side arrays complete just before it leaves).
    if (j.holders.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        j.finished.load(std::memory_order_acquire) && !j.retired) {
        j.retired = true;
        t.active.erase(std::find(t.active.begin(), t.active.end(), &j));
        finish_job(j);
        t.job_done.notify_all();
    }
}

// How long a worker without work spins, watching for progress, before it
// sleeps, while frames are in flight (rows become ready every few
// microseconds; a sleep and a wake-up cost more than that). Without frames in
// flight it sleeps at once: an idle decoder uses no processor time.
constexpr auto spin_for = std::chrono::microseconds(30);

void worker_loop(threaded_decoder *t, int index) {
    if (!t->traces.empty()) current_trace() = &t->traces[size_t(index)];
    std::unique_lock<std::mutex> guard(t->lock);
    for (;;) {
        if (t->stopping) return;
        const uint32_t seen = t->generation.load(std::memory_order_seq_cst);
        const frame_task task = claim_task(*t);
        if (task.kind == task_kind::none) {
            const trace_span idle(trace_what::idle);
            if (!t->active.empty()) {
                guard.unlock();
                const auto until = std::chrono::steady_clock::now() + spin_for;
                bool moved = false;
                for (int i = 0; !moved; ++i) {
#if defined(__SSE2__)
                    _mm_pause();
#endif
                    moved = t->generation.load(std::memory_order_acquire) != seen;
                    if ((i & 31) == 31 && std::chrono::steady_clock::now() >= until) break;
                }
                guard.lock();
                if (moved) continue;
            }
            t->sleepers.fetch_add(1, std::memory_order_seq_cst);
            if (t->generation.load(std::memory_order_seq_cst) == seen && !t->stopping)
                t->work_ready.wait(guard);
            t->sleepers.fetch_sub(1, std::memory_order_relaxed);
            continue;
        }
        // there may be more: a sleeping worker takes it
        if (t->sleepers.load(std::memory_order_relaxed) > 0 && any_ready(*t))
            t->work_ready.notify_one();
        guard.unlock();
        run_tasks(*t, task);
        guard.lock();
        tasks_done(*t, *task.job);
        signal_progress(*t, true);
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
    t->threads =
        s.threads < 1 ? 1 : (s.threads > ZULDEC_MAX_THREADS ? ZULDEC_MAX_THREADS : s.threads);
    const int delay = s.delay > ZULDEC_MAX_FRAME_DELAY ? ZULDEC_MAX_FRAME_DELAY : s.delay;
    t->delay = delay > 0 ? delay : (t->threads > 1 ? t->threads + 2 : 1);
    // planes for the frames in flight, the pictures waiting and a few held
    t->pool->most_spare = size_t(2 * t->delay + 8);
    try {
        if (s.trace) {
            t->traces.resize(size_t(t->threads) + 1);
            for (size_t i = 0; i < t->traces.size(); ++i) t->traces[i].thread = int(i);
        }
        // the lists the sender keeps never grow beyond these while it runs
        t->in_flight.reserve(size_t(t->delay) + 1);
        t->outputs.reserve(size_t(t->delay) + 2);
        t->active.reserve(size_t(t->delay) + 1);
        if (t->threads > 1)
            for (int i = 0; i < t->threads; ++i) t->workers.emplace_back(worker_loop, t, i + 1);
    } catch (...) {
        close_threaded_decoder(t);
        return nullptr;
    }
    return t;
}

void close_threaded_decoder(threaded_decoder *t) {
    if (!t) return;
    // Workers must be idle and joined before the jobs, planes and book they use are released, so
    // the order of these steps matters.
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
    // The planes belong to the pool, so the records give up their pointers before the book is
    // freed; otherwise the same memory would be released twice.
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
    const host_trace_scope trace(t);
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
    const trace_span span(trace_what::send, j->frame_index);
    const decode_status s = take_frame(t, *j, data, size, fragments);
    unref(t, j);
    return send_result(s);
}

int threaded_get_picture(threaded_decoder &t, zuldec_picture &out) {
    const host_trace_scope trace(t);
    prune(t);
    if (t.outputs.empty()) return ZULDEC_AGAIN;
    shared_planes *p = t.outputs.front();
    if (!p->ready.load(std::memory_order_acquire)) {
        if (!t.draining && int(t.outputs.size()) < t.delay) return ZULDEC_AGAIN;
        const trace_span span(trace_what::wait_host);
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
    const host_trace_scope trace(t);
    wait_all(t);
    t.draining = true;
    decoder &book = *t.book;
    const picture *p = newest_picture(book.work_queue);
    if (!p) p = newest_picture(book.ref_queue);
    if (p && p->serial != book.last_output_serial) push_output(t, p);
}

void threaded_unref_picture(zuldec_picture &p) {
    release_planes(static_cast<shared_planes *>(p.internal));
    // Cleared so that no pointer to the released samples stays behind in the caller's structure.
    p = zuldec_picture{};
}

} // namespace zuldec
