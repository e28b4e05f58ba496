// zuldec decode: frames in, pictures out in display order, through every chosen writer.
#include "commands.h"
#include "input.h"
#include "loss.h"
#include "output.h"
#include "progress.h"
#include "stop_signals.h"
#include "syntax.h"
#include "zuldec.h"
#include "zuldec_threads.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace zuldec::cli {

namespace {

// Runs the decode command as one decode_session. run() reads a first frame, opens the writers,
// creates either a plain decoder or a threaded context, and passes frame after frame to
// decode_frame(). Pictures reach emit(), which counts them, applies the skip and frame limits and
// hands packed samples to the writers. After setup just one of decoder_ and context_ is set, and
// the branches test context_. The size and header flags mirror the decoder's own state, so they
// must change together with it. Errors in run() end in fail(), which makes the writers abandon
// their output.
struct size_run {
    int64_t first_picture;
    int width;
    int height;
};

struct decode_counts {
    int64_t frames = 0;
    std::array<int64_t, 5> types{}; // unknown, intra, predicted, bidirectional, key-predicted
    int64_t pictures = 0;           // pictures the decoder handed out
    int64_t written = 0;            // of which given to the writers
    int64_t empty = 0;              // pictures without samples, not written
    int64_t unconfigured = 0;       // frames before the first sequence header
    int64_t refused = 0;            // frames with a size the decoder would not take
    int64_t after_refusal = 0;      // frames dropped after one, before an accepted header
    int64_t rejected = 0;           // other -1 results
    int64_t uncopied = 0;           // results of 1 without a picture written
    int64_t overrun = 0;            // frames with a slice that runs past the frame
    bool ends_inside_frame = false; // the last frame is one of them
    int64_t concealed_pictures = 0; // pictures handed out in which the decoder concealed slices
    int64_t concealed_slices = 0;   // the slices it concealed in them
    // Time around decoder calls, with the writers' work left out.
    double decode_seconds = 0;
    double megapixels = 0;
    // One entry per run of equal sizes, so going back to an earlier size adds another entry.
    std::vector<size_run> sizes;
};

// get_frame_params reads 14 bytes: pad shorter frames.
bool frame_size(const uint8_t *data, size_t size, int &width, int &height) {
    // Zero-filled, so the bytes past the end of a short frame read as 0.
    uint8_t padded[16] = {};
    const uint8_t *p = data;
    if (size < 14) {
        // memcpy() needs valid pointers even for a length of 0, so an empty frame skips the call.
        if (size > 0) std::memcpy(padded, data, size);
        p = padded;
    }
    return get_frame_params(p, &width, &height) == 1;
}

// Walks the whole input with a reader of its own, leaving the session's reader where it is.
// Returns -1, the progress line's value for an unknown total, when the input cannot be opened; a
// read error just ends the count.
int64_t count_frames(const std::string &path) {
    frame_reader reader;
    if (!reader.open(path).ok()) return -1;
    int64_t n = 0;
    frame_span f;
    status st;
    while (reader.next(f, st) == 1) ++n;
    return n;
}

struct writers {
    std::vector<std::unique_ptr<output_writer>> list;

