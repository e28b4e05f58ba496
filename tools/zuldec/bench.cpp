// zuldec bench: decode the whole stream in memory, several times, with each primitive set the
// processor offers, and report pictures and megapixels per second side by side.
#include "commands.h"
#include "dsp/cpu_levels.h"
#include "input.h"
#include "picture.h"
#include "zuldec.h"
#include "zuldec_threads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace zuldec::cli {

namespace {

using cpu_set = cpu_level;

// The feature bits this processor has, as ZULDEC_CPU_* bits.
unsigned detected_features() {
    // Without a GNU-style compiler on x86 the mask stays 0, leaving just those levels that
    // level_runs_on accepts with no feature bits.
    unsigned bits = 0;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("mmx")) bits |= ZULDEC_CPU_MMX;
    if (__builtin_cpu_supports("sse")) bits |= ZULDEC_CPU_INTEGER_SSE;
    if (__builtin_cpu_supports("sse2")) bits |= ZULDEC_CPU_SSE2;
    if (__builtin_cpu_supports("avx2")) bits |= ZULDEC_CPU_AVX2;
#endif
    return bits;
}

// The routine levels of this build that run on this processor, in rising order: the last one
// is what the default mask picks. Levels without code of their own (MMX, integer SSE) would
// only repeat the portable rows.
std::vector<cpu_set> distinct_sets() {
    const unsigned have = detected_features();
    std::vector<cpu_set> sets;
    // Keeps the order of cpu_levels. run_bench reads the last element as the default pick, so the
    // result has to stay in rising order and hold at least one level.
    for (const cpu_level &l : cpu_levels)
        if (level_runs_on(l, have)) sets.push_back(l);
    return sets;
}

// One compressed frame with its size parsed before any timing starts. It holds a pointer to the
// frame bytes and no copy, so those bytes must outlive every pass, including those running on
// other threads.
struct bench_frame {
    const uint8_t *data;
    int size;
    // When false, width and height do not describe this frame and decode_once goes on with the
    // size of an earlier one.
    bool has_size;
    int width;
    int height;
};

// Totals of a single pass. The callers copy the whole struct when a repeat turns out fastest, so
// its counts, time and shown_after stay from the same pass.
struct run_result {
    int64_t pictures = 0;
    double megapixels = 0;
    double seconds = 0;
    std::vector<int64_t> shown_after; // frames sent when each picture came out
};

// One pass over the stream with a fresh decoder; false when no decoder can be made.
bool decode_once(const std::vector<bench_frame> &frames, std::vector<uint8_t> &out,
                 run_result &result) {
    zuldec_decoder *dec = create_decoder();
    if (dec == nullptr) return false;
    // The current picture size, carried from frame to frame because a frame may come without one.
    // Pictures before the first known size add 0 megapixels.
    int w = 0;
    int h = 0;
    result = {};
    const auto t0 = std::chrono::steady_clock::now();
    for (const bench_frame &f : frames) {
        // The whole frame goes in as a single fragment starting at offset 0.
        const fragment whole{static_cast<uint32_t>(f.size), 0};
        const fragment_list list{1, &whole};
        const int r = decode(dec, f.data, f.size, out.data(), &list);
        // The size is taken over even when this call returns no picture, so that a picture from a
        // later call or from the flush is counted with it.
        if (r != ZULDEC_NO_MEMORY && f.has_size) {
            w = f.width;
            h = f.height;
        }
        if (r == ZULDEC_OK) {
            ++result.pictures;
            result.megapixels += static_cast<double>(w) * h / 1e6;
            // f refers to an element of frames, so the pointer difference is its index; adding 1
            // gives frames sent so far, e.g. 3 for the element at index 2.
            result.shown_after.push_back(static_cast<int64_t>(&f - frames.data()) + 1);
        }
    }
    // The decoder may still hold a picture after the last frame. It belongs to the timed work and
    // is recorded as coming out after all frames.
    if (zuldec_flush(dec, out.data()) == ZULDEC_OK) {
        ++result.pictures;
        result.megapixels += static_cast<double>(w) * h / 1e6;
        result.shown_after.push_back(static_cast<int64_t>(frames.size()));
    }
    // The clock is read before the decoder is freed, and started after it was created, so neither
    // setup nor teardown counts.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    free_decoder(dec);
    return true;
}

