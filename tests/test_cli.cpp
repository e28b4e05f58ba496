// The zuldec command-line tool, run as a program on real streams.  Its pictures are checked
// against the library decoding the same frames in this process.
#include "decode/decoder.h"
#include "zuldec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string tool = ZULDEC_BINARY_DIR "/zuldec";
const std::string encoder = ZULDEC_BINARY_DIR "/zulenc";
#define ZULDEC_SAMPLE ZULDEC_TEST_DATA "/../../samples/sample.zul"
const std::string data_dir = ZULDEC_TEST_DATA "/conformance";

std::string stream_path(const std::string &name) { return data_dir + "/" + name + "/calls.bin"; }

// A file that cannot be opened gives an empty vector and no error, because the iterator of a
// failed stream equals the end at once. Tests notice a missing output through the sizes they
// check.
std::vector<uint8_t> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read_text(const fs::path &path) {
    const std::vector<uint8_t> b = read_file(path);
    return {b.begin(), b.end()};
}

void write_file(const fs::path &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// MD5 (RFC 1321), written apart from the tool's own.
std::string md5_hex(const uint8_t *data, size_t size) {
    // k has one constant for each of the 64 steps. r below has four rotation counts for each round
    // of 16 steps, which repeat within the round: step 17 uses index 17 / 16 * 4 + 17 % 4 = 5, a
    // rotation by 9.
    static constexpr std::array<uint32_t, 64> k = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static constexpr std::array<int, 16> r = {7, 12, 17, 22, 5, 9,  14, 20,
                                              4, 11, 16, 23, 6, 10, 15, 21};
    // Works on a padded copy: a 0x80 byte, zeros up to 56 modulo 64, then the length in 8 bytes,
    // so the total is a multiple of 64. A message of 56 bytes has no room left for the length in
    // its block and grows to 128 bytes.
    std::vector<uint8_t> m(data, data + size);
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    // The length is that of the message in bits, taken from size because m has already grown. It
    // is stored low byte first.
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(m[off + 4 * i]) |
                   static_cast<uint32_t>(m[off + 4 * i + 1]) << 8 |
                   static_cast<uint32_t>(m[off + 4 * i + 2]) << 16 |
                   static_cast<uint32_t>(m[off + 4 * i + 3]) << 24;
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            // Each round of 16 steps has its own mixing function and its own order of message
            // words. The second starts at word (5 * 16 + 1) % 16 = 1, the third at (3 * 32 + 5) %
            // 16 = 5, the last at 0.
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t t = d;
            d = c;
            c = b;
            const uint32_t x = a + f + k[static_cast<size_t>(i)] + w[g];
            const int s = r[static_cast<size_t>(i / 16 * 4 + i % 4)];
            // Rotates x left. The counts in r lie between 4 and 23, so neither shift reaches 32,
            // which would be undefined for a 32-bit value.
            b = b + ((x << s) | (x >> (32 - s)));
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::string hex;
    char buf[3];
    for (uint32_t v : h)
        for (int i = 0; i < 4; ++i) {
            // Digest bytes are printed low byte first. The two-digit format keeps leading zeros,
            // and buf holds two digits and the terminator.
            std::snprintf(buf, sizeof buf, "%02x", (v >> (8 * i)) & 0xFF);
            hex += buf;
        }
    return hex;
}

struct picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes; // as decode() lays it out
    int concealed = 0;          // slices the decoder concealed in it
    int64_t frame = -1;         // the frame whose call copied it (-1: the last flush)
};

// The chroma planes round down: 17x33 takes 17 * 33 = 561 bytes of luma and 2 * 8 * 16 = 256 of
// chroma, 817 in all. y4m_planes rounds up instead, so the two sizes differ for odd pictures.
size_t picture_bytes(int w, int h) {
    return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
}

struct frame_cut {
    size_t offset;
    size_t length;
};

// Where get_frame_length puts the frames of a stored stream, leading bytes skipped.
std::vector<frame_cut> cut_frames(const std::vector<uint8_t> &s) {
    std::vector<frame_cut> frames;
    size_t pos = 0;
    // Four bytes or fewer cannot hold a frame. The subtraction does not wrap, since pos advances
    // by lengths that stay within what was left.
    while (s.size() - pos > 4) {
        const int len = static_cast<int>(s.size() - pos);
        // Set to 0 in every pass because the scanner adds to it.
        int lead = 0;
        const int n = get_frame_length(s.data() + pos, len, &lead);
        // Without a start code the count comes to len - 4, for example 16 of 20 bytes, and 16 + 5
        // is more than 20. A code that was found has at least one byte behind it, so lead is
        // smaller.
        if (lead + 5 > len) break; // no start code left
        // n includes the leading bytes. The frame stored here leaves them out, while pos moves on
        // by the full n.
        frames.push_back({pos + static_cast<size_t>(lead), static_cast<size_t>(n - lead)});
        pos += static_cast<size_t>(n);
    }
    return frames;
}

// Every picture of the stream in display order that the library copies out (a result of 1
// without a copy gives none), as both the decode() path and the threaded path of the tool
// write them, with the concealed slices the library reports for each.
std::vector<picture> library_decode(const std::string &path, unsigned cpu_mask) {
    const std::vector<uint8_t> stream = read_file(path);
    zuldec_set_cpu_mask(cpu_mask);
    zuldec_decoder *dec = create_decoder();
    zuldec_set_cpu_mask(ZULDEC_CPU_ALL);
    std::vector<picture> pictures;
    std::vector<uint8_t> out(size_t{4096} * 4096 * 3 / 2);
    const auto add = [&](const zuldec_frame_info &info, int64_t frame) {
        const auto n = static_cast<std::ptrdiff_t>(info.picture_bytes);
        pictures.push_back(
            {info.width, info.height, {out.begin(), out.begin() + n}, info.concealed, frame});
    };
    int w = 0, h = 0;
    int64_t index = 0;
    for (const frame_cut &c : cut_frames(stream)) {
        const size_t size = c.length;
        std::vector<uint8_t> f(stream.begin() + static_cast<std::ptrdiff_t>(c.offset),
                               stream.begin() + static_cast<std::ptrdiff_t>(c.offset + size));
        f.resize(size + 16, 0); // get_frame_params reads 14 bytes
        int nw = 0, nh = 0;
        const bool has_size = get_frame_params(f.data(), &nw, &nh) == 1;
        zuldec_frame_info info{};
        // A new size drops the decoder's pictures: the one still due is flushed out first, so
        // that every picture of the stream is there.
        if (has_size && w > 0 && (nw != w || nh != h) &&
            zuldec_flush_into(dec, out.data(), out.size(), &info) == ZULDEC_OK && info.copied)
            add(info, index);
        const fragment whole{static_cast<uint32_t>(size), 0};
        const fragment_list list{1, &whole};
        const int r = zuldec_decode_into(dec, f.data(), static_cast<int>(size), &list, out.data(),
                                         out.size(), &info);
        if (r == ZULDEC_NO_MEMORY) {
            w = h = 0; // the decoder is as a new one: nothing to flush at the next size
        } else if (has_size) {
            w = nw;
            h = nh;
        }
        if (r == ZULDEC_OK && info.copied) add(info, index);
        ++index;
    }
    zuldec_frame_info info{};
    if (zuldec_flush_into(dec, out.data(), out.size(), &info) == ZULDEC_OK && info.copied)
        add(info, -1);
    free_decoder(dec);
    return pictures;
}