    // Asks every writer, not only the one that failed, and keeps the notes that say something.
    std::vector<std::string> abandon() {
        std::vector<std::string> notes;
        for (auto &w : list) {
            const std::string note = w->abandon();
            if (!note.empty()) notes.push_back(note);
        }
        return notes;
    }
};

void make_writers(const decode_options &o, writers &w) {
    if (!o.output.empty()) {
        switch (static_cast<output_format>(o.output_kind)) {
        case output_format::y4m:
            w.list.push_back(make_y4m_writer(o.output, o.fps_num, o.fps_den, o.split));
            break;
        case output_format::yuv:
            w.list.push_back(make_yuv_writer(o.output, o.split));
            break;
        case output_format::md5:
        case output_format::png: // made a --png folder by parse_options
        case output_format::unknown:
            w.list.push_back(make_md5_writer(o.output));
            break;
        }
    }
    if (!o.png_dir.empty()) w.list.push_back(make_png_writer(o.png_dir));
    if (o.md5) w.list.push_back(make_md5_writer("-"));
    if (w.list.empty()) w.list.push_back(make_null_writer());
}

std::string size_text(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void print_summary(const decode_counts &c, const decode_options &o, const loss_stats *loss,
                   int threads, int delay) {
    std::fprintf(stderr,
                 "zuldec: %lld frames (%lld intra, %lld predicted, %lld bidirectional, "
                 "%lld key-predicted, %lld without a picture header)\n",
                 static_cast<long long>(c.frames), static_cast<long long>(c.types[1]),
                 static_cast<long long>(c.types[2]), static_cast<long long>(c.types[3]),
                 static_cast<long long>(c.types[4]), static_cast<long long>(c.types[0]));
    std::string sizes;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        if (i > 0) sizes += ", ";
        sizes += size_text(c.sizes[i].width, c.sizes[i].height);
        if (c.sizes.size() > 1)
            sizes += " from picture " + std::to_string(c.sizes[i].first_picture);
    }
    std::fprintf(stderr, "zuldec: %lld pictures decoded, %lld written%s%s\n",
                 static_cast<long long>(c.pictures), static_cast<long long>(c.written),
                 sizes.empty() ? "" : ", ", sizes.c_str());
    if (threads > 0)
        std::fprintf(stderr,
                     "zuldec: %d decoding threads (threaded interface), frame delay %d: a picture "
                     "comes out up to %d frame(s) later than with --threads 1\n",
                     threads, delay, delay > 1 ? delay - 1 : 0);
    else if (threads == 0)
        std::fprintf(stderr, "zuldec: threaded interface on the calling thread\n");
    else
        std::fprintf(stderr, "zuldec: 1 thread (decode() on the calling thread)\n");
    if (c.decode_seconds > 0) {
        std::fprintf(stderr, "zuldec: decoding took %.3f s: %.1f pictures/s, %.2f megapixels/s\n",
                     c.decode_seconds, static_cast<double>(c.pictures) / c.decode_seconds,
                     c.megapixels / c.decode_seconds);
    }
    if (c.unconfigured > 0)
        print_note("frames dropped before any sequence header: " + std::to_string(c.unconfigured));
    if (c.refused > 0)
        print_note("frames dropped because the decoder refused their picture size (above " +
                   std::to_string(ZULDEC_MAX_DIMENSION) +
                   ") or had no memory: " + std::to_string(c.refused));
    if (c.after_refusal > 0)
        print_note("frames dropped after a refused sequence header, before one the decoder "
                   "took: " +
                   std::to_string(c.after_refusal));
    if (c.rejected > 0) print_note("frames rejected by the decoder: " + std::to_string(c.rejected));
    if (c.uncopied > 0)
        print_note("frames whose picture could not be decoded, nothing written for them: " +
                   std::to_string(c.uncopied));
    if (c.empty > 0)
        print_note("pictures without samples, not written: " + std::to_string(c.empty));
    if (c.overrun > 0)
        print_warning(std::to_string(c.overrun) + " frame" + (c.overrun == 1 ? "" : "s") +
                      " with slices running past their frame" +
                      (c.ends_inside_frame ? " (the stream ends inside its last frame)" : "") +
                      ", decoded as far as they go; --strict makes this an error");
    if (c.concealed_pictures > 0)
        print_warning(std::to_string(c.concealed_pictures) + " of " + std::to_string(c.pictures) +
                      " pictures with concealed slices (" + std::to_string(c.concealed_slices) +
                      " slice" + (c.concealed_slices == 1 ? "" : "s") +
                      " in all, as the decoder counts them): their data was damaged or lost; "
                      "--strict makes this an error");
    if (loss != nullptr) {
        std::fprintf(stderr,
                     "zuldec: loss: %llu of %llu fragments dropped (%llu frames hit), "
                     "%llu of %llu slices lost (rate %g, fragments of %u bytes, seed %llu)\n",
                     static_cast<unsigned long long>(loss->fragments_lost),
                     static_cast<unsigned long long>(loss->fragments),
                     static_cast<unsigned long long>(loss->frames_hit),
                     static_cast<unsigned long long>(loss->slices_lost),
                     static_cast<unsigned long long>(loss->slices), o.loss, o.fragment,
                     static_cast<unsigned long long>(o.seed));
    }
}

class decode_session {
  public:
    explicit decode_session(const decode_options &o)
        : o_(o), loss_(o.loss, o.fragment, o.seed), out_(64, 0) {}
    // Releasing both here lets run() return from anywhere without cleanup of its own.
    ~decode_session() {
        free_decoder(decoder_);
        zuldec_close(&context_);
    }