// The same pass through the threaded interface, pictures taken by reference.
bool decode_threaded(const std::vector<bench_frame> &frames, int threads, int delay, unsigned mask,
                     run_result &result) {
    zuldec_settings s;
    zuldec_default_settings(&s);
    s.threads = threads;
    s.max_frame_delay = delay;
    s.cpu_mask = mask;
    zuldec_context *c = nullptr;
    if (zuldec_open(&c, &s) != ZULDEC_SUCCESS) return false;
    result = {};
    int64_t sent = 0;
    // Takes one picture if there is one and records how many frames had been sent by then. Any
    // result but success ends the caller's loop, and each picture taken is released at once so its
    // reference is not kept.
    const auto take = [&] {
        zuldec_picture p;
        if (zuldec_get_picture(c, &p) != ZULDEC_SUCCESS) return false;
        ++result.pictures;
        result.megapixels += static_cast<double>(p.width) * p.height / 1e6;
        result.shown_after.push_back(sent);
        zuldec_picture_unref(&p);
        return true;
    };
    const auto t0 = std::chrono::steady_clock::now();
    // On ZULDEC_AGAIN the frame was not accepted, so one picture is taken to make room and the
    // same frame is sent again. Any other result moves on to the next frame.
    for (const bench_frame &f : frames) {
        while (zuldec_send_frame(c, f.data, f.size, nullptr) == ZULDEC_AGAIN) take();
        // Counted before the pictures are collected, so one that comes out right away is recorded
        // against this frame, as in decode_once.
        ++sent;
        while (take()) {
        }
    }
    // After the drain call the remaining pictures are collected until none is left; all of them
    // record the full frame count.
    zuldec_drain(c);
    while (take()) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    zuldec_close(&c);
    return true;
}

// The machine's ceiling for n threads: n independent single-thread decoders,
// each decoding the stream on a thread of its own, at the same time. The
// seconds until the last one is done; false when a decoder cannot be made.
bool decode_independent(const std::vector<bench_frame> &frames, size_t out_bytes, int n,
                        double &seconds) {
    std::vector<std::thread> runs;
    // One int per thread, not vector<bool>: that type packs flags into shared words, and threads
    // writing neighbouring flags would race.
    std::vector<int> ok(size_t(n), 0);
    // This clock covers thread start, buffer allocation and decoder creation as well, unlike the
    // seconds decode_once measures, which are dropped here.
    const auto t0 = std::chrono::steady_clock::now();
    try {
        // Each thread has its own buffer, result and decoder and shares just the read-only frames.
        // The index is captured by value because the loop variable changes while the threads run.
        for (int i = 0; i < n; ++i)
            runs.emplace_back([&, i] {
                std::vector<uint8_t> out(out_bytes);
                run_result r;
                ok[size_t(i)] = decode_once(frames, out, r) ? 1 : 0;
            });
    } catch (...) {
        // If a thread cannot be started, those already running must be joined before the vector is
        // destroyed: destroying a joinable std::thread terminates the program.
        for (std::thread &t : runs) t.join();
        return false;
    }
    for (std::thread &t : runs) t.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

// Most frames a picture came out later than decode() hands it out.
int64_t latency(const run_result &r, const run_result &sync) {
    int64_t most = 0;
    // Pictures are paired by position, as far as both runs have them. With {1, 2, 3} for decode()
    // and {3, 4, 4} here the differences are 2, 2 and 1, so the result is 2; it never falls below
    // 0.
    for (size_t i = 0; i < r.shown_after.size() && i < sync.shown_after.size(); ++i)
        most = std::max(most, r.shown_after[i] - sync.shown_after[i]);
    return most;
}

// Turns "1,2,8" into 1, 2 and 8, appended to counts. On failure counts may already hold the items
// before the bad one. A 0 is accepted.
bool parse_counts(const std::string &text, std::vector<int> &counts) {
    size_t at = 0;
    // The <= lets an empty item at the very end be seen: "4," leaves at equal to the size, the
    // item is empty and the list is rejected. Empty text fails the same way.
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        // Digits only and at most four of them, so std::stoi can neither throw nor overflow.
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos ||
            item.size() > 4)
            return false;
        counts.push_back(std::stoi(item));
        at = comma + 1;
    }
    return !counts.empty();
}

