// zuldec_trace: decodes a stream with the threaded decoder while it keeps its
// threads' timelines, and writes them as a Chrome trace (chrome://tracing,
// ui.perfetto.dev) together with a summary of where the threads' time went.
//
//   zuldec_trace STREAM [--threads N] [--delay D] [--out FILE.json]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/thread_trace.h"
#include "decode/threaded_decoder.h"
#include "zuldec.h"
#include "zuldec_threads.h"

namespace {

using namespace zuldec;

// Decodes one file with tracing switched on and reports where each thread spent its time, as a
// printed table and, if an output name was given, as trace JSON. main() reads the whole file,
// alternates between sending frames and taking pictures, drains the decoder and only then
// evaluates the logs. The logs belong to the decoder, so both reports must be done before it is
// closed. The exit code is 2 for wrong usage, 3 when no bytes could be read and 4 when the decoder
// does not open.
int usage() {
    std::fprintf(stderr,
                 "usage: zuldec_trace STREAM [--threads N] [--delay D] [--out FILE.json]\n");
    return 2;
}

// Time of each kind, the spans nested in a frame taken out of the frame's own.
void summarize(const std::vector<trace_log> &logs, int64_t t0, int64_t t1) {
    const double wall = double(t1 - t0) / 1e6;
    std::printf("wall %.1f ms\n", wall);
    std::printf("%-7s %9s", "thread", "decoding");
    for (int k = 0; k < trace_kinds; ++k) {
        const auto w = trace_what(k);
        // Frame spans have no column under their own name: what is left of them after subtraction
        // is the "decoding" column. The row loop below skips the same kind, which keeps values
        // under their headings.
        if (w == trace_what::frame) continue;
        std::printf(" %12.12s", trace_name(w));
    }
    std::printf("   (ms)\n");
    for (const trace_log &l : logs) {
        double sum[trace_kinds] = {};
        for (const trace_event &e : l.events)
            sum[int(e.what)] += double(e.end_ns - e.begin_ns) / 1e6;
        // waits inside frames count as waits, not as decoding
        double nested = 0;
        // Idle time, waiting for the host and sending are not taken to lie inside a frame span, so
        // they are not subtracted. Every other kind is: a 10 ms frame holding 3 ms of waits counts
        // as 7 ms of decoding.
        for (const trace_event &e : l.events)
            if (e.what != trace_what::frame && e.what != trace_what::idle &&
                e.what != trace_what::wait_host && e.what != trace_what::send)
                nested += double(e.end_ns - e.begin_ns) / 1e6;
        const double decoding = sum[int(trace_what::frame)] - nested;
        // Spans of a nested kind that lie outside a frame can push the difference below zero; it
        // is then printed as 0.
        std::printf("%-7d %9.1f", l.thread, decoding < 0 ? 0 : decoding);
        for (int k = 0; k < trace_kinds; ++k) {
            if (trace_what(k) == trace_what::frame) continue;
            std::printf(" %12.1f", sum[k]);
        }
        std::printf("\n");
    }
}

void write_chrome_trace(const std::vector<trace_log> &logs, int64_t t0, const std::string &path) {
    std::ofstream f(path);
    f << "{\"traceEvents\":[\n";
    // Only the name record of the first thread goes without a leading comma. The spans can always
    // start with one, since their thread's name record precedes them.
    bool first = true;
    for (const trace_log &l : logs) {
        f << (first ? "" : ",\n")
          << "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":" << l.thread
          << ",\"args\":{\"name\":\"" << (l.thread == 0 ? "host" : "worker ")
          << (l.thread == 0 ? "" : std::to_string(l.thread)) << "\"}}";
        first = false;
        for (const trace_event &e : l.events) {
            // An "X" event carries its start and duration in one record, both in microseconds: a
            // span beginning 2,500,000 ns after t0 gets ts 2500.
            f << ",\n{\"name\":\"" << trace_name(e.what)
              << "\",\"ph\":\"X\",\"pid\":1,\"tid\":" << l.thread
              << ",\"ts\":" << double(e.begin_ns - t0) / 1e3
              << ",\"dur\":" << double(e.end_ns - e.begin_ns) / 1e3;
            // A negative frame number marks a span that belongs to no frame, so it gets no frame
            // argument.
            if (e.frame >= 0) f << ",\"args\":{\"frame\":" << e.frame << "}";
            f << "}";
        }
    }
    f << "\n]}\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    std::string in = argv[1], out;
    int threads = 8, delay = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so a last argument standing alone is an error whatever it
        // says. Each branch below steps i over the value it uses.
        if (i + 1 >= argc) return usage();
        if (a == "--threads")
            threads = std::atoi(argv[++i]);
        else if (a == "--delay")
            delay = std::atoi(argv[++i]);
        else if (a == "--out")
            out = argv[++i];
        else
            return usage();
    }
    std::ifstream file(in, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    // A file that cannot be opened also yields no bytes, so it ends here as well.
    if (bytes.empty()) {
        std::fprintf(stderr, "zuldec_trace: %s: nothing to read\n", in.c_str());
        return 3;
    }
    threaded_settings s{};
    s.threads = threads;
    s.delay = delay;
    s.cpu_mask = ZULDEC_CPU_ALL;
    // Must be set before the decoder is opened, since the settings are handed over there.
    s.trace = true;
    threaded_decoder *t = open_threaded_decoder(s);
    if (!t) return 4;
    // Taken after opening, so the wall time leaves out the creation of the decoder.
    const int64_t t0 = trace_now();
    long pictures = 0;
    // Counts a picture and releases it at once; the samples are never looked at.
    auto take = [&] {
        zuldec_picture p{};
        if (threaded_get_picture(*t, p) != ZULDEC_SUCCESS) return false;
        ++pictures;
        threaded_unref_picture(p);
        return true;
    };
    size_t pos = 0;
    while (pos < bytes.size()) {
        int leading = 0;
        // The length parameter is an int, so the window is capped at 1 GiB. Files larger than an
        // int can count are then still walked piece by piece through the size_t position.
        const int rest = int(std::min<size_t>(bytes.size() - pos, size_t(1) << 30));
        const int end = get_frame_length(bytes.data() + pos, rest, &leading);
        if (end <= 0) break;
        const uint8_t *frame = bytes.data() + pos + size_t(leading);
        const int size = end - leading;
        pos += size_t(end);
        if (size <= 0) continue;
        // A full decoder takes the frame only after a picture has left, so one is taken and the
        // frame offered again. If there is no picture to take, the retry ends instead of spinning.
        while (threaded_send_frame(*t, frame, size, nullptr) == ZULDEC_AGAIN)
            if (!take()) break;
        while (take()) {
        }
    }
    // The held-back pictures come out only after this call; they are taken before t1, so the wall
    // time includes them.
    threaded_drain(*t);
    while (take()) {
    }
    const int64_t t1 = trace_now();
    // Thread count and delay are read from the decoder, not from the command line.
    std::printf("%ld pictures, %d threads, frame delay %d\n", pictures, t->threads, t->delay);
    summarize(t->traces, t0, t1);
    if (!out.empty()) write_chrome_trace(t->traces, t0, out);
    close_threaded_decoder(t);
    return 0;
}