// The picture as a 4:2:0 Y4M frame holds it: chroma planes of ((w + 1) / 2) x ((h + 1) / 2),
// the last column and row repeated for odd sizes.
std::vector<uint8_t> y4m_planes(const picture &p) {
    // For 17x33, cw and ch are 8 and 16 as the library stores them, while pw and ph are 9 and 17
    // as Y4M needs them.
    const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
    const size_t cw = w / 2, ch = h / 2, pw = (w + 1) / 2, ph = (h + 1) / 2;
    std::vector<uint8_t> out(p.bytes.begin(), p.bytes.begin() + static_cast<std::ptrdiff_t>(w * h));
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t *src = p.bytes.data() + w * h + static_cast<size_t>(plane) * cw * ch;
        // Clamping to the last stored column and row fills the extra ones: with cw = 8, x = 8
        // takes the sample at 7. This needs cw and ch of at least 1, so pictures of 2x2 or larger.
        for (size_t y = 0; y < ph; ++y)
            for (size_t x = 0; x < pw; ++x)
                out.push_back(src[std::min(y, ch - 1) * cw + std::min(x, cw - 1)]);
    }
    return out;
}

struct y4m_file {
    std::string header;
    std::vector<std::vector<uint8_t>> frames;
};

// Parses a Y4M file with 4:2:0 frames of the header's size; fails the test on a bad layout.
y4m_file parse_y4m(const std::vector<uint8_t> &b) {
    y4m_file y;
    // If there is no newline the check fails but parsing goes on: pos then lies past the end, the
    // loop does not run and no frames are returned.
    const auto nl = std::find(b.begin(), b.end(), uint8_t{'\n'});
    EXPECT_NE(nl, b.end());
    y.header.assign(b.begin(), nl);
    int w = 0, h = 0;
    EXPECT_EQ(std::sscanf(y.header.c_str(), "YUV4MPEG2 W%d H%d", &w, &h), 2) << y.header;
    const size_t frame =
        static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
    size_t pos = static_cast<size_t>(nl - b.begin()) + 1;
    while (pos < b.size()) {
        // The size is compared first, so memcmp and the copy stay inside b. Only the bare 6-byte
        // "FRAME\n" is accepted, and a frame cut short at the end counts as a bad layout.
        if (b.size() - pos < 6 + frame || std::memcmp(b.data() + pos, "FRAME\n", 6) != 0) {
            ADD_FAILURE() << "bad Y4M frame at byte " << pos;
            break;
        }
        y.frames.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(pos + 6),
                              b.begin() + static_cast<std::ptrdiff_t>(pos + 6 + frame));
        pos += 6 + frame;
    }
    return y;
}

struct run_result {
    int code = -1;
    std::string out;
    std::string err;
};

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping leaves SetUp before dir_ is set. TearDown still runs, which is why it tests for
        // an empty path before removing anything.
        if (!fs::exists(tool)) GTEST_SKIP() << "no " << tool << " (built with ZULDEC_TOOLS=OFF?)";
        // The process id and the test name together keep tests that run at the same time out of
        // each other's folders.
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("zuldec_cli_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failure there and does not throw out of
        // TearDown.
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Runs the tool in the test's folder: args is a shell word list, stdin_path optional.
    run_result run(const std::string &args, const std::string &stdin_path = "/dev/null") {
        // args goes into the command as it is, so callers have to put quotes around paths
        // themselves.
        return run_command("'" + tool + "' " + args, stdin_path);
    }
    // Runs a shell command in the test's folder.
    run_result run_command(const std::string &command,
                           const std::string &stdin_path = "/dev/null") {
        // The redirections belong to the command after cd, so the output files land in dir_ and a
        // relative stdin path is looked up there. They attach to the end of the command and are
        // overwritten by each run, so results have to be read before the next one.
        const std::string cmd = "cd '" + dir_.string() + "' && " + command +
                                " > stdout.txt 2> stderr.txt < '" + stdin_path + "'";
        const int status = std::system(cmd.c_str());
        run_result r;
        // A shell that did not exit normally, or could not be started, gives -1, which no test
        // expects as an exit code.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_text(dir_ / "stdout.txt");
        r.err = read_text(dir_ / "stderr.txt");
        return r;
    }

    fs::path dir_;
};

// "INDEX WxH MD5" lines and the closing "all COUNT MD5" for these pictures.
std::string md5_listing(const std::vector<picture> &pics, size_t first) {
    std::ostringstream s;
    std::vector<uint8_t> all;
    for (size_t i = first; i < pics.size(); ++i) {
        const picture &p = pics[i];
        s << i << " " << p.width << "x" << p.height << " "
          << md5_hex(p.bytes.data(), p.bytes.size());
        if (p.concealed > 0) s << " concealed=" << p.concealed;
        s << "\n";
        all.insert(all.end(), p.bytes.begin(), p.bytes.end());
    }
    s << "all " << pics.size() - first << " " << md5_hex(all.data(), all.size()) << "\n";
    return s.str();
}

// Tests the test's own MD5 before its digests are used to judge the tool. The inputs are the empty
// message and one of 43 bytes, which both fit in a single padded block.
TEST(CliMd5, MatchesKnownDigests) {
    EXPECT_EQ(md5_hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(md5_hex(reinterpret_cast<const uint8_t *>(fox.data()), fox.size()),
              "9e107d9d372bb6826bd81d3542a419d6");
}

// One size with bidirectional pictures; a change to an odd size (17x33); three sizes.
const char *const streams[] = {"full-9007", "hostile-valid-9005", "intra-9007"};

TEST_F(Cli, Md5LinesMatchTheLibraryForBothPrimitiveSets) {
    for (const char *name : streams) {
        SCOPED_TRACE(name);
        const run_result r = run("decode '" + stream_path(name) + "' --md5 -q --threads 1");
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, md5_listing(library_decode(stream_path(name), ZULDEC_CPU_ALL), 0));
        EXPECT_EQ(r.err, "");
    }
    // The tool's ref set is compared with a library decoder made under mask 0, so both sides run
    // without the other routines.
    const run_result ref =
        run("decode '" + stream_path("full-9007") + "' --md5 -q --cpu ref --threads 1");
    ASSERT_EQ(ref.code, 0) << ref.err;
    EXPECT_EQ(ref.out, md5_listing(library_decode(stream_path("full-9007"), 0), 0));
}

