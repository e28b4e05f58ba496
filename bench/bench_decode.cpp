// Decoding speed on the synthetic sequences (a textured scene with moving
// objects, a panned and zoomed landscape, noisy fractal detail) at 176x144,
// 640x360, 1280x720 and 1920x1080, intra-only and IBBP, at every routine
// level of the build that the processor runs. The streams
// are encoded once, when the first benchmark that needs one runs; each
// iteration decodes the whole stream. Counter: pictures per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dsp/cpu.h"
#include "dsp/cpu_levels.h"
#include "encode/encoder.h"
#include "encode/synthetic.h"
#include "zuldec.h"

namespace zuldec {
namespace {

struct bench_stream {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;
};

struct stream_key {
    synthetic_kind kind;
    int width, height, pictures;
    bool intra_only;
    bool operator<(const stream_key &o) const {
        return std::tie(kind, width, height, pictures, intra_only) <
               std::tie(o.kind, o.width, o.height, o.pictures, o.intra_only);
    }
};

// IBBP with a key-predicted picture (or intra pictures only), two slices,
// quantiser 28.
bench_stream encode_stream(const stream_key &k) {
    bench_stream s;
    encoder_config cfg;
    cfg.width = k.width;
    cfg.height = k.height;
    cfg.qp = 28;
    if (k.intra_only) {
        cfg.gop.pattern = "I";
    } else {
        cfg.gop.bframes = 2;
        cfg.gop.kpint = 6;
    }
    cfg.slice_height = (k.height / 16 + 1) / 2;
    std::string error;
    encoder *e = create_encoder(cfg, &error);
    if (!e) return s;
    std::vector<coded_frame> out;
    yuv_image img;
    for (int i = 0; i < k.pictures; ++i) {
        synthetic_frame(k.kind, k.width, k.height, i, img);
        encode_picture(*e, img, out);
    }
    encode_finish(*e, out);
    s.width = encoder_coded_width(*e);
    s.height = encoder_coded_height(*e);
    free_encoder(e);
    for (coded_frame &f : out) s.frames.push_back(std::move(f.bytes));
    return s;
}

const bench_stream &stream_for(const stream_key &k) {
    static std::map<stream_key, bench_stream> cache;
    auto it = cache.find(k);
    if (it == cache.end()) it = cache.emplace(k, encode_stream(k)).first;
    return it->second;
}

void bench_decode(benchmark::State &state, stream_key key, unsigned mask) {
    const bench_stream &s = stream_for(key);
    if (s.frames.empty()) {
        state.SkipWithError("encoding failed");
        return;
    }
    const unsigned old = zuldec_set_cpu_mask(mask);
    zuldec_decoder *d = create_decoder();
    zuldec_set_cpu_mask(old);
    std::vector<uint8_t> out(size_t(s.width) * size_t(s.height) * 3 / 2 + 64);
    int64_t pictures = 0;
    uint64_t bytes = 0;
    for (const auto &f : s.frames) bytes += f.size();
    for (auto _ : state) {
        for (const auto &f : s.frames) {
            if (decode(d, f.data(), int(f.size()), out.data(), nullptr) == ZULDEC_OK) ++pictures;
        }
        if (zuldec_flush(d, out.data()) == ZULDEC_OK) ++pictures;
        benchmark::DoNotOptimize(out.data());
    }
    free_decoder(d);
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    state.counters["kbit/picture"] =
        benchmark::Counter(double(bytes) * 8 / 1000.0 / double(s.frames.size()));
}

const bool registered = [] {
    const struct {
        int w, h, pictures;
    } sizes[] = {{176, 144, 16}, {640, 360, 8}, {1280, 720, 6}, {1920, 1080, 6}};
    for (bool intra : {false, true}) {
        for (synthetic_kind kind :
             {synthetic_kind::scene, synthetic_kind::pan, synthetic_kind::fractal}) {
            for (const auto &sz : sizes) {
                const stream_key key{kind, sz.w, sz.h, sz.pictures, intra};
                for (const cpu_level &l : cpu_levels) {
                    if (!level_runs_on(l, detect_cpu_features())) continue;
                    const std::string label = std::string("decode/") + (intra ? "intra/" : "") +
                                              synthetic_name(kind) + "/" + std::to_string(sz.w) +
                                              "x" + std::to_string(sz.h) + "/" + l.name;
                    benchmark::RegisterBenchmark(label.c_str(), bench_decode, key, l.features)
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    return true;
}();

} // namespace
} // namespace zuldec