int bench_threads(const bench_options &o, const std::vector<bench_frame> &frames,
                  std::vector<uint8_t> &out) {
    std::vector<int> counts;
    if (!parse_counts(o.threads, counts)) {
        print_error("--threads: '" + o.threads + "' is not a list of thread counts");
        return exit_usage;
    }
    const unsigned mask = o.cpu.given ? o.cpu.mask : ZULDEC_CPU_ALL;
    std::printf("%s: %zu frames, %d repeats, cpu mask 0x%08x\n",
                o.input == "-" ? "standard input" : o.input.c_str(), frames.size(), o.repeat, mask);
    std::printf("%-12s %9s %12s %14s %10s %10s %8s %8s %10s %9s\n", "run", "pictures", "pictures/s",
                "megapixels/s", "best ms", "mean ms", "speedup", "ceiling", "efficiency",
                "latency");
    // The mask is global state, so every way out below puts the previous one back. The plain
    // decoders depend on it; decode_threaded also gets the mask through its settings.
    const unsigned previous = zuldec_set_cpu_mask(mask);
    run_result sync;
    double base = 0;
    // Row -1 is the plain decode() run and must come first, since it sets sync and base for the
    // other rows. The cast keeps the comparison signed; against an unsigned size -1 would become
    // huge and no row would run.
    for (int n = -1; n < static_cast<int>(counts.size()); ++n) {
        run_result best;
        double total = 0;
        for (int i = 0; i < o.repeat; ++i) {
            run_result r;
            const bool ok =
                n < 0 ? decode_once(frames, out, r)
                      : decode_threaded(frames, counts[size_t(n)], o.frame_delay, mask, r);
            if (!ok) {
                zuldec_set_cpu_mask(previous);
                print_error("cannot create a decoder: out of memory");
                return exit_failure;
            }
            total += r.seconds;
            // The first repeat is always taken, because best.seconds starts at 0 and no real time
            // would beat it.
            if (i == 0 || r.seconds < best.seconds) best = r;
        }
        if (n < 0) sync = best;
        // Keeps the division finite if the clock shows no elapsed time.
        const double secs = best.seconds > 0 ? best.seconds : 1e-9;
        const double rate = static_cast<double>(best.pictures) / secs;
        if (n < 0) base = rate;
        const std::string name =
            n < 0 ? "decode+copy" : "threads " + std::to_string(counts[size_t(n)]);
        // the same number of independent single-thread decoders, in the same run
        double ceiling = 1;
        const int count = n < 0 ? 1 : counts[size_t(n)];
        if (n >= 0 && count > 1) {
            double best_secs = 0;
            for (int i = 0; i < o.repeat; ++i) {
                double secs_n = 0;
                if (!decode_independent(frames, out.size(), count, secs_n)) {
                    zuldec_set_cpu_mask(previous);
                    print_error("cannot create a decoder: out of memory");
                    return exit_failure;
                }
                if (i == 0 || secs_n < best_secs) best_secs = secs_n;
            }
            // All count decoders together put out count times the pictures of one pass. With 300
            // pictures, 4 decoders and 2 s that is 600 per second; against a base of 200 the
            // ceiling is 3. A threaded run at 500 then has speedup 2.5 and efficiency 83%.
            const double rate_n =
                double(sync.pictures) * count / (best_secs > 0 ? best_secs : 1e-9);
            ceiling = base > 0 ? rate_n / base : 0;
        }
        const double speedup = base > 0 ? rate / base : 0.0;
        std::printf("%-12s %9lld %12.1f %14.2f %10.3f %10.3f %8.2f %8.2f %9.0f%% %9lld\n",
                    name.c_str(), static_cast<long long>(best.pictures), rate,
                    best.megapixels / secs, best.seconds * 1e3, total / o.repeat * 1e3, speedup,
                    ceiling, ceiling > 0 ? 100 * speedup / ceiling : 0.0,
                    static_cast<long long>(latency(best, sync)));
        // Shows each row as soon as it is measured, even when the output goes to a pipe or file.
        std::fflush(stdout);
    }
    zuldec_set_cpu_mask(previous);
    return exit_ok;
}

} // namespace

