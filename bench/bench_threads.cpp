// The threaded interface on IBBP streams of the synthetic scene at 1280x720
// and 1920x1080 (rate control at 2000 kbit/s, two bidirectional pictures
// between references, a key-predicted picture every 12, one slice per
// picture), at 1, 2, 4, 8 and 14 threads (and 2, 4 and 8 with one frame in
// flight), pictures taken by reference; beside
// it decode() with its copy on one thread. Counters: pictures per second and
// the most frames a picture came out later than decode() hands it out.
// ZULDEC_BENCH_STREAM=file.zul times that stream instead.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "encode/encoder.h"
#include "encode/synthetic.h"
#include "zuldec.h"
#include "zuldec_threads.h"

namespace zuldec {
namespace {

using frames = std::vector<std::vector<uint8_t>>;

// Times whole streams: every iteration opens a decoder, feeds it all frames, collects the delayed
// pictures and closes it again. Streams are encoded or read from a file on first use and then
// kept; an empty one, as after a failed encoder creation, makes the benchmark skip. The threaded
// benchmark first runs decode() over the stream to note how many frames had been sent when each
// picture came out, and measures its own delay against that schedule.
frames encode_ibbp(int w, int h, int pictures) {
    encoder_config cfg;
    cfg.width = w;
    cfg.height = h;
    cfg.bitrate = 2000e3;
    cfg.gop.bframes = 2;
    cfg.gop.keyint = 250;
    cfg.gop.kpint = 12;
    std::string error;
    frames f;
    encoder *e = create_encoder(cfg, &error);
    if (!e) return f;
    std::vector<coded_frame> out;
    yuv_image img;
    for (int i = 0; i < pictures; ++i) {
        synthetic_frame(synthetic_kind::scene, w, h, i, img);
        encode_picture(*e, img, out);
    }
    encode_finish(*e, out);
    free_encoder(e);
    for (coded_frame &c : out) f.push_back(std::move(c.bytes));
    return f;
}

frames read_stream(const char *path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    frames f;
    int pos = 0;
    while (pos < int(bytes.size())) {
        int leading = 0;
        const int len = get_frame_length(bytes.data() + pos, int(bytes.size()) - pos, &leading);
        // A length of zero or less ends the splitting; the frames found so far are returned.
        if (len <= 0) break;
        pos += leading;
        f.emplace_back(bytes.begin() + pos, bytes.begin() + pos + len);
        pos += len;
    }
    return f;
}

const frames &stream_for(int height) {
    // The callers keep references into this map. Adding another height does not move existing
    // entries of a std::map, so those references stay valid.
    static std::map<int, frames> cache;
    auto it = cache.find(height);
    if (it == cache.end()) {
        const char *path = std::getenv("ZULDEC_BENCH_STREAM");
        // A height of 720 gives 720 * 16 / 9 = 1280 columns, and 48 pictures are encoded. With the
        // environment variable set, both heights load the same file, whatever size its pictures
        // have.
        it = cache
                 .emplace(height,
                          path ? read_stream(path) : encode_ibbp(height * 16 / 9, height, 48))
                 .first;
    }
    return it->second;
}

// frames sent when each picture came out, decode() on one thread
std::vector<int64_t> sync_schedule(const frames &s, std::vector<uint8_t> &out) {
    // Entry n is the number of frames sent when picture n came out, counted from 1: if the second
    // decode() call returns the first picture, when[0] is 2.
    std::vector<int64_t> when;
    zuldec_decoder *d = create_decoder();
    for (size_t i = 0; i < s.size(); ++i)
        if (decode(d, s[i].data(), int(s[i].size()), out.data(), nullptr) == ZULDEC_OK)
            when.push_back(int64_t(i) + 1);
    // The picture still held at the end comes out after all frames were sent, so it is entered
    // with the full frame count.
    if (zuldec_flush(d, out.data()) == ZULDEC_OK) when.push_back(int64_t(s.size()));
    free_decoder(d);
    return when;
}

void bench_copy(benchmark::State &state, int height) {
    const frames &s = stream_for(height);
    if (s.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    // Room for one 4:2:0 picture of 4096x4096: the luma samples plus half as many for both chroma
    // planes. All pictures overwrite the same buffer.
    std::vector<uint8_t> out(4096 * 4096 * 3 / 2);
    int64_t pictures = 0;
    for (auto _ : state) {
        zuldec_decoder *d = create_decoder();
        for (const auto &f : s)
            if (decode(d, f.data(), int(f.size()), out.data(), nullptr) == ZULDEC_OK) ++pictures;
        if (zuldec_flush(d, out.data()) == ZULDEC_OK) ++pictures;
        benchmark::DoNotOptimize(out.data());
        free_decoder(d);
    }
    // The count runs over all iterations; kIsRate divides it by the measured time.
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void bench_threaded(benchmark::State &state, int height, int threads, int delay) {
    const frames &s = stream_for(height);
    if (s.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    std::vector<uint8_t> out(4096 * 4096 * 3 / 2);
    // Computed before the timed loop, so the extra decoding pass does not count.
    const std::vector<int64_t> sync = sync_schedule(s, out);
    int64_t pictures = 0, latency = 0;
    for (auto _ : state) {
        zuldec_settings st;
        // The defaults must come first: they fill the whole structure, and the two assignments
        // below then override their fields.
        zuldec_default_settings(&st);
        st.threads = threads;
        st.max_frame_delay = delay;
        zuldec_context *c = nullptr;
        if (zuldec_open(&c, &st) != ZULDEC_SUCCESS) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t sent = 0, shown = 0;
        // Takes one picture if one is ready and reports whether it did, which lets the loops below
        // use it as their condition. The picture is released at once, so none of its references
        // outlives the context.
        const auto take = [&] {
            zuldec_picture p;
            if (zuldec_get_picture(c, &p) != ZULDEC_SUCCESS) return false;
            benchmark::DoNotOptimize(p.data[0]);
            // shown is still the index of this picture here. If picture 3 came out after 5 frames
            // with decode() and comes out after 9 now, the latency is at least 4. The largest
            // value over all iterations is kept, and pictures beyond the schedule are left out.
            if (size_t(shown) < sync.size())
                latency = std::max(latency, sent - sync[size_t(shown)]);
            ++shown;
            zuldec_picture_unref(&p);
            return true;
        };
        for (const auto &f : s) {
            while (zuldec_send_frame(c, f.data(), int(f.size()), nullptr) == ZULDEC_AGAIN) take();
            ++sent;
            while (take()) {
            }
        }
        // No more frames follow, so the pictures still held back are asked for and collected
        // before the context closes.
        zuldec_drain(c);
        while (take()) {
        }
        zuldec_close(&c);
        pictures += shown;
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    state.counters["latency"] = benchmark::Counter(double(latency));
}

const bool registered = [] {
    for (int height : {720, 1080}) {
        const std::string size = std::to_string(height * 16 / 9) + "x" + std::to_string(height);
        // Real time is used because decoding happens on other threads in the threaded cases, where
        // the calling thread's processor time would miss most of the work. Using it here too keeps
        // the rates comparable.
        benchmark::RegisterBenchmark(("threads/" + size + "/decode_copy").c_str(), bench_copy,
                                     height)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (int threads : {1, 2, 4, 8, 14})
            benchmark::RegisterBenchmark(
                ("threads/" + size + "/threads:" + std::to_string(threads)).c_str(), bench_threaded,
                height, threads, 0)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        // one frame in flight: its rows side by side
        for (int threads : {2, 4, 8})
            benchmark::RegisterBenchmark(
                ("threads/" + size + "/frame_delay:1/threads:" + std::to_string(threads)).c_str(),
                bench_threaded, height, threads, 1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    return true;
}();

} // namespace
} // namespace zuldec
