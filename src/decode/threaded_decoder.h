// The threaded decoder behind zuldec_threads.h.
//
// The thread that sends frames runs the picture bookkeeping of decode() on a
// decoder that never decodes (the queues, their rotation, output selection,
// key retirement; all of it follows from the headers alone) and hands each
// picture to a frame job with a private view of that state. Jobs of clean
// pictures (every slice present where its position says) run side by side,
// row by row, each waiting for the rows of its references that its vectors
// reach and taking over, row by row, the side information the frame before it
// left in the arrays decode() would use; any other frame waits for all before
// it and decodes alone, exactly as decode() does.
// Planes are shared by reference: a picture being written never has a
// reader, so a buffer that decode() would write into while someone still
// holds it is replaced by another (with its contents, where they show).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/thread_trace.h"
#include "decode/decoder.h"
#include "decode/frame_job.h"
#include "decode/shared_planes.h"

struct zuldec_picture;

namespace zuldec {

struct threaded_settings {
    int threads; // 1: everything on the caller's thread
    int delay;   // most frames in flight
    unsigned cpu_mask;
    bool trace = false; // keep the threads' timelines (thread_trace.h)
};

struct threaded_decoder {
    decoder *book = nullptr; // the stream's state; the frames decode its pictures
    plane_pool *pool = nullptr;
    save_rows saves;
    int threads = 1;
    int delay = 1;

    std::vector<shared_planes *> live; // the planes of the book's records

    // The book's side arrays stand for the arrays decode() would use; the frame
    // that wrote each last holds its contents.
    struct array_writer {
        const void *array;
        frame_job *job;
    };
    std::vector<array_writer> writers;

    std::vector<frame_job *> jobs;        // every job, owned
    std::vector<frame_job *> free_jobs;   // not referenced
    std::vector<frame_job *> in_flight;   // sent, not yet seen done
    std::vector<shared_planes *> outputs; // display order, oldest first
    int64_t frames_sent = 0;
    bool draining = false;

    std::vector<std::thread> workers;
    std::mutex lock;
    std::condition_variable work_ready;
    std::condition_variable job_done;
    std::vector<frame_job *> active; // frames with tasks left, oldest first
    // moved whenever a task may have become ready; workers without work
    // asleep on work_ready
    alignas(64) std::atomic<uint32_t> generation{0};
    alignas(64) std::atomic<int> sleepers{0};
    bool stopping = false;

    // with tracing: the host's thread (0) and each worker's timeline
    std::vector<trace_log> traces;
};

// Calls of the interface record the host's timeline on the calling thread while
// the scope lives (when the decoder traces).
struct host_trace_scope {
    explicit host_trace_scope(threaded_decoder &t) : saved(current_trace()) {
        if (!t.traces.empty()) current_trace() = &t.traces[0];
    }
    ~host_trace_scope() { current_trace() = saved; }
    trace_log *saved;
};

// null when memory cannot be had
threaded_decoder *open_threaded_decoder(const threaded_settings &s);
void close_threaded_decoder(threaded_decoder *t);

// Results as in zuldec_threads.h.
int threaded_send_frame(threaded_decoder &t, const uint8_t *data, int size,
                        const fragment_list *fragments);
int threaded_get_picture(threaded_decoder &t, zuldec_picture &out);
void threaded_drain(threaded_decoder &t);
void threaded_unref_picture(zuldec_picture &p);

} // namespace zuldec