    int run();
    // Ends the run after a failure outside the decoding steps (memory ran out): the outputs
    // are dealt with as after a failed write.
    int fail(const status &st);

  private:
    status decode_frame(const frame_span &f);
    status emit(int width, int height, int concealed);
    status emit_picture(const zuldec_picture &p);
    status take_pictures(bool one);
    status flush_decoder();
    status end_stream();
    // zuldec_decode_into() or zuldec_send_frame() as the thread count asks, or send_failed when
    // taking a picture on the way failed (send_failure_ says why)
    int send(const uint8_t *data, size_t size, const fragment_list &list);
    static constexpr int send_failed = -1000;
    status send_failure_;
    bool done() const { return o_.frames >= 0 && c_.written >= o_.frames; }
    void warn_nothing_written() const;

    const decode_options &o_;
    frame_reader reader_;
    writers writers_;
    loss_simulator loss_;
    zuldec_decoder *decoder_ = nullptr;
    zuldec_context *context_ = nullptr; // with --threads other than 1
    zuldec_frame_info info_{};          // what the last decode() call did
    bool pack_ = true;                  // writers that read the pictures' samples
    std::vector<uint8_t> out_;          // one picture, as large as the decoder asked for
    int width_ = 0;                     // size of the pictures the decoder hands out now
    int height_ = 0;
    bool configured_ = false; // as the decoder: a sequence header taken, no refusal since
    bool refused_ = false;    // the last sequence header was refused
    bool warned_empty_ = false;
    bool last_overrun_ = false; // the frame at hand has a slice running past it
    decode_counts c_;
    std::unique_ptr<progress_line> progress_;
};

// A stop signal is reported on one line with what became of the outputs; it wins over the
// failure it caused (a read or write it interrupted).
int decode_session::fail(const status &st) {
    if (progress_) progress_->clear();
    const int signal = stop_signal();
    if (signal != 0) {
        std::string line = "stopped by " + signal_name(signal) + " after " +
                           std::to_string(c_.pictures) + " picture" + (c_.pictures == 1 ? "" : "s");
        for (const std::string &note : writers_.abandon()) line += "; " + note;
        print_note(line);
        return 128 + signal;
    }
    print_error(st.message);
    if (st.code == exit_usage) print_help_hint();
    for (const std::string &note : writers_.abandon()) print_note(note);
    return st.code == exit_ok ? exit_failure : st.code;
}

status interrupted() { return failure(exit_failure, "interrupted"); }

status decode_session::emit(int width, int height, int concealed) {
    if (stop_signal() != 0) return interrupted();
    const int64_t index = c_.pictures++;
    c_.megapixels += static_cast<double>(width) * height / 1e6;
    if (c_.sizes.empty() || c_.sizes.back().width != width || c_.sizes.back().height != height)
        c_.sizes.push_back({index, width, height});
    if (concealed > 0) {
        ++c_.concealed_pictures;
        c_.concealed_slices += concealed;
        // pictures come out in the same order at every thread count: so does this stop
        if (o_.strict)
            return failure(exit_failure, "picture " + std::to_string(index) + " has " +
                                             std::to_string(concealed) + " concealed slice" +
                                             (concealed == 1 ? "" : "s") +
                                             " (damaged or lost data; --strict)");
    }
    if (index < o_.skip || done()) return success();
    if (width <= 0 || height <= 0) {
        ++c_.empty;
        if (!warned_empty_) {
            if (progress_) progress_->clear();
            print_warning("picture " + std::to_string(index) + " is " + size_text(width, height) +
                          " and has no samples; such pictures are not written");
            warned_empty_ = true;
        }
        return success();
    }
    const picture_ref pic{out_.data(), width, height, index, concealed};
    for (auto &w : writers_.list) {
        status st = w->write(pic);
        if (!st.ok()) return st;
    }
    ++c_.written;
    return success();
}

// A picture of the threaded interface, rows packed as decode() packs them.
status decode_session::emit_picture(const zuldec_picture &p) {
    if (pack_) {
        const size_t need = picture_bytes(p.width, p.height);
        if (out_.size() < need) out_.resize(need, 0);
        uint8_t *o = out_.data();
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane == 0 ? p.width : p.width / 2;
            const int h = plane == 0 ? p.height : p.height / 2;
            for (int r = 0; r < h; ++r, o += w)
                std::memcpy(o, p.data[plane] + static_cast<ptrdiff_t>(r) * p.stride[plane],
                            static_cast<size_t>(w));
        }
    }
    return emit(p.width, p.height, p.concealed_slices);
}