TEST_F(Cli, YuvAndY4mHoldTheLibraryPicturesOneFilePerSize) {
    for (const char *name : streams) {
        SCOPED_TRACE(name);
        const std::vector<picture> pics = library_decode(stream_path(name), ZULDEC_CPU_ALL);
        ASSERT_FALSE(pics.empty());
        const run_result yr =
            run("decode '" + stream_path(name) + "' -o o.yuv --split -q --threads 1");
        ASSERT_EQ(yr.code, 0) << yr.err;
        const run_result r = run("decode '" + stream_path(name) +
                                 "' -o o.y4m --split --fps 30000/1001 -q --threads 1");
        ASSERT_EQ(r.code, 0) << r.err;
        // Runs of one size, in order: file N holds the N-th run.
        size_t i = 0;
        for (int seg = 0; i < pics.size(); ++seg) {
            const std::string size =
                std::to_string(pics[i].width) + "x" + std::to_string(pics[i].height);
            const std::string stem = "o-" + std::to_string(seg) + "-" + size;
            const std::vector<uint8_t> yuv = read_file(dir_ / (stem + ".yuv"));
            const y4m_file y4m = parse_y4m(read_file(dir_ / (stem + ".y4m")));
            EXPECT_EQ(y4m.header, "YUV4MPEG2 W" + std::to_string(pics[i].width) + " H" +
                                      std::to_string(pics[i].height) +
                                      " F30000:1001 Ip A1:1 C420jpeg");
            size_t pos = 0;
            size_t k = 0;
            // i and k advance together, so pics[i - k] stays the first picture of the run while k
            // counts the frames in its file. The loop ends at the first picture of another size,
            // and the outer loop carries on there with the next file number.
            for (; i < pics.size() && pics[i].width == pics[i - k].width &&
                   pics[i].height == pics[i - k].height;
                 ++i, ++k) {
                const std::vector<uint8_t> &p = pics[i].bytes;
                ASSERT_LE(pos + p.size(), yuv.size());
                EXPECT_TRUE(std::equal(p.begin(), p.end(), yuv.begin() + static_cast<long>(pos)))
                    << "picture " << i;
                pos += p.size();
                ASSERT_LT(k, y4m.frames.size());
                EXPECT_EQ(y4m.frames[k], y4m_planes(pics[i])) << "picture " << i;
            }
            // All of the file has to be used up: a picture too many would pass the comparisons
            // above and show only here.
            EXPECT_EQ(pos, yuv.size()) << stem;
            EXPECT_EQ(k, y4m.frames.size()) << stem;
        }
    }
}

TEST_F(Cli, Y4mOnStdoutEqualsTheFileAndReadsFromStdin) {
    const std::string in = stream_path("full-9007");
    // Bytes in front of the first frame are skipped.
    std::vector<uint8_t> junk = {1, 2, 3, 0xFF, 0xFF, 9};
    const std::vector<uint8_t> s = read_file(in);
    junk.insert(junk.end(), s.begin(), s.end());
    write_file(dir_ / "junk.bin", junk);
    ASSERT_EQ(run("decode '" + in + "' -o file.y4m -q").code, 0);
    // The first "-" reads the stream from standard input, the second writes the Y4M to standard
    // output. The whole captured text is compared, so a message mixed into the stream would fail
    // the test.
    const run_result r = run("decode - -o - -q", (dir_ / "junk.bin").string());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, read_text(dir_ / "file.y4m"));
    EXPECT_EQ(parse_y4m(read_file(dir_ / "file.y4m")).frames.size(), 12u);
}

TEST_F(Cli, PngPerPictureWithThePictureSize) {
    const std::vector<picture> pics = library_decode(stream_path("inter-9003"), ZULDEC_CPU_ALL);
    const run_result r = run("decode '" + stream_path("inter-9003") + "' --png pngs -q");
    ASSERT_EQ(r.code, 0) << r.err;
    size_t files = 0;
    // Counting every entry in the folder also catches files beyond the expected names, which the
    // loop below would not open.
    for (const auto &e : fs::directory_iterator(dir_ / "pngs")) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, pics.size());
    for (size_t i = 0; i < pics.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.png", i);
        const std::vector<uint8_t> png = read_file(dir_ / "pngs" / name);
        // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of name, 13
        // of data and 4 of checksum. The reads below, up to index 25, rely on it.
        ASSERT_GE(png.size(), 33u) << name;
        EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), 0);
        const auto be32 = [&](size_t at) {
            return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
        };
        EXPECT_EQ(be32(16), pics[i].width);
        EXPECT_EQ(be32(20), pics[i].height);
        EXPECT_EQ(png[24], 8); // bit depth
        EXPECT_EQ(png[25], 2); // RGB
    }
}

TEST_F(Cli, SkipAndFramesSelectPicturesAndStopEarly) {
    const std::vector<picture> pics = library_decode(stream_path("full-9007"), ZULDEC_CPU_ALL);
    const run_result r =
        run("decode '" + stream_path("full-9007") + "' --skip 2 --frames 3 --md5 -q");
    ASSERT_EQ(r.code, 0) << r.err;
    // Two skipped and three wanted end at picture 5. Together with first = 2 this leaves pictures
    // 2, 3 and 4 under their own numbers, and a closing line that counts three.
    const std::vector<picture> chosen(pics.begin(), pics.begin() + 5);
    EXPECT_EQ(r.out, md5_listing(chosen, 2));
}

TEST_F(Cli, SizeChangeEndsY4mWithAnErrorAndKeepsWholePictures) {
    const run_result r = run("decode '" + stream_path("intra-9007") + "' -o cut.y4m");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("--split"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("incomplete"), std::string::npos) << r.err;
    const y4m_file y = parse_y4m(read_file(dir_ / "cut.y4m"));
    // Every 32x48 picture before the first change, the last one (due when the new size came)
    // included.
    const std::vector<picture> pics = library_decode(stream_path("intra-9007"), ZULDEC_CPU_ALL);
    size_t first_size = 0;
    // Counts the pictures at the start that have the first size. The fourth is still held in the
    // decoder when the new size comes, so a tool that stopped without flushing would write only
    // three.
    while (first_size < pics.size() && pics[first_size].width == 32 &&
           pics[first_size].height == 48)
        ++first_size;
    EXPECT_EQ(first_size, 4u);
    ASSERT_EQ(y.frames.size(), first_size);
    for (size_t i = 0; i < first_size; ++i) EXPECT_EQ(y.frames[i], y4m_planes(pics[i])) << i;
}

