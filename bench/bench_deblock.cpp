// Deblocking filter: time of one whole 1280x720 picture through the portable and the SSE2 edge
// filters. The pictures are decoded ones (the textured synthetic scene, IBBP with a
// key-predicted picture, quantiser 30, two slices) with their own block_info and that of their
// references: an intra, a predicted and a bidirectional picture, each filtered again from a
// fresh copy every iteration. "copy" times the copy alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "deblock/deblock.h"
#include "decode/decoder_instance.h"
#include "decode/frame.h"
#include "dsp/cpu.h"
#include "encode/encoder.h"
#include "encode/synthetic.h"
#include "picture/picture_queue.h"

namespace zuldec {
namespace {

constexpr int margin = 16;

// A decoded picture and everything the filter reads for it.
struct deblock_input {
    int W8 = 0, H8 = 0, slice_height = 0, coding_type = -1, qp = 0;
    int luma_stride = 0, chroma_stride = 0;
    std::vector<uint8_t> y, cr, cb; // with a margin of `margin` samples
    std::vector<block_record> info, ref_a, ref_b;
    bool has_a = false, has_b = false;
};

std::vector<uint8_t> copy_plane(const uint8_t *src, int src_stride, int w, int h, int stride) {
    std::vector<uint8_t> out(size_t(stride) * size_t(h + 2 * margin), 0);
    for (int r = 0; r < h; ++r)
        std::memcpy(out.data() + size_t(r + margin) * size_t(stride) + margin,
                    src + ptrdiff_t(r) * src_stride, size_t(w));
    return out;
}

std::vector<block_record> copy_info(const block_record *info, int W8, int H8) {
    return std::vector<block_record>(info, info + size_t(W8) * size_t(H8));
}

// The first picture of each of the coding types 0, 1 and 2 that the decoder finishes.
std::vector<deblock_input> capture_inputs() {
    constexpr int width = 1280, height = 720;
    encoder_config cfg;
    cfg.width = width;
    cfg.height = height;
    cfg.qp = 30;
    cfg.gop.bframes = 2;
    cfg.gop.kpint = 6;
    cfg.slice_height = (height / 16 + 1) / 2;
    std::string error;
    encoder *e = create_encoder(cfg, &error);
    if (!e) return {};
    std::vector<coded_frame> frames;
    yuv_image img;
    for (int i = 0; i < 8; ++i) {
        synthetic_frame(synthetic_kind::scene, width, height, i, img);
        encode_picture(*e, img, frames);
    }
    encode_finish(*e, frames);
    free_encoder(e);

    std::vector<deblock_input> inputs(3);
    decoder *d = create_decoder_instance(cpu_mask());
    if (!d) return {};
    // the decoder refuses an output buffer too small for the picture
    std::vector<uint8_t> out(size_t(width) * height * 3 / 2);
    for (const coded_frame &f : frames) {
        decode_frame(*d, f.bytes.data(), int(f.bytes.size()), nullptr, out.data(), out.size(),
                     nullptr);
        const picture *cur = d->current_picture;
        if (!cur) continue;
        const int type = int(cur->coding_type);
        if (type < 0 || type > 2) continue;
        deblock_input &in = inputs[size_t(type)];
        if (in.coding_type >= 0) continue;
        in.W8 = d->W8;
        in.H8 = d->H8;
        in.slice_height = d->slice_height;
        in.coding_type = type;
        in.qp = d->last_slice_qp;
        in.luma_stride = 8 * in.W8 + 2 * margin;
        in.chroma_stride = 4 * in.W8 + 2 * margin;
        in.y = copy_plane(cur->y, cur->luma_stride, 8 * in.W8, 8 * in.H8, in.luma_stride);
        in.cr = copy_plane(cur->cr, cur->chroma_stride, 4 * in.W8, 4 * in.H8, in.chroma_stride);
        in.cb = copy_plane(cur->cb, cur->chroma_stride, 4 * in.W8, 4 * in.H8, in.chroma_stride);
        in.info = copy_info(cur->block_info, in.W8, in.H8);
        // The references the frame driver passes: the newest picture for a predicted one, the
        // two newest for a bidirectional one (the queue is as it was while filtering).
        const picture *a = nullptr, *b = nullptr;
        if (in.coding_type == 1) a = newest_picture(d->ref_queue);
        if (in.coding_type == 2 && d->ref_queue.count >= 2) {
            a = queue_picture_back(d->ref_queue, 1);
            b = queue_picture_back(d->ref_queue, 0);
        }
        if (a) in.ref_a = copy_info(a->block_info, in.W8, in.H8);
        if (b) in.ref_b = copy_info(b->block_info, in.W8, in.H8);
        in.has_a = a != nullptr;
        in.has_b = b != nullptr;
    }
    free_decoder_instance(d);
    for (const deblock_input &in : inputs)
        if (in.coding_type < 0) return {};
    return inputs;
}

const std::vector<deblock_input> &inputs() {
    static const std::vector<deblock_input> captured = capture_inputs();
    return captured;
}

using deblock_fn = decltype(&deblock_picture);

void bench_deblock(benchmark::State &state, int coding_type, deblock_fn fn) {
    if (inputs().empty()) {
        state.SkipWithError("no stream");
        return;
    }
    const deblock_input &in = inputs()[size_t(coding_type)];
    std::vector<uint8_t> y = in.y, cr = in.cr, cb = in.cb;
    const auto origin = [](std::vector<uint8_t> &p, int stride) {
        return p.data() + margin * stride + margin;
    };
    for (auto _ : state) {
        std::memcpy(y.data(), in.y.data(), y.size());
        std::memcpy(cr.data(), in.cr.data(), cr.size());
        std::memcpy(cb.data(), in.cb.data(), cb.size());
        if (fn)
            fn(in.H8, origin(y, in.luma_stride), origin(cr, in.chroma_stride),
               origin(cb, in.chroma_stride), in.luma_stride, in.chroma_stride, in.W8,
               in.slice_height, in.coding_type, in.info.data(),
               in.has_a ? in.ref_a.data() : nullptr, in.has_b ? in.ref_b.data() : nullptr, in.qp);
        benchmark::DoNotOptimize(y.data());
        benchmark::DoNotOptimize(cr.data());
        benchmark::DoNotOptimize(cb.data());
        benchmark::ClobberMemory();
    }
    state.counters["qp"] = in.qp;
}

const bool registered = [] {
    const char *types[3] = {"intra", "predicted", "bidirectional"};
    for (int t = 0; t < 3; ++t) {
        const std::string base = std::string("deblock/1280x720/") + types[t] + "/";
        benchmark::RegisterBenchmark((base + "copy").c_str(), bench_deblock, t, nullptr)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "portable").c_str(), bench_deblock, t, deblock_picture)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((base + "sse2").c_str(), bench_deblock, t,
                                     deblock_picture_sse2)
            ->Unit(benchmark::kMicrosecond);
        if (detect_cpu_features() & cpu_avx2)
            benchmark::RegisterBenchmark((base + "avx2").c_str(), bench_deblock, t,
                                         deblock_picture_avx2)
                ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
} // namespace zuldec
