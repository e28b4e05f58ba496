// The exported interface as a host sees it: exports, handles, argument checks,
// the processor mask, output delay and flushing.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decode/decoder.h"
#include "decode/decoder_instance.h"
#include "dsp/cpu.h"
#include "dsp/idct.h"
#include "md5.h"
#include "sequence_bytes.h"
#include "zuldec.h"
#include "zuldec_threads.h"

namespace {

using zuldec::sequence_header_bytes;

std::set<std::string> dynamic_symbols(const char *path) {
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only ") + path;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", addr, type, name) == 3) names.insert(name);
    }
    pclose(p);
    return names;
}

TEST(Exports, LibraryExportsExactlyTheInterface) {
    const std::set<std::string> expected = {
        "create_decoder", "free_decoder", "decode", "get_frame_type", "get_frame_length",
        "get_frame_params", "get_decoder_version", "zop_get_decoder_api", "convert_yv12_to_rgb32",
        "zuldec_set_cpu_mask", "zuldec_flush", "zuldec_picture_bytes", "zuldec_frame_params",
        "zuldec_decode_into", "zuldec_flush_into", "zuldec_version", "zuldec_version_string",
        "zuldec_strerror",
        // the threaded interface, zuldec_threads.h
        "zuldec_default_settings", "zuldec_open", "zuldec_close", "zuldec_send_frame",
        "zuldec_get_picture", "zuldec_picture_unref", "zuldec_drain", "zuldec_thread_count",
        "zuldec_frame_delay"};
    std::set<std::string> found = dynamic_symbols(ZULDEC_SHARED_LIBRARY);
    ASSERT_FALSE(found.empty()) << "nm could not read " << ZULDEC_SHARED_LIBRARY;
    EXPECT_EQ(found, expected);
}