// Pictures before a size change come out with and without --split: the count the summary gives
// equals the pictures written, and each size's run ends with its last picture.
TEST_F(Cli, LastPictureBeforeASizeChangeIsWritten) {
    for (const char *name : {"hostile-valid-9005", "intra-9007"}) {
        SCOPED_TRACE(name);
        // the decode() path and the threaded one
        for (const bool sync : {true, false}) {
            const std::vector<picture> pics = library_decode(stream_path(name), ZULDEC_CPU_ALL);
            const std::string threads = sync ? " --threads 1" : "";
            // Run without -q, because the summary on stderr is what gives the two counts.
            const run_result r =
                run("decode '" + stream_path(name) + "' -o o.yuv --split" + threads);
            ASSERT_EQ(r.code, 0) << r.err;
            const std::string count = std::to_string(pics.size());
            EXPECT_NE(r.err.find(count + " pictures decoded, " + count + " written"),
                      std::string::npos)
                << r.err;
            // The frames themselves: one decode call per frame, so the pictures the calls and
            // the flushes copied add up to every frame whose picture was decoded.
            const run_result md5 = run("decode '" + stream_path(name) + "' --md5 -q" + threads);
            EXPECT_EQ(md5.out, md5_listing(pics, 0));
        }
    }
}

// A refused sequence header (a size above 4096) leaves the tool as it leaves the decoder: without
// a size, the frames up to the next accepted header dropped and counted apart; the picture still
// due before the refused header comes out, and decoding goes on at the next header.
TEST_F(Cli, RefusedSizeForgetsTheSizeAndGoesOnAtTheNextHeader) {
    const std::vector<uint8_t> sample = read_file(ZULDEC_SAMPLE);
    std::vector<uint8_t> stream = sample;
    stream.insert(stream.end(), sample.begin(), sample.end());
    // The copy starts with a sequence header, whose width follows the 4 bytes of the start code,
    // high byte first: 0x1001 is 4097. The height is left at 144.
    stream[sample.size() + 4] = 0x10; // 4097 wide
    stream[sample.size() + 5] = 0x01;
    stream.insert(stream.end(), sample.begin(), sample.end());
    write_file(dir_ / "refused.zul", stream);
    const std::vector<picture> pics =
        library_decode((dir_ / "refused.zul").string(), ZULDEC_CPU_ALL);
    // Of 90 frames the middle 30 are lost: one is refused with its header and the 29 behind it
    // have no size to go by. That leaves 30 pictures on each side.
    ASSERT_EQ(pics.size(), 60u);
    for (const std::string threads : {" --threads 1", ""}) {
        SCOPED_TRACE(threads);
        const run_result r = run("decode refused.zul --md5" + threads);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, md5_listing(pics, 0));
        EXPECT_NE(r.err.find("frame 30 at offset " + std::to_string(sample.size()) +
                             " dropped: the decoder refused its picture size 4097x144"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("refused their picture size (above 4096) or had no memory: 1\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("frames dropped after a refused sequence header, before one the "
                             "decoder took: 29\n"),
                  std::string::npos)
            << r.err;
        // The lost frames must show up under the two counts above only, not also as rejected or as
        // coming before the first header.
        EXPECT_EQ(r.err.find("rejected"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("before any sequence header"), std::string::npos) << r.err;
    }
}

// A stream cut inside its last frame, and one with a slice running past its frame: decoded as
// far as they go with a warning; --strict makes them errors.
TEST_F(Cli, SlicesRunningPastTheirFrameWarnOrFailWithStrict) {
    const std::vector<uint8_t> sample = read_file(ZULDEC_SAMPLE);
    const std::vector<frame_cut> frames = cut_frames(sample);
    ASSERT_GT(frames.size(), 4u);
    // Cut short: the last frame loses its last 40 bytes.
    std::vector<uint8_t> cut(sample.begin(), sample.end() - 40);
    write_file(dir_ / "cut.zul", cut);
    // A hole: 30 bytes taken out of the middle of frame 3.
    std::vector<uint8_t> holed = sample;
    // Taking bytes out of the middle keeps the start of the frame and its slice lengths, so a
    // slice now claims more bytes than the frame has left. Later frames only move forward.
    const auto hole =
        holed.begin() + static_cast<std::ptrdiff_t>(frames[3].offset + frames[3].length / 2);
    holed.erase(hole, hole + 30);
    write_file(dir_ / "holed.zul", holed);

    // The undamaged sample passes even with --strict and gives no warning, so what the cases below
    // report comes from the damage.
    const run_result whole = run("decode '" + std::string(ZULDEC_SAMPLE) + "' --md5 --strict");
    EXPECT_EQ(whole.code, 0) << whole.err;
    EXPECT_EQ(whole.err.find("warning"), std::string::npos) << whole.err;

    struct damaged_case {
        const char *file;
        const char *summary;
    };
    for (const damaged_case &c : {damaged_case{"cut.zul", "the stream ends inside its last frame"},
                                  damaged_case{"holed.zul", "1 frame with slices running past"}}) {
        SCOPED_TRACE(c.file);
        const run_result r = run(std::string("decode ") + c.file + " --md5");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("all 30 "), std::string::npos) << r.out; // every picture decoded
        const run_result strict = run(std::string("decode ") + c.file + " --md5 --strict");
        EXPECT_EQ(strict.code, 1) << strict.err;
        EXPECT_NE(strict.err.find("runs past the frame"), std::string::npos) << strict.err;
    }
}