// The pictures ready now (one: at least one, waiting for it).
status decode_session::take_pictures(bool one) {
    for (;;) {
        zuldec_picture p;
        // The clock covers waiting for a picture but not the writers, which run in emit_picture().
        const auto t0 = std::chrono::steady_clock::now();
        const int r = zuldec_get_picture(context_, &p);
        c_.decode_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r != ZULDEC_SUCCESS) {
            // The caller was told to take a picture before sending again; with none to take,
            // send() would loop for ever.
            if (one) return failure(exit_failure, "the decoder is full but has no picture");
            return success();
        }
        const status st = emit_picture(p);
        // Released ahead of the status check, so a writer error does not leave the reference held.
        zuldec_picture_unref(&p);
        if (!st.ok()) return st;
        // One picture satisfies the demand; running dry from here on is the normal end.
        one = false;
    }
}

// zuldec_flush_into(): the picture still due, in a buffer of the size the decoder asks for.
status decode_session::flush_decoder() {
    zuldec_frame_info info{};
    int r = zuldec_flush_into(decoder_, out_.data(), out_.size(), &info);
    if (r == ZULDEC_TOO_SMALL) {
        out_.resize(static_cast<size_t>(info.picture_bytes));
        r = zuldec_flush_into(decoder_, out_.data(), out_.size(), &info);
    }
    if (r == ZULDEC_OK && info.copied) return emit(info.width, info.height, info.concealed);
    return success();
}

// The end of the stream, or of the part of it that is written: every picture still due.
status decode_session::end_stream() {
    if (done()) return success();
    if (!context_) return flush_decoder();
    const auto t0 = std::chrono::steady_clock::now();
    zuldec_drain(context_);
    c_.decode_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return take_pictures(false);
}

int decode_session::send(const uint8_t *data, size_t size, const fragment_list &list) {
    if (!context_) {
        // The buffer grows to what the decoder asks for once it has accepted a size, never to
        // what a header announces.  decode() returns 1 also where it copied nothing (the
        // frame's picture could not be decoded): such frames give no picture, as in the
        // threaded interface.
        int r = zuldec_decode_into(decoder_, data, static_cast<int>(size), &list, out_.data(),
                                   out_.size(), &info_);
        if (r == ZULDEC_TOO_SMALL) {
            out_.resize(static_cast<size_t>(info_.picture_bytes));
            r = zuldec_decode_into(decoder_, data, static_cast<int>(size), &list, out_.data(),
                                   out_.size(), &info_);
        }
        return r;
    }
    for (;;) {
        const auto t0 = std::chrono::steady_clock::now();
        const int r = zuldec_send_frame(context_, data, static_cast<int>(size), &list);
        c_.decode_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r != ZULDEC_AGAIN) return r;
        send_failure_ = take_pictures(true);
        if (!send_failure_.ok()) return send_failed;
    }
}