int run_bench(const bench_options &o) {
    stream_frames stream;
    status st = read_stream_frames(o.input, stream);
    if (!st.ok()) {
        print_error(st.message);
        return st.code;
    }
    std::vector<bench_frame> frames;
    // The starting value keeps the output buffer non-empty when no frame gives a usable size.
    size_t most = 64;
    for (const frame_span &f : stream.frames) {
        bench_frame b{f.data, static_cast<int>(f.size), false, 0, 0};
        // get_frame_params is given no length, so a frame under 14 bytes is first copied into a
        // zero-filled buffer: 5 bytes are followed by 11 zeros, and parsing does not read past the
        // frame's end.
        uint8_t padded[16] = {};
        const uint8_t *p = f.data;
        if (f.size < 14) {
            std::memcpy(padded, f.data, f.size);
            p = padded;
        }
        b.has_size = get_frame_params(p, &b.width, &b.height) == 1;
        // Only sizes within the limit on both sides enlarge the buffer, which all passes on this
        // thread then share.
        if (b.has_size && b.width <= ZULDEC_MAX_DIMENSION && b.height <= ZULDEC_MAX_DIMENSION)
            most = std::max(most, picture_bytes(b.width, b.height));
        frames.push_back(b);
    }
    std::vector<uint8_t> out(most, 0);
    if (!o.threads.empty()) return bench_threads(o, frames, out);

    std::vector<cpu_set> sets;
    if (o.cpu.given)
        sets.push_back({"chosen", o.cpu.mask});
    else
        sets = distinct_sets();

    std::printf("%s: %zu frames, %d repeats per set\n",
                o.input == "-" ? "standard input" : o.input.c_str(), frames.size(), o.repeat);
    if (!o.cpu.given) std::printf("the default mask picks %s\n", sets.back().name);
    std::printf("%-9s %-10s %9s %12s %14s %10s %10s\n", "set", "mask", "pictures", "pictures/s",
                "megapixels/s", "best ms", "mean ms");
    // This call serves to fetch the previous mask; the value set here is replaced at the start of
    // the loop.
    const unsigned previous = zuldec_set_cpu_mask(ZULDEC_CPU_ALL);
    for (const cpu_set &s : sets) {
        // Set before decode_once creates its decoder, so every repeat of this row starts fresh
        // under the row's own mask.
        zuldec_set_cpu_mask(s.features);
        run_result best;
        double total = 0;
        for (int i = 0; i < o.repeat; ++i) {
            run_result r;
            if (!decode_once(frames, out, r)) {
                zuldec_set_cpu_mask(previous);
                print_error("cannot create a decoder: out of memory");
                return exit_failure;
            }
            total += r.seconds;
            if (i == 0 || r.seconds < best.seconds) best = r;
        }
        const double secs = best.seconds > 0 ? best.seconds : 1e-9;
        // Both rates come from the fastest repeat; the mean over all repeats is shown beside it to
        // reveal how much the timings vary.
        std::printf("%-9s 0x%08x %9lld %12.1f %14.2f %10.3f %10.3f\n", s.name, s.features,
                    static_cast<long long>(best.pictures),
                    static_cast<double>(best.pictures) / secs, best.megapixels / secs,
                    best.seconds * 1e3, total / o.repeat * 1e3);
        std::fflush(stdout);
    }
    zuldec_set_cpu_mask(previous);
    return exit_ok;
}

} // namespace zuldec::cli