TEST(Exports, LoadsByNameAndHandsOutItsTable) {
    void *lib = dlopen(ZULDEC_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using api_fn = int (*)(void *, uint32_t);
    auto api = reinterpret_cast<api_fn>(dlsym(lib, "zop_get_decoder_api"));
    ASSERT_NE(api, nullptr);
    const char *order[8] = {"get_frame_type",   "get_decoder_version",  "get_frame_length",
                            "get_frame_params", "create_decoder",       "decode",
                            "free_decoder",     "convert_yv12_to_rgb32"};
    std::array<void *, 16> table{};
    EXPECT_EQ(api(table.data(), 8 * sizeof(void *)), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table[i], dlsym(lib, order[i])) << order[i];
    EXPECT_EQ(table[8], nullptr);

    table.fill(nullptr);
    EXPECT_EQ(api(table.data(), sizeof(void *)), 1); // only the first entry
    EXPECT_EQ(table[0], dlsym(lib, "get_frame_type"));
    EXPECT_EQ(table[1], nullptr);
    EXPECT_EQ(api(table.data(), 16 * sizeof(void *)), 2);
    EXPECT_EQ(table[8], nullptr); // nothing beyond the table is written

    using version_fn = int (*)();
    EXPECT_EQ(reinterpret_cast<version_fn>(dlsym(lib, "get_decoder_version"))(), 0);
    dlclose(lib);
}

// The header's version, the library's at run time, the shared library's file name and SONAME
// are the project version; get_decoder_version() stays 0.
TEST(Exports, VersionsAgreeEverywhere) {
    EXPECT_STREQ(ZULDEC_VERSION_STRING, ZULDEC_PROJECT_VERSION);
    EXPECT_EQ(std::to_string(ZULDEC_VERSION_MAJOR) + "." + std::to_string(ZULDEC_VERSION_MINOR) +
                  "." + std::to_string(ZULDEC_VERSION_PATCH),
              ZULDEC_PROJECT_VERSION);
    void *lib = dlopen(ZULDEC_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using number_fn = unsigned (*)();
    using text_fn = const char *(*)();
    const auto number = reinterpret_cast<number_fn>(dlsym(lib, "zuldec_version"));
    const auto text = reinterpret_cast<text_fn>(dlsym(lib, "zuldec_version_string"));
    ASSERT_NE(number, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(number(), unsigned(ZULDEC_VERSION_NUMBER));
    EXPECT_EQ(number(), unsigned(ZULDEC_VERSION_MAJOR << 16 | ZULDEC_VERSION_MINOR << 8 |
                                 ZULDEC_VERSION_PATCH));
    EXPECT_STREQ(text(), ZULDEC_PROJECT_VERSION);
    dlclose(lib);
    // libzuldec.so.MAJOR.MINOR.PATCH with SONAME libzuldec.so.MAJOR
    const std::string file = ZULDEC_SHARED_LIBRARY;
    EXPECT_EQ(file.substr(file.size() - std::string(ZULDEC_PROJECT_VERSION).size()),
              ZULDEC_PROJECT_VERSION);
    FILE *p = popen(("objdump -p '" + file + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string soname;
    char line[512], name[512];
    while (std::fgets(line, sizeof line, p))
        if (std::sscanf(line, " SONAME %511s", name) == 1) soname = name;
    pclose(p);
    EXPECT_EQ(soname, "libzuldec.so." + std::to_string(ZULDEC_VERSION_MAJOR));
    EXPECT_EQ(get_decoder_version(), 0);
}

// Every result code of both headers has its own text; other numbers have one that says so.
TEST(Exports, EveryResultCodeHasAText) {
    const int codes[] = {ZULDEC_OK,         ZULDEC_NOT_CONFIGURED,  ZULDEC_NO_MEMORY,
                         ZULDEC_NO_PICTURE, ZULDEC_TOO_SMALL,       ZULDEC_SUCCESS,
                         ZULDEC_AGAIN,      ZULDEC_INVALID_ARGUMENT};
    const std::string unknown = zuldec_strerror(12345);
    EXPECT_EQ(unknown, "unknown result code");
    std::set<std::string> texts;
    for (int code : codes) {
        const char *t = zuldec_strerror(code);
        ASSERT_NE(t, nullptr) << code;
        EXPECT_GT(std::strlen(t), 5u) << code;
        EXPECT_NE(t, unknown) << code;
        texts.insert(t);
    }
    EXPECT_EQ(texts.size(), std::size(codes));
    for (int code : {-3, -5, 2, INT32_MIN, INT32_MAX}) EXPECT_EQ(zuldec_strerror(code), unknown);
}

// one 16x16 intra slice whose macroblock predicts 128 everywhere
const std::vector<uint8_t> flat_slice = {0xFF, 0xFF, 0xFF, 0x40, 0x00,
                                         0x06, 0x14, 0x00, 0xAA, 0x80};

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DecodeCalls, BadArgumentsChangeNothing) {
    free_decoder(nullptr);
    uint8_t out[384];
    const std::vector<uint8_t> frame = concat(sequence_header_bytes(16, 16), flat_slice);
    EXPECT_EQ(decode(nullptr, frame.data(), int(frame.size()), out, nullptr), -1);
    zuldec_decoder *h = create_decoder();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(decode(h, nullptr, 22, out, nullptr), -1);
    EXPECT_EQ(decode(h, frame.data(), -1, out, nullptr), -1);
    EXPECT_EQ(decode(h, frame.data(), 0, out, nullptr), -1); // nothing, still unconfigured
    // an unconfigured decoder ignores frames without a sequence header
    EXPECT_EQ(decode(h, flat_slice.data(), int(flat_slice.size()), out, nullptr), -1);
    EXPECT_EQ(zuldec_flush(h, out), -4);
    free_decoder(h);
}

// A refused sequence header leaves the decoder as a fresh one: no size, no
// pictures, nothing to flush, and frames are refused until a header is taken.
TEST(DecodeCalls, OversizedPicturesAreRefused) {
    zuldec_decoder *h = create_decoder();
    std::vector<uint8_t> out(384, 0xEE);
    const std::vector<uint8_t> untouched = out;
    for (auto [w, h2] : {std::pair{4097, 16}, std::pair{16, 4097}, std::pair{65535, 65535}}) {
        const std::vector<uint8_t> frame = concat(sequence_header_bytes(w, h2), flat_slice);
        EXPECT_EQ(decode(h, frame.data(), int(frame.size()), out.data(), nullptr), -2);
    }
    // the refusal configured nothing
    EXPECT_EQ(decode(h, flat_slice.data(), int(flat_slice.size()), out.data(), nullptr), -1);
    const std::vector<uint8_t> ok = concat(sequence_header_bytes(16, 16), flat_slice);
    EXPECT_EQ(decode(h, ok.data(), int(ok.size()), out.data(), nullptr), -4);
    EXPECT_EQ(decode(h, flat_slice.data(), int(flat_slice.size()), out.data(), nullptr), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(384, 128));
    // a refused header later on forgets the stream: the pending picture is
    // dropped, nothing is written, flush has nothing, frames are refused
    out = untouched;
    for (auto [w, h2] : {std::pair{8192, 16}, std::pair{4097, 0}}) {
        const std::vector<uint8_t> big = concat(sequence_header_bytes(w, h2), flat_slice);
        EXPECT_EQ(decode(h, big.data(), int(big.size()), out.data(), nullptr), -2);
        EXPECT_EQ(zuldec_flush(h, out.data()), -4);
        EXPECT_EQ(decode(h, flat_slice.data(), int(flat_slice.size()), out.data(), nullptr), -1);
        EXPECT_EQ(out, untouched);
    }
    // the same size as before is a new size now: no picture is ready
    EXPECT_EQ(decode(h, ok.data(), int(ok.size()), out.data(), nullptr), -4);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(decode(h, flat_slice.data(), int(flat_slice.size()), out.data(), nullptr), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(384, 128));
    free_decoder(h);
}

#if defined(__SANITIZE_ADDRESS__)
#define ZULDEC_TEST_NO_RLIMIT 1 // the sanitizer's shadow memory needs the address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZULDEC_TEST_NO_RLIMIT 1
#endif
#endif

// With the address space capped, a large picture cannot be allocated: decode
// says so with -2 and the decoder is a fresh one afterwards, whichever step of
// the resize failed (its buffers, or a picture on the first frame).
TEST(DecodeCalls, OutOfMemoryIsReportedAndSurvived) {
#if defined(ZULDEC_TEST_NO_RLIMIT)
    GTEST_SKIP() << "address space limits do not work under the address sanitizer";
#else
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        zuldec_decoder *h = create_decoder();
        uint8_t out[384];
        const std::vector<uint8_t> small = concat(sequence_header_bytes(16, 16), flat_slice);
        if (!h || decode(h, small.data(), int(small.size()), out, nullptr) != -4) _exit(10);
        rlimit lim{};
        getrlimit(RLIMIT_AS, &lim);
        // room for a few megabytes more than now, far less than a 4096x4096 picture
        FILE *f = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!f || std::fscanf(f, "%lu", &pages) != 1) _exit(11);
        std::fclose(f);
        lim.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (16u << 20);
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(12);
        std::memset(out, 0xEE, sizeof out);
        for (int w : {4096, 1536}) { // 1536x4096: buffers fit, the picture does not
            const std::vector<uint8_t> huge = concat(sequence_header_bytes(w, 4096), flat_slice);
            if (decode(h, huge.data(), int(huge.size()), out, nullptr) != -2) _exit(13);
            if (zuldec_flush(h, out) != -4) _exit(14);
            if (decode(h, flat_slice.data(), int(flat_slice.size()), out, nullptr) != -1) _exit(15);
            for (uint8_t v : out)
                if (v != 0xEE) _exit(16);
        }
        // a new 16x16 stream decodes
        if (decode(h, small.data(), int(small.size()), out, nullptr) != -4) _exit(17);
        if (decode(h, flat_slice.data(), int(flat_slice.size()), out, nullptr) != 1) _exit(18);
        for (uint8_t v : out)
            if (v != 128) _exit(19);
        free_decoder(h);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(DecodeCalls, OutputRunsOnePictureLateAndFlushEndsTheStream) {
    zuldec_decoder *h = create_decoder();
    std::vector<uint8_t> out(384, 0);
    const std::vector<uint8_t> first = concat(sequence_header_bytes(16, 16), flat_slice);
    EXPECT_EQ(decode(h, first.data(), int(first.size()), out.data(), nullptr), -4);
    EXPECT_EQ(decode(h, flat_slice.data(), int(flat_slice.size()), out.data(), nullptr), 1);
    EXPECT_EQ(out, std::vector<uint8_t>(384, 128));
    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(zuldec_flush(h, out.data()), 1); // the second picture
    EXPECT_EQ(out, std::vector<uint8_t>(384, 128));
    EXPECT_EQ(zuldec_flush(h, out.data()), -4); // nothing new
    // a frame after the flush shows the flushed picture again
    EXPECT_EQ(decode(h, flat_slice.data(), int(flat_slice.size()), out.data(), nullptr), 1);
    // a size change drops every picture
    const std::vector<uint8_t> resized = concat(sequence_header_bytes(32, 16), flat_slice);
    EXPECT_EQ(decode(h, resized.data(), int(resized.size()), out.data(), nullptr), -4);
    free_decoder(h);
}

TEST(CpuMask, DecodersKeepTheRoutinesTheyWereCreatedWith) {
    const unsigned before = zuldec_set_cpu_mask(0);
    zuldec::decoder *ref = zuldec::create_decoder_instance(zuldec::cpu_mask());
    EXPECT_EQ(zuldec_set_cpu_mask(ZULDEC_CPU_ALL), 0u);
    zuldec::decoder *all = zuldec::create_decoder_instance(zuldec::cpu_mask());
    EXPECT_EQ(ref->dsp.dequant_idct8x8, &zuldec::dequant_idct8x8_ref);
    EXPECT_EQ(ref->dsp.transform, zuldec::transform_form::full_width);
    const bool has_sse2 = (zuldec::detect_cpu_features() & zuldec::cpu_sse2) != 0;
    // with SSE2 the transform is one of the 16-bit forms
    if (has_sse2) {
        EXPECT_NE(all->dsp.dequant_idct8x8, &zuldec::dequant_idct8x8_ref);
        EXPECT_EQ(all->dsp.transform, zuldec::transform_form::lanes16);
    }
    zuldec_set_cpu_mask(0);
    EXPECT_EQ(ref->dsp.dequant_idct8x8, &zuldec::dequant_idct8x8_ref);
    // with SSE2 the transform is one of the 16-bit forms
    if (has_sse2) {
        EXPECT_NE(all->dsp.dequant_idct8x8, &zuldec::dequant_idct8x8_ref);
    }
    zuldec::free_decoder_instance(ref);
    zuldec::free_decoder_instance(all);
    zuldec_set_cpu_mask(before);
}

std::vector<uint8_t> read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Decoders created on several threads at once, decoding the same stream,
// all get complete tables and identical pictures.
TEST(CpuMask, DecodersOnManyThreadsAgree) {
    const std::string dir = std::string(ZULDEC_TEST_DATA) + "/conformance/inter-9001/";
    const std::vector<uint8_t> calls = read_file(dir + "calls.bin");
    std::vector<std::pair<size_t, size_t>> frames;
    {
        std::ifstream f(dir + "expected.txt");
        std::string word;
        size_t off, size;
        std::string rest;
        while (f >> word) {
            if (word == "call" && f >> off >> size) frames.push_back({off, size});
            std::getline(f, rest);
        }
    }
    ASSERT_FALSE(frames.empty());
    auto run = [&](std::string *digest) {
        zuldec_decoder *h = create_decoder();
        std::vector<uint8_t> out(4096 * 64);
        std::string all;
        for (auto [off, size] : frames) {
            int r = decode(h, calls.data() + off, int(size), out.data(), nullptr);
            all += std::to_string(r) + md5_hex(out.data(), out.size());
        }
        free_decoder(h);
        *digest = md5_hex(reinterpret_cast<const uint8_t *>(all.data()), all.size());
    };
    std::string single;
    run(&single);
    std::vector<std::string> digests(8);
    std::vector<std::thread> threads;
    for (auto &d : digests) threads.emplace_back(run, &d);
    for (auto &t : threads) t.join();
    for (const auto &d : digests) EXPECT_EQ(d, single);
}

} // namespace
