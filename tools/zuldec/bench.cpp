// zuldec bench: decode the whole stream in memory, several times, with each primitive set the
// processor offers, and report pictures and megapixels per second side by side.
#include "commands.h"
#include "input.h"
#include "picture.h"
#include "zuldec.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zuldec::cli {

namespace {

struct cpu_set {
    const char *name;
    unsigned mask;
};

// The feature bits this processor has, as ZULDEC_CPU_* bits.
unsigned detected_features() {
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

// The portable routines and each processor level that has routines of its own in this build
// and runs on this processor, in rising order: the last one is what the default mask picks.
// Levels without code of their own (MMX, integer SSE) would only repeat the portable rows.
std::vector<cpu_set> distinct_sets() {
    const unsigned have = detected_features();
    std::vector<cpu_set> sets{{"ref", 0}};
    constexpr unsigned sse2 = ZULDEC_CPU_MMX | ZULDEC_CPU_INTEGER_SSE | ZULDEC_CPU_SSE2;
#if defined(ZULDEC_HAVE_SSE2)
    if ((have & sse2) == sse2) sets.push_back({"sse2", sse2});
#endif
#if defined(ZULDEC_HAVE_AVX2)
    if ((have & (sse2 | ZULDEC_CPU_AVX2)) == (sse2 | ZULDEC_CPU_AVX2))
        sets.push_back({"avx2", sse2 | ZULDEC_CPU_AVX2});
#endif
    (void)have;
    (void)sse2;
    return sets;
}

struct bench_frame {
    const uint8_t *data;
    int size;
    bool has_size;
    int width;
    int height;
};

struct run_result {
    int64_t pictures = 0;
    double megapixels = 0;
    double seconds = 0;
};

// One pass over the stream with a fresh decoder; false when no decoder can be made.
bool decode_once(const std::vector<bench_frame> &frames, std::vector<uint8_t> &out,
                 run_result &result) {
    zuldec_decoder *dec = create_decoder();
    if (dec == nullptr) return false;
    int w = 0;
    int h = 0;
    result = {};
    const auto t0 = std::chrono::steady_clock::now();
    for (const bench_frame &f : frames) {
        const fragment whole{static_cast<uint32_t>(f.size), 0};
        const fragment_list list{1, &whole};
        const int r = decode(dec, f.data, f.size, out.data(), &list);
        if (r != ZULDEC_NO_MEMORY && f.has_size) {
            w = f.width;
            h = f.height;
        }
        if (r == ZULDEC_OK) {
            ++result.pictures;
            result.megapixels += static_cast<double>(w) * h / 1e6;
        }
    }
    if (zuldec_flush(dec, out.data()) == ZULDEC_OK) {
        ++result.pictures;
        result.megapixels += static_cast<double>(w) * h / 1e6;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    free_decoder(dec);
    return true;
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
    size_t most = 64;
    for (const frame_span &f : stream.frames) {
        bench_frame b{f.data, static_cast<int>(f.size), false, 0, 0};
        uint8_t padded[16] = {};
        const uint8_t *p = f.data;
        if (f.size < 14) {
            std::memcpy(padded, f.data, f.size);
            p = padded;
        }
        b.has_size = get_frame_params(p, &b.width, &b.height) == 1;
        if (b.has_size && b.width <= ZULDEC_MAX_DIMENSION && b.height <= ZULDEC_MAX_DIMENSION)
            most = std::max(most, picture_bytes(b.width, b.height));
        frames.push_back(b);
    }
    std::vector<uint8_t> out(most, 0);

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
    const unsigned previous = zuldec_set_cpu_mask(ZULDEC_CPU_ALL);
    for (const cpu_set &s : sets) {
        zuldec_set_cpu_mask(s.mask);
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
        std::printf("%-9s 0x%08x %9lld %12.1f %14.2f %10.3f %10.3f\n", s.name, s.mask,
                    static_cast<long long>(best.pictures),
                    static_cast<double>(best.pictures) / secs, best.megapixels / secs,
                    best.seconds * 1e3, total / o.repeat * 1e3);
        std::fflush(stdout);
    }
    zuldec_set_cpu_mask(previous);
    return exit_ok;
}

} // namespace zuldec::cli
