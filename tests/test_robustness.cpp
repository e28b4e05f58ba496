// Hostile input: random and damaged frames with random fragment lists must
// decode without touching memory outside the buffers (run under the
// sanitizers in CI) and with one of the documented results.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sequence_bytes.h"
#include "zuldec.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct frame_ref {
    size_t offset, size;
};

std::vector<frame_ref> frames_of(const fs::path &dir) {
    std::vector<frame_ref> frames;
    std::ifstream f(dir / "expected.txt");
    std::string word, rest;
    size_t off, size;
    while (f >> word) {
        if (word == "call" && f >> off >> size) frames.push_back({off, size});
        std::getline(f, rest);
    }
    return frames;
}

// ZULDEC_ROBUSTNESS_ROUNDS and ZULDEC_ROBUSTNESS_SEED make longer or other runs
unsigned env_or(const char *name, unsigned fallback) {
    const char *v = std::getenv(name);
    return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

bool documented(int r) { return r == 1 || r == -1 || r == -2 || r == -4; }

// Decodes one frame from a buffer of exactly its size, with a random
// fragment list over it.
int decode_exact(zuldec_decoder *h, const std::vector<uint8_t> &frame, std::vector<uint8_t> &out,
                 std::minstd_rand &rng) {
    std::vector<fragment> frags;
    uint32_t left = uint32_t(frame.size());
    int kind = int(rng() % 4);
    if (kind == 0) {
        return decode(h, frame.data(), int(frame.size()), out.data(), nullptr);
    }
    while (left > 0 || (kind == 3 && frags.size() < 3)) {
        fragment f{};
        f.lost = rng() % 5 == 0;
        f.length = uint32_t(1 + rng() % 200);
        if (!f.lost) {
            if (f.length > left) f.length = left;
            left -= f.length;
            if (f.length == 0) break;
        }
        frags.push_back(f);
        if (frags.size() > 64) break;
    }
    if (kind == 3 && !frags.empty()) frags.back().length += 1000; // claims more than arrived
    fragment_list fl{uint32_t(frags.size()), frags.data()};
    // the input holds exactly the present bytes; a heap copy lets the
    // sanitizer see any read past its end
    std::vector<uint8_t> copy(frame);
    return decode(h, copy.data(), int(copy.size()), out.data(), &fl);
}

TEST(Robustness, DamagedReferenceStreams) {
    std::minstd_rand rng(env_or("ZULDEC_ROBUSTNESS_SEED", 12345));
    const unsigned rounds = env_or("ZULDEC_ROBUSTNESS_ROUNDS", 3);
    std::vector<uint8_t> out(4096 * 4096 * 3 / 2 + 64);
    const fs::path root = fs::path(ZULDEC_TEST_DATA) / "conformance";
    std::vector<fs::path> dirs;
    for (const auto &e : fs::directory_iterator(root))
        if (e.is_directory()) dirs.push_back(e.path());
    std::sort(dirs.begin(), dirs.end());
    for (const fs::path &dir : dirs) {
        const std::vector<uint8_t> calls = read_file(dir / "calls.bin");
        const std::vector<frame_ref> frames = frames_of(dir);
        for (unsigned round = 0; round < rounds; ++round) {
            zuldec_decoder *h = create_decoder();
            ASSERT_NE(h, nullptr);
            for (const frame_ref &fr : frames) {
                std::vector<uint8_t> frame(calls.begin() + long(fr.offset),
                                           calls.begin() + long(fr.offset + fr.size));
                // flip bits, cut the tail, or both
                int flips = int(rng() % 8);
                for (int i = 0; i < flips && !frame.empty(); ++i)
                    frame[rng() % frame.size()] ^= uint8_t(1u << (rng() % 8));
                if (rng() % 4 == 0 && !frame.empty()) frame.resize(rng() % frame.size());
                // keep picture sizes small so the test stays quick
                if (frame.size() >= 8 && frame[0] == 0xFF && frame[3] == 0x08) frame[4] &= 0x03;
                int r = decode_exact(h, frame, out, rng);
                EXPECT_TRUE(documented(r)) << dir.filename() << " result " << r;
            }
            zuldec_flush(h, out.data());
            free_decoder(h);
        }
    }
}

TEST(Robustness, RandomBytesAfterASequenceHeader) {
    std::minstd_rand rng(env_or("ZULDEC_ROBUSTNESS_SEED", 777));
    std::vector<uint8_t> out(1024 * 1024 * 3 / 2);
    const unsigned streams = 40 * env_or("ZULDEC_ROBUSTNESS_ROUNDS", 1);
    for (unsigned stream = 0; stream < streams; ++stream) {
        zuldec_decoder *h = create_decoder();
        int w = 8 + int(rng() % 300), hgt = 8 + int(rng() % 200);
        for (int f = 0; f < 12; ++f) {
            std::vector<uint8_t> frame;
            if (f == 0 || rng() % 6 == 0) {
                uint8_t sh[4];
                for (auto &s : sh) s = uint8_t(rng() % 8);
                frame = zuldec::sequence_header_bytes(w, hgt, sh);
            }
            // slices with plausible headers and random contents
            int slices = 1 + int(rng() % 5);
            for (int s = 0; s < slices; ++s) {
                size_t len = 4 + rng() % 400;
                frame.insert(frame.end(), {0xFF, 0xFF, 0xFF, uint8_t(0x40 + rng() % 64),
                                           uint8_t(len >> 8), uint8_t(len)});
                for (size_t i = 2; i < len; ++i) {
                    uint8_t b = uint8_t(rng());
                    // mostly zeros or mostly ones stress the long codes
                    if (stream % 3 == 1) b &= uint8_t(rng());
                    if (stream % 3 == 2) b |= uint8_t(rng());
                    frame.push_back(b);
                }
            }
            int r = decode_exact(h, frame, out, rng);
            EXPECT_TRUE(documented(r)) << "result " << r;
        }
        zuldec_flush(h, out.data());
        free_decoder(h);
    }
}

} // namespace
