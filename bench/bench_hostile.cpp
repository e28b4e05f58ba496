// The costliest frames a crafted stream can make, next to honest frames of
// the same size: each benchmark decodes a few set-up frames once and then the
// measured frame again and again (its cost does not change from one decode to
// the next). Counter: milliseconds per frame.
//
// honest/intra, honest/predicted, honest/bidir: the encoder's frames of the
//   textured scene at quantiser 28.
// far/predicted: one macroblock with a vector 100,000 samples out, every other
//   macroblock skipped with that vector predicted (a few bytes).
// far/bidir_direct: a bidirectional frame of skipped macroblocks whose direct
//   vectors come from the far predicted frame (12 bytes).
// far/predicted_coded: every macroblock coded with a vector far out.
// garbage: a predicted slice as long as the honest intra frame whose data is
//   random bytes.
// fragments: the far bidirectional frame behind 1,000,000 empty fragments.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "encode/encoder.h"
#include "encode/stream_writer.h"
#include "encode/synthetic.h"
#include "zuldec.h"

namespace zuldec {
namespace {

using frame = std::vector<uint8_t>;

struct scenario {
    std::vector<frame> setup;
    frame measured;
    std::vector<fragment> fragments; // empty: the whole frame
};

struct size_streams {
    int width = 0, height = 0;
    std::vector<frame> honest; // I, P, B (coded order I0 P2 B1)
    frame seq_intra;           // sequence header and a flat intra picture
    frame far_p, far_b, far_p_coded;
};

sequence_header stream_header(int w, int h) {
    const int sh = (h / 8) & ~1; // one slice per picture
    return sequence_header{w, h, {sh, sh, sh, sh}};
}

frame flat_intra(const sequence_header &seq) {
    picture_writer pic = begin_picture(seq, coding_type::intra);
    slice_writer s = begin_slice(pic, 0, coding_type::intra, 28, false);
    while (write_mb(s, intra_mb(2, 2, 2, 2, 0)) == 0) {
    }
    end_slice(s);
    return frame_bytes(pic, &seq);
}

frame far_predicted(const sequence_header &seq, bool every_mb) {
    picture_writer pic = begin_picture(seq, coding_type::predicted);
    slice_writer s = begin_slice(pic, 0, coding_type::predicted, 28, false);
    write_mb(s, inter_mb(0, {400000, -400000}));
    if (every_mb) {
        while (write_mb(s, inter_mb(0, {0, 0})) == 0) {
        }
    }
    end_slice(s);
    return frame_bytes(pic);
}

frame all_skipped_bidir(const sequence_header &seq) {
    picture_writer pic = begin_picture(seq, coding_type::bidirectional);
    slice_writer s = begin_slice(pic, 0, coding_type::bidirectional, 28, false);
    end_slice(s);
    return frame_bytes(pic);
}

const size_streams &streams_for(int w, int h) {
    static std::map<std::pair<int, int>, size_streams> cache;
    auto it = cache.find({w, h});
    if (it != cache.end()) return it->second;
    size_streams s;
    s.width = w;
    s.height = h;
    encoder_config cfg;
    cfg.width = w;
    cfg.height = h;
    cfg.qp = 28;
    cfg.gop.bframes = 1;
    std::string error;
    if (encoder *e = create_encoder(cfg, &error)) {
        std::vector<coded_frame> out;
        yuv_image img;
        for (int i = 0; i < 3; ++i) {
            synthetic_frame(synthetic_kind::scene, w, h, i, img);
            encode_picture(*e, img, out);
        }
        encode_finish(*e, out);
        free_encoder(e);
        for (size_t i = 0; i < out.size() && i < 3; ++i) s.honest.push_back(out[i].bytes);
    }
    const sequence_header seq = stream_header(w, h);
    s.seq_intra = flat_intra(seq);
    s.far_p = far_predicted(seq, false);
    s.far_p_coded = far_predicted(seq, true);
    s.far_b = all_skipped_bidir(seq);
    return cache.emplace(std::pair{w, h}, std::move(s)).first->second;
}

scenario make_scenario(const std::string &name, int w, int h) {
    const size_streams &s = streams_for(w, h);
    scenario c;
    if (name == "honest/intra" && s.honest.size() == 3) {
        c.measured = s.honest[0];
    } else if (name == "honest/predicted" && s.honest.size() == 3) {
        c.setup = {s.honest[0]};
        c.measured = s.honest[1];
    } else if (name == "honest/bidir" && s.honest.size() == 3) {
        c.setup = {s.honest[0], s.honest[1]};
        c.measured = s.honest[2];
    } else if (name == "far/predicted") {
        c.setup = {s.seq_intra};
        c.measured = s.far_p;
    } else if (name == "far/predicted_coded") {
        c.setup = {s.seq_intra};
        c.measured = s.far_p_coded;
    } else if (name == "far/bidir_direct") {
        c.setup = {s.seq_intra, s.far_p};
        c.measured = s.far_b;
    } else if (name == "garbage" && !s.honest.empty()) {
        c.setup = {s.seq_intra};
        std::mt19937 rng(7);
        // one predicted slice over the whole frame, its data random
        const size_t n = s.honest[0].size() < 64 ? 64 : s.honest[0].size();
        const uint32_t len = uint32_t(n - 4);
        c.measured = {
            0xFF,         0xFF, 0xFF, 0x40, 0xFF, 0xFF, uint8_t(len >> 16), uint8_t(len >> 8),
            uint8_t(len), 0x5C, 0x00};
        while (c.measured.size() < n) c.measured.push_back(uint8_t(rng()));
    } else if (name == "fragments") {
        c.setup = {s.seq_intra, s.far_p};
        c.measured = s.far_b;
        c.fragments.assign(1000000, fragment{0, 0});
        c.fragments.push_back({uint32_t(s.far_b.size()), 0});
    }
    return c;
}

void bench_frame(benchmark::State &state, std::string name, int w, int h) {
    const scenario c = make_scenario(name, w, h);
    if (c.measured.empty()) {
        state.SkipWithError("no stream");
        return;
    }
    zuldec_decoder *d = create_decoder();
    std::vector<uint8_t> out(size_t(zuldec_picture_bytes(w, h)));
    for (const frame &f : c.setup)
        zuldec_decode_into(d, f.data(), int(f.size()), nullptr, out.data(), out.size(), nullptr);
    const fragment_list fl = {uint32_t(c.fragments.size()), c.fragments.data()};
    const fragment_list *list = c.fragments.empty() ? nullptr : &fl;
    for (auto _ : state) {
        zuldec_decode_into(d, c.measured.data(), int(c.measured.size()), list, out.data(),
                           out.size(), nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    free_decoder(d);
    state.counters["bytes"] = double(c.measured.size());
}

const bool registered = [] {
    const std::pair<int, int> sizes[] = {{1280, 720}, {4096, 2032}};
    const char *names[] = {
        "honest/intra",        "honest/predicted", "honest/bidir", "far/predicted",
        "far/predicted_coded", "far/bidir_direct", "garbage",      "fragments"};
    for (const auto &[w, h] : sizes)
        for (const char *n : names) {
            const std::string label =
                std::string("frame_cost/") + std::to_string(w) + "x" + std::to_string(h) + "/" + n;
            benchmark::RegisterBenchmark(label.c_str(), bench_frame, std::string(n), w, h)
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

} // namespace
} // namespace zuldec