status decode_session::decode_frame(const frame_span &f) {
    ++c_.frames;
    const frame_fields fields = parse_frame(f.data, f.size);
    ++c_.types[type_slot(fields.coding_type)];
    const auto overrun = std::find_if(fields.slices.begin(), fields.slices.end(),
                                      [](const slice_fields &s) { return s.truncated; });
    last_overrun_ = overrun != fields.slices.end();
    if (last_overrun_) {
        ++c_.overrun;
        const std::string where = "frame " + std::to_string(c_.frames - 1) + " at offset " +
                                  std::to_string(f.offset) + ": the slice at block row " +
                                  std::to_string(overrun->start_row) + " runs past the frame";
        if (o_.strict) {
            // The stream is taken to end before this frame: the pictures of the frames before
            // it come out, the last one included, whatever the thread count.
            const status st = end_stream();
            if (!st.ok()) return st;
            return failure(exit_failure, where + " (--strict)");
        }
    }

    static constexpr uint8_t nothing[16] = {}; // input of a frame that lost every fragment
    const uint8_t *data = f.data;
    size_t size = f.size;
    const fragment whole{static_cast<uint32_t>(f.size), 0};
    fragment_list list{1, &whole};
    if (o_.loss > 0) {
        loss_.apply(f.data, f.size, fields);
        data = loss_.present().empty() ? nothing : loss_.present().data();
        size = loss_.present().size();
        list = loss_.list();
    }

    // A new size drops every picture the decoder holds: the one still due comes out first.
    int new_width = 0;
    int new_height = 0;
    const bool has_size = frame_size(data, size, new_width, new_height);
    if (has_size && configured_ && (new_width != width_ || new_height != height_)) {
        const status st = end_stream();
        if (!st.ok()) return st;
    }

    const auto t0 = std::chrono::steady_clock::now();
    const int r = send(data, size, list);
    if (!context_)
        c_.decode_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r == send_failed) return send_failure_;

    if (r == ZULDEC_NO_MEMORY) {
        ++c_.refused;
        if (progress_) progress_->clear();
        print_warning("frame " + std::to_string(c_.frames - 1) + " at offset " +
                      std::to_string(f.offset) + " dropped: the decoder refused " +
                      (has_size ? "its picture size " + size_text(new_width, new_height)
                                : std::string("it")) +
                      " (sizes up to " + std::to_string(ZULDEC_MAX_DIMENSION) +
                      " are decoded) or ran out of memory");
        // The decoder is as a new one now: no size, nothing held, no frame taken until a
        // sequence header it accepts.
        width_ = height_ = 0;
        configured_ = false;
        refused_ = true;
        return success();
    }
    if (has_size) {
        width_ = new_width;
        height_ = new_height;
        configured_ = true;
        refused_ = false;
    }
    if (r == ZULDEC_NOT_CONFIGURED) {
        if (context_ || !configured_)
            ++(refused_ ? c_.after_refusal : c_.unconfigured);
        else
            ++c_.rejected;
    }
    // the threaded interface's answer to a frame decode() refuses as well (above
    // ZULDEC_MAX_FRAME_SIZE): the frame is dropped and nothing changed
    if (r == ZULDEC_INVALID_ARGUMENT) ++c_.rejected;
    if (context_) return take_pictures(false);
    if (r == ZULDEC_OK && info_.copied) return emit(info_.width, info_.height, info_.concealed);
    if (r == ZULDEC_OK) ++c_.uncopied;
    return success();
}

// --skip past the end and --frames 0 succeed without writing anything: say so.
void decode_session::warn_nothing_written() const {
    if (c_.written > 0 || (o_.output.empty() && o_.png_dir.empty() && !o_.md5)) return;
    if (o_.frames == 0)
        print_warning("--frames 0: no picture written");
    else if (o_.skip > 0 && c_.pictures <= o_.skip)
        print_warning("--skip " + std::to_string(o_.skip) + " leaves out every picture (the " +
                      "stream has " + std::to_string(c_.pictures) + "): no picture written");
}