TEST_F(Cli, InfoListsFramesAndSizeChanges) {
    const run_result j = run("info '" + stream_path("intra-9007") + "' --json");
    ASSERT_EQ(j.code, 0) << j.err;
    // With exceptions turned off, bad JSON gives a discarded value, so the next check can fail
    // with the tool's output in the message.
    const nlohmann::json doc = nlohmann::json::parse(j.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << j.out;
    ASSERT_EQ(doc["frames"].size(), 12u);
    const nlohmann::json &f0 = doc["frames"][0];
    EXPECT_EQ(f0["offset"], 0);
    EXPECT_EQ(f0["length"], 210);
    EXPECT_EQ(f0["type"], "intra");
    EXPECT_EQ(f0["sequence_header"]["width"], 32);
    EXPECT_EQ(f0["sequence_header"]["height"], 48);
    EXPECT_EQ(f0["sequence_header"]["slice_heights"]["key_predicted"], 4);
    ASSERT_EQ(f0["slices"].size(), 3u);
    EXPECT_EQ(f0["slices"][1]["start_row"], 2);
    EXPECT_EQ(f0["slices"][1]["length"], 135);
    // Only a frame that carries a sequence header has one listed; the others hold null and not a
    // copy of the size in force.
    EXPECT_TRUE(doc["frames"][1]["sequence_header"].is_null());
    EXPECT_EQ(doc["frames"][4]["offset"], 871);
    const nlohmann::json &t = doc["totals"];
    EXPECT_EQ(t["types"]["intra"], 12);
    // The stream has three sizes and so two changes. The first size, at frame 0, is not counted as
    // a change.
    ASSERT_EQ(t["size_changes"].size(), 2u);
    EXPECT_EQ(t["size_changes"][0]["frame"], 4);
    EXPECT_EQ(t["size_changes"][0]["to"]["width"], 24);
    EXPECT_EQ(t["size_changes"][1]["frame"], 8);
    EXPECT_EQ(t["size_changes"][1]["to"]["height"], 64);
    // The longest frame has 338 bytes; the total is given in bits.
    EXPECT_EQ(t["bits_per_frame"]["max"], 338 * 8);

    const run_result text = run("info '" + stream_path("full-9007") + "'");
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("bidirectional"), std::string::npos);
    EXPECT_NE(text.out.find("200x120 I2 K30 P30 B6"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("0 size changes"), std::string::npos) << text.out;
}

TEST_F(Cli, FramesAreCutLikeGetFrameLengthAcrossReadChunks) {
    // Over a MiB of bytes without a start code in front, then more than a MiB of frames: the
    // tool reads in chunks and must cut exactly where the scanner cuts the whole buffer.
    std::vector<uint8_t> s(1100000, 0xFF);
    // Ends the run of 0xFF without completing a start code, so the frame begins behind 1100000 + 1
    // leading bytes. Until then every position in the run looks like the start of a prefix, also
    // where one chunk meets the next.
    s.push_back(0x11);
    const std::vector<uint8_t> one = read_file(stream_path("intra-9010"));
    for (int i = 0; i < 120; ++i) s.insert(s.end(), one.begin(), one.end());
    // Leaves the stream ending in a prefix with no fourth byte, which a reader working in chunks
    // has to treat just as the scan of the whole buffer does.
    s.insert(s.end(), {0xFF, 0xFF, 0xFF});
    write_file(dir_ / "long.bin", s);
    const run_result r = run("info long.bin --json");
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded());
    const std::vector<frame_cut> cuts = cut_frames(s);
    ASSERT_EQ(doc["frames"].size(), cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        ASSERT_EQ(doc["frames"][i]["offset"], cuts[i].offset) << i;
        ASSERT_EQ(doc["frames"][i]["length"], cuts[i].length) << i;
    }
    EXPECT_EQ(doc["frames"][0]["leading_bytes"], 1100001);
    EXPECT_EQ(doc["bytes"], s.size());
}

TEST_F(Cli, LossIsReproducibleAndReported) {
    // The same seed has to drop the same fragments, and another seed different ones. With a loss
    // of 0 the output must equal that of the plain library decode, which shows that cutting frames
    // into fragments changes nothing by itself.
    const std::string base = "decode '" + stream_path("full-9007") + "' --md5 --fragment 64 ";
    const run_result a = run(base + "--loss 0.3 --seed 5");
    const run_result b = run(base + "--loss 0.3 --seed 5");
    const run_result c = run(base + "--loss 0.3 --seed 6");
    const run_result none = run(base + "--loss 0");
    ASSERT_EQ(a.code, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
    EXPECT_EQ(none.out, md5_listing(library_decode(stream_path("full-9007"), ZULDEC_CPU_ALL), 0));
    EXPECT_NE(a.err.find("fragments dropped"), std::string::npos) << a.err;
    EXPECT_NE(a.err.find("slices lost"), std::string::npos) << a.err;
}

TEST_F(Cli, Md5LinesAreTheSameAtEveryThreadCount) {
    // hostile-valid-9005 has frames where decode returns 1 without copying: no picture for
    // them on either path
    for (const char *name : streams) {
        SCOPED_TRACE(name);
        // One listing from the library serves for all thread counts, so each run is compared with
        // the same reference and not just with the run before.
        const std::string want = md5_listing(library_decode(stream_path(name), ZULDEC_CPU_ALL), 0);
        for (const char *threads : {"1", "2", "3", "16", "0"}) {
            const run_result r =
                run("decode '" + stream_path(name) + "' --md5 --threads " + threads);
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, want) << "--threads " << threads;
            if (std::string(threads) == "1") {
                EXPECT_NE(r.err.find("1 thread (decode()"), std::string::npos) << r.err;
            }
            if (std::string(threads) == "16") {
                EXPECT_NE(r.err.find("16 decoding threads"), std::string::npos) << r.err;
            }
        }
    }
    // lost fragments too
    const std::string lossy =
        "decode '" + stream_path("full-9007") + "' --md5 --fragment 64 --loss 0.2 ";
    // Neither run is given a seed, so equal output needs the same fragments to be dropped by
    // default, whatever the number of threads.
    const run_result one = run(lossy + "--threads 1");
    const run_result many = run(lossy + "--threads 8");
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, many.out);
}

