/*
 * Decodes frames on worker threads while a single decoder, the book, walks the stream in order on
 * the caller's thread from headers alone. threaded_send_frame() advances the book, predicts the
 * outcome of the slices, and dispatch() snapshots that state into a job, which a worker runs, or
 * the caller when there are no workers or the picture is not clean. Pictures are queued for output
 * before their samples exist, and threaded_get_picture() hands them out in that order once ready.
 * Jobs and planes are reference counted, and t.lock guards the work queue, the slice offers and
 * the stop flag.
 */
#include "decode/threaded_decoder.h"

#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "bitstream/headers.h"
#include "decode/decoder_instance.h"
#include "decode/frame.h"
#include "decode/slice.h"
#include "decode/slice_threads.h"
#include "dsp/cpu.h"
#include "zuldec_threads.h"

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

// A finished frame keeps only what later frames ask of it (done, progress):
// its planes and the frames it waited for go at once.
void let_go(threaded_decoder &t, frame_job *j) {
    release_planes(j->target);
    j->target = nullptr;
    for (shared_planes *p : j->reference_planes) release_planes(p);
    j->reference_planes.clear();
    // Dropping the predecessors here keeps chains short. Otherwise each frame would hold the one
    // whose arrays it continued, and so on back through the stream.
    for (frame_job **from : {&j->info_from, &j->ref_from}) {
        if (*from) unref(t, *from);
        *from = nullptr;
    }
    for (frame_job *h : j->reference_writers) unref(t, h);
    j->reference_writers.clear();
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
    // This first reference belongs to threaded_send_frame(), which drops it on each way out. The
    // in-flight list and the writer table take their own.
    j->refs.store(1, std::memory_order_relaxed);
    j->done.store(false, std::memory_order_relaxed);
    reset_progress(j->progress);
    j->info_from = j->ref_from = nullptr;
    j->reference_writers.clear();
    j->reference_planes.clear();
    j->target = nullptr;
    j->row_by_row = j->has_slices = j->reference = false;
    j->slices = 0;
    j->deblock_qp = 0;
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

// Blocks until no frame is running. The final prune() also drops the plane references of those
// frames, which the code after a wait depends on when it asks whether planes are shared.
void wait_all(threaded_decoder &t) {
    {
        std::unique_lock<std::mutex> guard(t.lock);
        t.job_done.wait(guard, [&] { return all_done(t); });
    }
    prune(t);
}

void wait_for_room(threaded_decoder &t) {
    prune(t);
    // One finished frame is enough to wake up, and the prune() that follows then removes at least
    // that one. With a delay of 6, a seventh frame waits here until one of the six is done.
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

struct picture_outcome {
    bool has_slices = false; // the picture step reaches its slices
    bool decoded = false;    // and decode_picture() returns 0
    // Set when the slices are present, start at their expected rows, have readable headers and an
    // even height. dispatch() lets such a picture run beside others; the rest wait for the earlier
    // frames.
    bool clean = false;
    // Intra and bidirectional slices never read their neighbour slices' rows
    // (predicted ones do: the lower half of a 16x8 macroblock in a slice's
    // first row takes a vector from the row above the slice).
    bool slices_apart = true;
    int slices = 0;
    int concealed = 0;
    // Quantiser of the last slice looked at, used for deblocking; 0 if that slice is missing.
    int qp = 0;
    coding_type last_type = coding_type::intra;
};

// What the slice loop of decode() will do with this frame, from the slice
// headers alone.
picture_outcome read_outcome(threaded_decoder &t, frame_job &j, int size, coding_type type,
                             decode_status started) {
    decoder &book = *t.book;
    picture_outcome o;
    o.last_type = type;
    if (started != decode_status::ok) return o;
    const int sh = book.slice_height;
    // Slice height counts rows of 8 luma lines, and the division rounds up. With a slice height of
    // 2, a height of 240 gives 255 / 16 = 15 slices, and 250 gives 265 / 16 = 16.
    const int n = (8 * sh + book.height - 1) / (8 * sh);
    if (n <= 0) return o;
    o.has_slices = true;
    o.slices = n;
    for (int i = 0; i < n; ++i) j.table[i] = {i * sh, nullptr, 0, 1};
    const fragment whole = {uint32_t(size), 0};
    const fragment_list all = {1, &whole};
    const fragment_list given = {uint32_t(j.fragments.size()), j.fragments.data()};
    cut_slices(j.whole_frame ? all : given, j.table, n, j.input, sh, size);
    o.decoded = true;
    // A macroblock row spans two block rows, so an odd slice height would end a slice in the
    // middle of one and row-by-row finishing could not work.
    o.clean = sh % 2 == 0;
    for (int i = 0; i < n; ++i) {
        const slice_descriptor &s = j.table[i];
        // A missing slice doesn't touch the book's slice state. It makes the picture unclean,
        // because its rows come from what earlier frames saved.
        if (s.missing) {
            ++o.concealed;
            o.clean = false;
            o.qp = 0;
            continue;
        }
        bit_reader br = make_bit_reader(s.start, j.input + size);
        slice_header h;
        // the book keeps the slice's type and quantiser as decode() would
        if (parse_slice_header(br, h) < 0 ||
            start_slice(book, h.coding_type, h.slice_qp) != decode_status::ok) {
            // has_slices stays true, so the frame is still dispatched and the slices before the
            // bad one get decoded, but no picture is output for it.
            o.decoded = false;
            o.clean = false;
            break;
        }
        if (h.start_row != i * sh) o.clean = false;
        if (h.coding_type != coding_type::intra && h.coding_type != coding_type::bidirectional)
            o.slices_apart = false;
        o.last_type = h.coding_type;
        o.qp = h.slice_qp;
    }
    return o;
}

// Sets the frame up on the book's present state and starts it.
bool dispatch(threaded_decoder &t, frame_job &j, int size, picture *cur, coding_type type,
              const picture_outcome &o) {
    decoder &book = *t.book;
    // on the caller's thread nothing runs beside a frame: the plain way is the quicker
    j.row_by_row = o.clean && !t.workers.empty();
    j.has_slices = o.has_slices;
    j.reference = type != coding_type::bidirectional;
    j.slices = o.slices;
    j.deblock_qp = o.qp;
    // Must come before the planes are examined: the wait drops the holds of finished frames, and
    // copy_planes() below needs samples that are completely written.
    if (!o.clean) wait_all(t);

    shared_planes *p = planes_of(t, cur);
    if (!p) return false;
    // With no holder besides t.live, no running frame reads or writes these planes and they can be
    // overwritten. Otherwise the record moves to fresh planes, while the old ones live on with
    // their holders.
    if (planes_shared(p)) {
        // Someone still holds what decode() would overwrite here. Where the
        // frame leaves some of it in place, a copy keeps it.
        shared_planes *q = take_planes(*t.pool);
        if (!q) return false;
        if (!o.clean) copy_planes(*p, *q);
        // The book's record has to point at the new planes before it is copied into j.current, and
        // t.live has to follow so that planes_of() still finds them.
        cur->y = q->y;
        cur->cr = q->cr;
        cur->cb = q->cb;
        for (shared_planes *&l : t.live)
            if (l == p) l = q;
        release_planes(p);
        p = q;
    }
    p->writer = &j;
    // Reused planes still carry ready from their previous picture; left set,
    // threaded_get_picture() would hand them out before this frame is decoded.
    p->ready.store(false, std::memory_order_relaxed);
    p->frame_index = j.frame_index;
    p->coding_type = int32_t(type);
    p->concealed_slices = o.concealed;
    retain_planes(p);
    j.target = p;

    // The job works on its own copy of the decoder and of the reference records, because the book
    // moves on to later frames while this one is decoded.
    j.view = book;
    j.view.ref_queue = {};
    for (int i = 0; i < book.ref_queue.count; ++i) {
        const picture *rec = book.ref_queue.slot[i];
        picture &r = j.refs_view[i];
        r = *rec;
        r.progress = nullptr;
        if (shared_planes *rp = planes_of(t, rec)) {
            retain_planes(rp);
            j.reference_planes.push_back(rp);
        }
        // samples and side information of the reference come from the frame
        // that decoded into these arrays last
        if (frame_job *w = writer_of(t, rec->block_info).job) {
            retain_job(w);
            j.reference_writers.push_back(w);
            r.block_info = w->block_info;
            if (!w->done.load(std::memory_order_acquire)) r.progress = &w->progress;
        }
        j.view.ref_queue.slot[i] = &r;
    }
    j.view.ref_queue.count = book.ref_queue.count;
    j.view.work_queue = {};
    j.current = *cur;
    j.current.progress = nullptr;
    j.current.block_info = j.block_info;
    j.current.block_ref = j.block_ref;
    j.info_from = take_array(t, j, cur->block_info);
    j.ref_from = take_array(t, j, cur->block_ref);
    j.view.current_picture = &j.current;
    j.view.output_picture = nullptr;
    j.view.last_slice_type = type;
    j.view.intra_mode_map = j.intra_mode_map;
    j.view.input = j.input;
    // The padding is zeroed bytes after the data and doesn't count as room for input.
    j.view.input_capacity = j.input_capacity - bit_reader_padding;
    j.view.input_size = size;
    j.view.slices = j.table;
    j.view.slice_capacity = j.table_capacity;
    j.view.row_decoded = nullptr;
    j.view.row_context = nullptr;
    j.saves = &t.saves;
    // slices side by side only where other workers can take some
    j.offers = t.workers.size() >= 2 && o.slices_apart ? &t.offers : nullptr;

    retain_job(&j);
    t.in_flight.push_back(&j);
    // An unclean picture runs here and now, so the next frame sent finds it complete. Its done
    // flag is set under the lock as in worker_loop(), and the next prune() takes it off the list.
    if (!o.clean || t.workers.empty()) {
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

// The queue takes its own hold on the planes, so the book can reuse the record at once. That hold
// later passes to whoever fetches the picture.
void push_output(threaded_decoder &t, const picture *rec) {
    shared_planes *p = planes_of(t, rec);
    if (!p) return;
    retain_planes(p);
    t.outputs.push_back(p);
    t.book->last_output_serial = rec->serial;
}

// A sequence header: slice heights, or a new size (or a refused one), which
// drops every picture of the book once nothing runs any more.
int apply_header(threaded_decoder &t, const sequence_header &sh) {
    decoder &book = *t.book;
    // With the size unchanged nothing has to wait, since running jobs use their own copy of the
    // slice height. A size over the limit takes the long way below even if nothing changes.
    if (sh.width == book.width && sh.height == book.height && sh.width <= ZULDEC_MAX_DIMENSION &&
        sh.height <= ZULDEC_MAX_DIMENSION)
        return apply_sequence_header(book, sh) == decode_status::ok ? 0 : -1;
    wait_all(t);
    std::vector<std::pair<picture *, shared_planes *>> held;
    for_each_record(book, [&](picture *rec) {
        if (shared_planes *p = planes_of(t, rec)) held.push_back({rec, p});
        rec->y = rec->cr = rec->cb = nullptr; // the records must not free them
    });
    const int old_w = book.width, old_h = book.height, old_configured = book.configured;
    const int r = apply_sequence_header(book, sh) == decode_status::ok ? 0 : -1;
    const bool changed =
        book.width != old_w || book.height != old_h || book.configured != old_configured;
    if (changed) {
        resize_plane_pool(*t.pool, book.width, book.height);
        clear_writers(t);
        t.saves.saved_by.assign(size_t(book.H8 > 0 ? book.H8 : 0), -1);
    }
    // Records that survived, as after a refused header, get their planes back. The planes of
    // dropped records lose the hold of t.live, but stay alive while an output or the application
    // has them.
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

// The lock is held except while decoding, so jobs and offers are claimed under it.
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
            // Claiming the last slice withdraws the offer. With 4 slices, k = 3 removes it and
            // decodes; k = 4 means the frame's own thread took the last one, so the offer is
            // dropped with nothing to do. A claimed slice keeps the job alive, as its owner waits
            // for the finished count.
            if (k + 1 >= sj->slices) t->offers.jobs.erase(t->offers.jobs.begin());
            if (k < sj->slices) {
                guard.unlock();
                decode_offered_slice(*sj, k);
                guard.lock();
            }
            continue;
        }
        // Both queues are empty here only when stopping is set, so a worker leaves after the
        // queued work is used up.
        if (t->work.empty()) return;
        frame_job *j = t->work.front();
        t->work.erase(t->work.begin());
        guard.unlock();
        run_job(*j);
        // The flags are set under the lock so that a thread between testing its condition and
        // going to sleep can't miss the wake-up.
        guard.lock();
        finish_job(*j);
        t->job_done.notify_all();
    }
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
    t->book->defer_border_extension = true;
    t->offers.lock = &t->lock;
    t->offers.ready = &t->work_ready;
    t->threads = s.threads < 1 ? 1 : s.threads;
    // With 4 threads and no delay given, 6 frames may be in flight and 20 spare planes are kept; a
    // single thread gives a delay of 1 and 10 spares.
    t->delay = s.delay > 0 ? s.delay : (t->threads > 1 ? t->threads + 2 : 1);
    // planes for the frames in flight, the pictures waiting and a few held
    t->pool->most_spare = size_t(2 * t->delay + 8);
    // Workers start last because they use the lock and the offers straight away. A single thread
    // means no workers: frames are decoded inside threaded_send_frame().
    if (t->threads > 1) {
        try {
            for (int i = 0; i < t->threads; ++i) t->workers.emplace_back(worker_loop, t);
        } catch (...) {
            // Thread creation reports failure by throwing; closing joins the workers already
            // started before the decoder is freed.
            close_threaded_decoder(t);
            return nullptr;
        }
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
    if (size < 0 || (!data && size > 0)) return ZULDEC_INVALID_ARGUMENT;
    if (fragments && fragments->count > 0 && !fragments->fragments) return ZULDEC_INVALID_ARGUMENT;
    prune(t);
    // Refused before anything has changed, so the caller can fetch a picture and send the same
    // data again.
    if (int(t.outputs.size()) >= t.delay) return ZULDEC_AGAIN;
    wait_for_room(t);
    t.draining = false;

    decoder &book = *t.book;
    frame_job *j = new_job(t);
    if (!j) return ZULDEC_NO_MEMORY;
    // Counted for frames that turn out to hold no picture too, so the index follows the frames
    // sent, not the pictures shown.
    j->frame_index = t.frames_sent++;
    // Room for the input alone: the picture size, and with it the other buffers, may still change
    // with a sequence header in this very data.
    if (!reserve_job(*j, size, 0, 0, 0)) {
        unref(t, j);
        return ZULDEC_NO_MEMORY;
    }
    // The job keeps its own copy, so the caller's buffer is free again on return. The zeroed tail
    // gives the bit reader something defined past the end.
    if (size > 0) std::memcpy(j->input, data, size_t(size));
    std::memset(j->input + size, 0, bit_reader_padding);
    j->whole_frame = fragments == nullptr;
    j->fragments.clear();
    if (fragments && fragments->count > 0)
        j->fragments.assign(fragments->fragments, fragments->fragments + fragments->count);

    bit_reader br = make_bit_reader(j->input, j->input + size);
    if (size >= 4 && j->input[0] == 0xFF && j->input[1] == 0xFF && j->input[2] == 0xFF &&
        j->input[3] == 0x08) {
        sequence_header sh;
        parse_sequence_header(br, sh);
        if (apply_header(t, sh) < 0) {
            unref(t, j);
            return ZULDEC_NO_MEMORY;
        }
    }
    if (!book.configured) {
        unref(t, j);
        return ZULDEC_NOT_CONFIGURED;
    }
    const std::optional<coding_type> type = read_picture_header(br);
    if (!type) {
        unref(t, j);
        return ZULDEC_SUCCESS;
    }
    decode_status r = start_picture(book, *type);
    // Runs whatever start_picture() returned, because planes it allocated must be in t.live before
    // the book's records can be cleared or freed.
    if (!adopt_new_planes(t)) r = decode_status::no_memory;
    const int sh = book.slice_height;
    const int n = sh > 0 ? (8 * sh + book.height - 1) / (8 * sh) : 0;
    const size_t map_entries = size_t(book.H8 + 2) * size_t(book.W8 + 2);
    const size_t side = size_t(side_array_records(book.W8, book.H8));
    if (r == decode_status::ok && !reserve_job(*j, size, n > 0 ? n : 1, map_entries, side))
        r = decode_status::no_memory;
    // a key-predicted picture without a key picture stops before a current picture
    // is taken; without slices the current picture stays as it was
    if (r != decode_status::ok && r != decode_status::no_slices) {
        unref(t, j);
        return r == decode_status::no_memory ? ZULDEC_NO_MEMORY : ZULDEC_SUCCESS;
    }
    // A picture without slices skipped the reservation above but may still be dispatched, so it
    // needs its side arrays and a table of at least one entry.
    if (!reserve_job(*j, size, 1, map_entries, side)) {
        unref(t, j);
        return ZULDEC_NO_MEMORY;
    }
    const picture_outcome o = read_outcome(t, *j, size, *type, r);
    picture *cur = book.current_picture;
    const bool reference = *type != coding_type::bidirectional;
    // A bidirectional picture without slices leaves nothing to decode, whereas a reference picture
    // still goes through, since later frames look to its job for samples and side information.
    if (cur && (reference || o.has_slices) && !dispatch(t, *j, size, cur, *type, o)) {
        unref(t, j);
        return ZULDEC_NO_MEMORY;
    }
    if (o.decoded) {
        // Follows dispatch(), which has copied the reference queue by now; releasing earlier could
        // take away a reference this frame predicts from. The type is that of the last slice, not
        // of the picture header.
        if (is_key_type(o.last_type))
            release_picture(book.ref_queue, newest_key_picture(book.ref_queue));
        if (book.output_picture) push_output(t, book.output_picture);
    }
    unref(t, j);
    return ZULDEC_SUCCESS;
}

int threaded_get_picture(threaded_decoder &t, zuldec_picture &out) {
    prune(t);
    if (t.outputs.empty()) return ZULDEC_AGAIN;
    shared_planes *p = t.outputs.front();
    if (!p->ready.load(std::memory_order_acquire)) {
        // Waits only when draining or when the queue is full. With a delay of 6, five waiting
        // pictures give ZULDEC_AGAIN and six block here; sending is refused at six, so without the
        // wait neither call could move on.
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
    // The queue's hold on the planes passes to the caller and lasts until
    // threaded_unref_picture().
    out.internal = p;
    return ZULDEC_SUCCESS;
}

void threaded_drain(threaded_decoder &t) {
    wait_all(t);
    t.draining = true;
    decoder &book = *t.book;
    const picture *p = newest_picture(book.work_queue);
    if (!p) p = newest_picture(book.ref_queue);
    // The picture kept back for reordering goes out unless it was the last one output.
    // push_output() records the serial, so draining twice doesn't repeat it.
    if (p && p->serial != book.last_output_serial) push_output(t, p);
}

void threaded_unref_picture(zuldec_picture &p) {
    release_planes(static_cast<shared_planes *>(p.internal));
    // Cleared so that no pointer to the released samples stays behind in the caller's structure.
    p = zuldec_picture{};
}

} // namespace zuldec