int decode_session::run() {
    watch_stop_signals();
    status st = reader_.open(o_.input);
    if (!st.ok()) return fail(st);
    frame_span first;
    const int r0 = reader_.next(first, st);
    if (r0 < 0) return fail(st);
    if (r0 == 0) return fail(failure(exit_input, no_frame_message(o_.input, reader_.bytes_read())));

    const auto kind = static_cast<output_format>(o_.output_kind);
    if (o_.output == "-" && kind != output_format::md5 && ::isatty(STDOUT_FILENO) == 1)
        return fail(failure(exit_usage, "standard output is a terminal: pipe or redirect -o - "
                                        "(for example into a file or another tool)"));
    make_writers(o_, writers_);
    for (auto &w : writers_.list) {
        st = w->open();
        if (!st.ok()) return fail(st);
    }

    if (o_.cpu.given) zuldec_set_cpu_mask(o_.cpu.mask);
    pack_ = !o_.output.empty() || !o_.png_dir.empty() || o_.md5;
    if (o_.threads == 1) {
        decoder_ = create_decoder();
        if (decoder_ == nullptr)
            return fail(failure(exit_failure, "cannot create a decoder: out of memory"));
    } else {
        zuldec_settings s;
        zuldec_default_settings(&s);
        s.threads = o_.threads;
        s.max_frame_delay = o_.frame_delay;
        const stop_signals_blocked in_decoding_threads; // they reach this thread only
        const int r = zuldec_open(&context_, &s);
        if (r != ZULDEC_SUCCESS)
            return fail(failure(exit_failure, std::string("cannot open a threaded decoder: ") +
                                                  zuldec_strerror(r)));
    }

    const bool show = !o_.quiet && ::isatty(STDERR_FILENO) == 1;
    int64_t total = -1;
    if (show && !reader_.is_stdin()) total = count_frames(o_.input);
    progress_ = std::make_unique<progress_line>(show, total);

    frame_span f = first;
    for (;;) {
        st = decode_frame(f);
        if (!st.ok()) return fail(st);
        if (stop_signal() != 0) return fail(interrupted());
        progress_->update(c_.pictures);
        if (done()) break;
        const int r = reader_.next(f, st);
        if (r < 0) return fail(st);
        if (r == 0) break;
    }
    c_.ends_inside_frame = c_.overrun > 0 && last_overrun_;
    st = end_stream();
    if (!st.ok()) return fail(st);
    progress_->clear();

    if (c_.pictures == 0 && o_.frames != 0) {
        std::string why = "no picture could be decoded from " +
                          std::string(o_.input == "-" ? "standard input" : "'" + o_.input + "'") +
                          " (" + std::to_string(c_.frames) +
                          (c_.frames == 1 ? " frame" : " frames");
        if (c_.unconfigured == c_.frames) why += ", none after a sequence header";
        if (c_.refused > 0) why += ", picture sizes refused";
        return fail(failure(exit_input, why + ")"));
    }
    if (stop_signal() != 0) return fail(interrupted());
    for (auto &w : writers_.list) {
        st = w->finish();
        if (!st.ok()) return fail(st);
    }
    warn_nothing_written();
    if (!o_.quiet)
        print_summary(c_, o_, o_.loss > 0 ? &loss_.stats() : nullptr,
                      context_ ? zuldec_thread_count(context_) : -1,
                      context_ ? zuldec_frame_delay(context_) : 1);
    return exit_ok;
}

} // namespace

int run_decode(const decode_options &opts) {
    decode_session session(opts);
    try {
        return session.run();
    } catch (const std::bad_alloc &) {
        return session.fail(failure(exit_failure, "out of memory"));
    } catch (const std::exception &e) {
        return session.fail(failure(exit_failure, e.what()));
    }
}

} // namespace zuldec::cli