TEST_F(Cli, BenchTimesThreadCounts) {
    const run_result r = run("bench '" + stream_path("full-9007") + "' --repeat 1 --threads 1,3");
    ASSERT_EQ(r.code, 0) << r.err;
    // Timings differ from run to run, so only the row labels are checked. The newline in front
    // ties a label to the start of a line, and the space behind keeps "threads 1" from matching a
    // longer number.
    EXPECT_NE(r.out.find("\ndecode+copy "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nthreads 1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nthreads 3 "), std::string::npos) << r.out;
}

TEST_F(Cli, BenchReportsEverySet) {
    const run_result r = run("bench '" + stream_path("intra-9007") + "' --repeat 1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\nref "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the default mask picks "), std::string::npos) << r.out;
    // levels without routines of their own have no row
    EXPECT_EQ(r.out.find("\nmmx"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("megapixels/s"), std::string::npos);
}

// Both tools tell the project version, the decoder the library's beside its own.
TEST_F(Cli, HelpAndVersion) {
    const run_result v = run("--version");
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out, std::string("zuldec ") + ZULDEC_PROJECT_VERSION + " (library version " +
                         zuldec_version_string() + ")\n");
    EXPECT_STREQ(zuldec_version_string(), ZULDEC_PROJECT_VERSION);
    const run_result e = run_command("'" + encoder + "' --version");
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(e.out, std::string("zulenc ") + ZULDEC_PROJECT_VERSION + "\n");
    const run_result h = run("decode --help");
    EXPECT_EQ(h.code, 0);
    EXPECT_NE(h.out.find("--loss"), std::string::npos);
    EXPECT_NE(h.out.find("--format"), std::string::npos);
}

TEST_F(Cli, UserErrorsHaveMessagesAndExitCodes) {
    write_file(dir_ / "empty.bin", {});
    write_file(dir_ / "noframe.bin", std::vector<uint8_t>(100, 0x11));
    fs::create_directories(dir_ / "folder");
    const std::string good = "'" + stream_path("full-9007") + "'";
    struct error_case {
        std::string args;
        int code;
        const char *message;
    };
    const error_case cases[] = {
        {"decode missing.bin --md5", 3, "No such file"},
        {"decode empty.bin --md5", 3, "is empty"},
        {"info noframe.bin", 3, "holds no frame"},
        {"decode folder -o x.y4m", 3, "directory"},
        {"decode " + good + " -o no/such/dir/x.y4m", 4, "cannot create"},
        {"decode " + good + " -o folder.y4m --png " + good, 4, "not a directory"},
        {"decode " + good + " -o out.avi", 2, "*.y4m"},
        {"decode " + good + " --bogus", 2, "--bogus"},
        {"play " + good, 2, "unknown command 'play'"},
        {"decode", 2, "IN is required"},
        {"decode " + good + " --cpu fastest", 2, "--cpu"},
        {"decode " + good + " --loss 1.5", 2, "--loss"},
        {"decode " + good + " -o - --md5", 2, "standard output"},
        {"decode " + good + " --split --md5", 2, "--split"},
        {"decode " + good + " -o /dev/stdout", 2, "--format y4m|yuv|md5|png"},
        {"decode " + good + " -o x.bin --format avi", 2, "--format: 'avi'"},
        {"decode " + good + " --format yuv", 2, "give -o PATH"},
        {"decode " + good + " -o - --format png", 2, "-o DIR"},
        {"decode " + good + " -o - --format md5 --md5", 2, "standard output"},
    };
    for (const error_case &c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        if (c.code == 2) { // every argument error ends with where the options are told
            const std::string hint = "Run 'zuldec --help' or 'zuldec COMMAND --help' for the "
                                     "options.\n";
            EXPECT_TRUE(r.err.size() >= hint.size() &&
                        r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0)
                << r.err;
        }
    }
    // Nothing half-made is left: the failed runs above created no output files.
    EXPECT_FALSE(fs::exists(dir_ / "x.y4m"));
    EXPECT_FALSE(fs::exists(dir_ / "folder.y4m"));
}

// Runs of the tool whose writes fail: into a device through a symlink, and past a file-size
// limit (the shell ignores the limit's signal, so writes fail with EFBIG) into a file the tool
// creates and into one that was there before.  Only the file the tool created is deleted.
TEST_F(Cli, FailedWriteRemovesOnlyTheFileTheToolCreated) {
    const std::string stream = "'" + stream_path("full-9007") + "'";
    if (fs::exists("/dev/full")) {
        // Writes to this device fail as if the disk were full. The link gives it a name ending in
        // .y4m, which the tool needs to choose a format. Neither the link nor the device was made
        // by the tool, so both have to survive.
        fs::create_symlink("/dev/full", dir_ / "full.y4m");
        const run_result r = run("decode " + stream + " -o full.y4m");
        EXPECT_EQ(r.code, 4);
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir_ / "full.y4m"));
        EXPECT_TRUE(fs::exists("/dev/full"));
    }
    // The word added behind this string becomes $0 of the inner shell and so the output name; the
    // backslash keeps the outer shell from expanding it first. The ignored signal and the limit
    // both carry over through exec. Without the trap, the signal would end the tool before it
    // could report the failed write.
    const std::string limited =
        "sh -c \"trap '' XFSZ; ulimit -f 8; exec '" + tool + "' decode " + stream + " -o \\$0\"";
    {
        const run_result r = run_command(limited + " new.yuv");
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_NE(r.err.find("removed the incomplete output 'new.yuv'"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "new.yuv"));
    }
    {
        // The file is there before the run, so after the same failed write the tool may say that
        // it stays but must not delete it. Only its presence is checked, not its contents.
        write_file(dir_ / "old.yuv", std::vector<uint8_t>(100, 7));
        const run_result r = run_command(limited + " old.yuv");
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("left in place"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(dir_ / "old.yuv"));
    }
}

// The sample with the second of the two slices of frame 4 (predicted, shown as picture 6) taken
// out: no slice runs past its frame, the decoder conceals the missing one.
std::vector<uint8_t> sample_without_a_slice() {
    const std::vector<uint8_t> sample = read_file(ZULDEC_SAMPLE);
    const std::vector<frame_cut> frames = cut_frames(sample);
    const frame_cut &f = frames.at(4);
    const uint8_t *d = sample.data() + f.offset;
    EXPECT_EQ(d[3], 0x40); // the slice of block row 0, its length, then the second slice
    const size_t second = 4 + static_cast<size_t>(d[4] << 8 | d[5]);
    EXPECT_EQ(d[second + 3], 0x40 + 10);
    std::vector<uint8_t> s(sample.begin(), sample.begin() + static_cast<long>(f.offset + second));
    s.insert(s.end(), sample.begin() + static_cast<long>(f.offset + f.length), sample.end());
    return s;
}

const char *const thread_counts[] = {"1", "2", "3", "8", "0"};

// Concealed slices are the decoder's own count: in the summary with a warning, on the MD5
// lines, and with --strict an error that ends the output before the first such picture, at
// every thread count.
TEST_F(Cli, ConcealedSlicesAreCountedMarkedAndStrict) {
    write_file(dir_ / "hole.zul", sample_without_a_slice());
    const std::vector<picture> pics = library_decode((dir_ / "hole.zul").string(), ZULDEC_CPU_ALL);
    ASSERT_EQ(pics.size(), 30u);
    for (size_t i = 0; i < pics.size(); ++i) EXPECT_EQ(pics[i].concealed, i == 6 ? 1 : 0) << i;
    for (const char *threads : thread_counts) {
        SCOPED_TRACE(threads);
        const run_result r = run(std::string("decode hole.zul --md5 --threads ") + threads);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, md5_listing(pics, 0));
        EXPECT_NE(r.out.find(" concealed=1\n"), std::string::npos);
        EXPECT_NE(r.err.find("warning: 1 of 30 pictures with concealed slices (1 slice in all"),
                  std::string::npos)
            << r.err;
        const run_result strict =
            run(std::string("decode hole.zul --md5 --strict --threads ") + threads);
        EXPECT_EQ(strict.code, 1) << strict.err;
        EXPECT_NE(strict.err.find("picture 6 has 1 concealed slice"), std::string::npos)
            << strict.err;
        const std::vector<picture> before(pics.begin(), pics.begin() + 6);
        const std::string lines = md5_listing(before, 0);
        EXPECT_EQ(strict.out, lines.substr(0, lines.rfind("all ")));
    }
    // With simulated loss both counts: the estimate and the decoder's, the same at 1 and 8
    // threads.
    const std::string lossy = "decode '" + std::string(ZULDEC_SAMPLE) +
                              "' --md5 --fragment 200 --loss 0.1 --seed 3 --threads ";
    const run_result one = run(lossy + "1");
    const run_result eight = run(lossy + "8");
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(one.out, eight.out);
    EXPECT_NE(one.out.find(" concealed="), std::string::npos);
    for (const run_result *r : {&one, &eight}) {
        EXPECT_NE(r->err.find("slices lost (rate 0.1"), std::string::npos) << r->err;
        EXPECT_NE(r->err.find("pictures with concealed slices"), std::string::npos) << r->err;
    }
}

