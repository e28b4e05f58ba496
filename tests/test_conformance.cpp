// Every reference stream, call by call: result and MD5 of what each call
// copied out, with the default routines and with the reference routines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "decode/decoder.h"
#include "md5.h"
#include "zuldec.h"

namespace {

namespace fs = std::filesystem;

// One line of expected.txt. offset and size pick the bytes of calls.bin to pass in; result and md5
// are indexed by the test's mode, 0 for the default routines and 1 for the reference ones.
struct call_line {
    bool flush = false;
    size_t offset = 0, size = 0;
    // Set by "-", which makes the test pass a null list pointer; "none" leaves it false and passes
    // a list with a count of zero.
    bool null_list = false;
    std::vector<fragment> fragments;
    int result[2] = {0, 0};
    std::string md5[2];
};

std::vector<uint8_t> read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<call_line> read_expected(const fs::path &p) {
    std::vector<call_line> lines;
    std::ifstream f(p);
    std::string text;
    while (std::getline(f, text)) {
        if (text.empty()) continue;
        std::istringstream in(text);
        std::string word, frags, bar, mode;
        call_line c;
        in >> word;
        if (word == "flush") {
            c.flush = true;
        } else {
            in >> c.offset >> c.size >> frags;
            if (frags == "-") {
                c.null_list = true;
            } else if (frags != "none") {
                std::istringstream fl(frags);
                std::string item;
                while (std::getline(fl, item, ',')) {
                    fragment fr{};
                    // A trailing '!' marks the fragment lost. stoul stops at it, so "120!" gives
                    // length 120 with lost set.
                    fr.lost = item.back() == '!';
                    fr.length = uint32_t(std::stoul(item));
                    c.fragments.push_back(fr);
                }
            }
        }
        // The columns are positional: the separator and the mode word are read only to step over
        // them, so the default pair must come first.
        for (int m = 0; m < 2; ++m) in >> bar >> mode >> c.result[m] >> c.md5[m];
        lines.push_back(c);
    }
    return lines;
}

std::vector<std::string> stream_names() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(fs::path(ZULDEC_TEST_DATA) / "conformance"))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    // Directory iteration has no specified order; sorting keeps the test order stable.
    std::sort(names.begin(), names.end());
    return names;
}

class Conformance : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

// Replays the lines in order on one decoder, because a call's outcome can depend on the calls
// before it.
TEST_P(Conformance, EveryCallMatches) {
    const auto [name, mode] = GetParam(); // mode 0: default routines, 1: reference
    const fs::path dir = fs::path(ZULDEC_TEST_DATA) / "conformance" / name;
    const std::vector<uint8_t> calls = read_file(dir / "calls.bin");
    const std::vector<call_line> lines = read_expected(dir / "expected.txt");
    ASSERT_FALSE(lines.empty());

    // The mask is changed only around create_decoder and put back before the assertion, so a
    // failed creation cannot leave it altered for later tests.
    unsigned old = zuldec_set_cpu_mask(mode == 0 ? ZULDEC_CPU_ALL : 0);
    zuldec_decoder *h = create_decoder();
    zuldec_set_cpu_mask(old);
    ASSERT_NE(h, nullptr);
    const auto *d = reinterpret_cast<const zuldec::decoder *>(h);
    std::vector<uint8_t> out(4096 * 4096 * 3 / 2);

    for (size_t i = 0; i < lines.size(); ++i) {
        const call_line &c = lines[i];
        // Taken before the call, so that a changed counter afterwards shows that this call copied
        // a picture out.
        const uint64_t copies = d->output_copies;
        int r;
        if (c.flush) {
            r = zuldec_flush(h, out.data());
        } else {
            ASSERT_LE(c.offset + c.size, calls.size());
            fragment_list fl{uint32_t(c.fragments.size()), c.fragments.data()};
            r = decode(h, calls.data() + c.offset, int(c.size), out.data(),
                       c.null_list ? nullptr : &fl);
        }
        std::string md5 = "-";
        // Without a new copy, out still holds an earlier picture, so md5 stays "-", the same mark
        // expected.txt must carry.
        if (d->output_copies != copies) {
            // The size is read after the call, which may have changed it. Chroma halves round
            // down: 5 x 5 gives 25 + 2 * 4 = 33 bytes.
            size_t bytes = size_t(d->width) * size_t(d->height) +
                           2 * size_t(d->width / 2) * size_t(d->height / 2);
            md5 = md5_hex(out.data(), bytes);
        }
        EXPECT_EQ(r, c.result[mode]) << name << " line " << i + 1;
        EXPECT_EQ(md5, c.md5[mode]) << name << " line " << i + 1;
        if (r != c.result[mode] || md5 != c.md5[mode]) break; // later lines follow from it
    }
    free_decoder(h);
}

// Test names may hold only letters, digits and underscores, so "a-b" in mode 0 becomes
// "a_b_16bit".
std::string param_name(const ::testing::TestParamInfo<std::tuple<std::string, int>> &info) {
    std::string n = std::get<0>(info.param);
    for (char &ch : n)
        if (ch == '-') ch = '_';
    return n + (std::get<1>(info.param) == 0 ? "_16bit" : "_ref");
}

// Each stream directory yields two tests, one per mode, so a new directory needs no change here.
INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         ::testing::Combine(::testing::ValuesIn(stream_names()),
                                            ::testing::Values(0, 1)),
                         param_name);

} // namespace