// --strict stops where the stream says, not where the threads happen to be: at the first frame
// with a slice running past it, after every picture of the frames before it.
TEST_F(Cli, StrictStopsAtTheSamePictureAtEveryThreadCount) {
    const std::vector<uint8_t> sample = read_file(ZULDEC_SAMPLE);
    const std::vector<frame_cut> frames = cut_frames(sample);
    std::vector<uint8_t> s = sample;
    for (int copy = 0; copy < 3; ++copy) s.insert(s.end(), sample.begin(), sample.end());
    s.erase(s.end() - 40, s.end()); // the last frame (119) cut short
    write_file(dir_ / "cut.zul", s);
    // The pictures of frames 0..118: decoded as if the stream ended there.
    std::vector<uint8_t> head(
        s.begin(), s.begin() + static_cast<long>(3 * sample.size() + frames.back().offset));
    write_file(dir_ / "head.zul", head);
    const std::vector<picture> want = library_decode((dir_ / "head.zul").string(), ZULDEC_CPU_ALL);
    ASSERT_EQ(want.size(), 119u);
    std::string lines = md5_listing(want, 0);
    lines = lines.substr(0, lines.rfind("all "));
    for (const char *threads : thread_counts)
        for (int repeat = 0; repeat < (std::string(threads) == "8" ? 5 : 1); ++repeat) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            const run_result r =
                run(std::string("decode cut.zul --md5 --strict -q --threads ") + threads);
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_NE(r.err.find("frame 119 at offset"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, lines);
        }
}

// A 12-byte file announcing 65535x65535: the decoder refuses the size, so the tool allocates
// nothing for it (a 2 GB address space is plenty) and ends with the input error, whatever the
// thread count; no exception or abort ends the tool.
TEST_F(Cli, BuffersFollowTheDecoderNotTheHeader) {
#if defined(ZULDEC_SANITIZED)
    GTEST_SKIP() << "the sanitizers need more address space than the limits below leave";
#endif
    write_file(dir_ / "huge.zul", {0xFF, 0xFF, 0xFF, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 1, 1});
    for (const char *threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const run_result r = run_command("ulimit -v 2000000; '" + tool +
                                         "' decode huge.zul -o out.y4m --threads " + threads);
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find("refused its picture size 65535x65535"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no picture could be decoded"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.y4m"));
    }
    // Memory running out anyway (an address space too small for one 4096x4096 picture) is an
    // error message and exit 1, not an abort.
    std::vector<uint8_t> big = {0xFF, 0xFF, 0xFF, 0x08, 0x10, 0x00, 0x10, 0x00, 1, 1, 1, 1};
    const std::vector<uint8_t> sample = read_file(ZULDEC_SAMPLE);
    big.insert(big.end(), sample.begin() + 12, sample.end());
    write_file(dir_ / "big.zul", big);
    const run_result small =
        run_command("ulimit -v 60000; '" + tool + "' decode big.zul -o big.yuv --threads 1");
    EXPECT_NE(small.code, 0);
    EXPECT_TRUE(small.code == 1 || small.code == 3) << small.code << small.err;
    EXPECT_EQ(small.err.find("terminate called"), std::string::npos) << small.err;
    EXPECT_FALSE(fs::exists(dir_ / "big.yuv"));
}

// --format names the output's format whatever its path: devices, standard output as raw YUV or
// MD5 lines, a folder of PNGs.
TEST_F(Cli, FormatNamesTheOutputWhateverThePath) {
    const std::string in = "decode '" + std::string(ZULDEC_SAMPLE) + "' -q ";
    ASSERT_EQ(run(in + "-o ref.yuv").code, 0);
    ASSERT_EQ(run(in + "-o ref.y4m").code, 0);
    struct format_case {
        std::string args;
        std::string same_as; // file whose bytes standard output must equal, or ""
    };
    const format_case cases[] = {
        {"-o - --format yuv", "ref.yuv"},  {"-o - --format y4m", "ref.y4m"},
        {"-o /dev/null --format y4m", ""}, {"-o /dev/stdout --format yuv", "ref.yuv"},
        {"-o raw.bin --format yuv", ""},
    };
    for (const format_case &c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run(in + c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        if (!c.same_as.empty()) {
            EXPECT_TRUE(r.out == read_text(dir_ / c.same_as));
        }
    }
    EXPECT_EQ(read_file(dir_ / "raw.bin"), read_file(dir_ / "ref.yuv"));
    EXPECT_TRUE(fs::exists("/dev/null"));
    const run_result md5 = run(in + "-o - --format md5");
    EXPECT_EQ(md5.out, run(in + "--md5").out);
    ASSERT_EQ(run(in + "-o shots --format png --frames 3").code, 0);
    EXPECT_TRUE(fs::exists(dir_ / "shots" / "000002.png"));
    EXPECT_FALSE(fs::exists(dir_ / "shots" / "000003.png"));
}

TEST_F(Cli, NothingWrittenIsAWarning) {
    const std::string in = "decode '" + std::string(ZULDEC_SAMPLE) + "' -q -o out.md5 ";
    struct nothing_case {
        const char *args;
        const char *warning; // "" none
    };
    const nothing_case cases[] = {
        {"--frames 0", "warning: --frames 0: no picture written"},
        {"--skip 30", "warning: --skip 30 leaves out every picture (the stream has 30)"},
        {"--skip 1000 --frames 2", "warning: --skip 1000 leaves out every picture"},
        {"--skip 29", ""},
    };
    for (const nothing_case &c : cases) {
        SCOPED_TRACE(c.args);
        const run_result r = run(in + c.args);
        EXPECT_EQ(r.code, 0) << r.err;
        if (*c.warning)
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

// A full disk while writing PNGs is reported as such (the picture is encoded in memory and
// written by the tool), and nothing is left of a file the tool made.
TEST_F(Cli, FullDiskDuringPngSaysSo) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    fs::create_directories(dir_ / "pngs");
    fs::create_symlink("/dev/full", dir_ / "pngs" / "000001.png");
    const run_result r = run("decode '" + std::string(ZULDEC_SAMPLE) + "' --png pngs");
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("cannot write 'pngs/000001.png': No space left on device"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_symlink(dir_ / "pngs" / "000001.png"));
    EXPECT_TRUE(fs::exists(dir_ / "pngs" / "000000.png"));
    const std::string limited = "sh -c \"trap '' XFSZ; ulimit -f 20; exec '" + tool + "' decode '" +
                                ZULDEC_SAMPLE + "' --png big\"";
    const run_result f = run_command(limited);
    EXPECT_EQ(f.code, 4);
    EXPECT_NE(f.err.find("File too large (removed it)"), std::string::npos) << f.err;
}

// "one thread per processor" counts the processors the tool may run on.
TEST_F(Cli, DefaultThreadsFollowTheAffinity) {
    if (std::system("taskset -c 0 true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> cpus;
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    if (cpus.size() < 2) GTEST_SKIP() << "one processor";
    const std::string two = std::to_string(cpus[0]) + "," + std::to_string(cpus[1]);
    const run_result r =
        run_command("taskset -c " + two + " '" + tool + "' decode '" + ZULDEC_SAMPLE + "'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("zuldec: 2 decoding threads"), std::string::npos) << r.err;
}

// A tool run whose input the test feeds through a pipe, repeating a stream until told to stop:
// the decoding never runs out of input, so a signal always lands in the middle of it.
class fed_run {
  public:
    fed_run(const fs::path &dir, const std::vector<std::string> &args,
            const std::vector<uint8_t> &stream)
        : stream_(stream) {
        // everything the child needs is made before fork(): it only calls what is safe there
        const std::string out_path = (dir / "stdout.txt").string();
        const std::string err_path = (dir / "stderr.txt").string();
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(tool.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int in[2];
        if (::pipe(in) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::close(in[0]);
            ::close(in[1]);
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (::chdir(dir.c_str()) != 0) ::_exit(99);
            ::execv(tool.c_str(), argv.data());
            ::_exit(98);
        }
        ::close(in[0]);
        feed_ = in[1];
        feeder_ = std::thread([this] {
            while (!stop_) {
                size_t pos = 0;
                while (pos < stream_.size() && !stop_) {
                    const ssize_t n = ::write(feed_, stream_.data() + pos, stream_.size() - pos);
                    if (n <= 0) return;
                    pos += static_cast<size_t>(n);
                }
            }
        });
    }
    ~fed_run() {
        stop();
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Sends the signal once path holds at least bytes; false if that never happened in 30 s.
    bool signal_when(const fs::path &path, uintmax_t bytes, int signal) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::error_code ec;
        while (!(fs::exists(path, ec) && fs::file_size(path, ec) >= bytes)) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ::kill(pid_, signal) == 0;
    }
    // The exit status (-1 when the tool did not exit by itself).
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        stop();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    void stop() {
        stop_ = true;
        if (feed_ >= 0) ::close(feed_);
        feed_ = -1;
        if (feeder_.joinable()) feeder_.join();
    }

    std::vector<uint8_t> stream_;
    pid_t pid_ = -1;
    int feed_ = -1;
    std::atomic<bool> stop_{false};
    bool waited_ = false;
    std::thread feeder_;
};

// A signal in the middle of a long decode: the outputs hold whole pictures (or go), one line
// says what happened, and the exit status is 128 + the signal.
TEST_F(Cli, SignalsLeaveWholeOutputs) {
    std::signal(SIGPIPE, SIG_IGN); // the feeder writes into a pipe the tool leaves
    const run_result made = run_command("'" + encoder +
                                        "' --synthetic scene 320x176 --frames 12 --bframes 2 "
                                        "--qp 34 -o long.zul");
    ASSERT_EQ(made.code, 0) << made.err;
    const std::vector<uint8_t> stream = read_file(dir_ / "long.zul");
    // The stream fed again and again: from its second copy on, every copy decodes alike.
    std::vector<uint8_t> three = stream;
    for (int i = 0; i < 2; ++i) three.insert(three.end(), stream.begin(), stream.end());
    write_file(dir_ / "three.zul", three);
    const std::vector<picture> decoded =
        library_decode((dir_ / "three.zul").string(), ZULDEC_CPU_ALL);
    ASSERT_EQ(decoded.size(), 36u);
    for (size_t i = 12; i < 24; ++i) ASSERT_EQ(decoded[i].bytes, decoded[i + 12].bytes) << i;
    const auto picture_at = [&](size_t i) -> const picture & {
        return decoded[i < 24 ? i : 12 + (i - 12) % 12];
    };
    const size_t frame_bytes = 6 + picture_bytes(320, 176);
    struct signal_case {
        int signal;
        const char *output;
        const char *threads;
    };
    for (const signal_case &c :
         {signal_case{SIGINT, "out.y4m", "1"}, signal_case{SIGTERM, "out.y4m", "4"},
          signal_case{SIGTERM, "out.md5", "1"}}) {
        SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.signal));
        fs::remove(dir_ / c.output);
        const bool y4m = std::string(c.output) == "out.y4m";
        fed_run r(dir_, {"decode", "-", "-o", c.output, "--threads", c.threads}, stream);
        ASSERT_TRUE(r.signal_when(dir_ / c.output, y4m ? 10 * frame_bytes : 1, c.signal));
        EXPECT_EQ(r.wait(), 128 + c.signal);
        const std::string err = read_text(dir_ / "stderr.txt");
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("zuldec: stopped by " +
                                std::string(c.signal == SIGINT ? "SIGINT" : "SIGTERM"),
                            0),
                  0u)
            << err;
        EXPECT_NE(err.find("incomplete"), std::string::npos) << err;
        if (y4m) {
            // every frame whole, each the picture of the stream (repeated) at its place
            const y4m_file y = parse_y4m(read_file(dir_ / c.output));
            ASSERT_GE(y.frames.size(), 10u);
            for (size_t i = 0; i < y.frames.size(); ++i)
                ASSERT_EQ(y.frames[i], y4m_planes(picture_at(i))) << i;
        } else {
            // whole lines, the stream's digests, no closing "all" line
            std::istringstream lines(read_text(dir_ / c.output));
            std::string line;
            size_t n = 0;
            while (std::getline(lines, line)) {
                const picture &p = picture_at(n);
                EXPECT_EQ(line,
                          std::to_string(n) + " 320x176 " + md5_hex(p.bytes.data(), p.bytes.size()))
                    << n;
                ++n;
            }
            EXPECT_GT(n, 0u);
            EXPECT_TRUE(lines.eof());
        }
    }
    // A reader that goes away: SIGPIPE, 141, one line.
    run_command("( '" + tool +
                "' decode long.zul -o - --threads 2 2> piped.txt; echo $? > code.txt ) | "
                "head -c 1000 > /dev/null");
    EXPECT_EQ(read_text(dir_ / "code.txt"), "141\n");
    const std::string piped = read_text(dir_ / "piped.txt");
    EXPECT_EQ(std::count(piped.begin(), piped.end(), '\n'), 1) << piped;
    EXPECT_EQ(piped.rfind("zuldec: stopped by SIGPIPE", 0), 0u) << piped;
    std::signal(SIGPIPE, SIG_DFL);
}

} // namespace
