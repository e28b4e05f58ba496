// The threaded interface against decode(): the same pictures in the same
// order at every thread count, on the reference streams, encoder streams and
// their damaged forms; the same answers to every call, refused ones
// included; pictures that outlive the decoder; the argument checks and
// limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include "decode/decoder.h"
#include "decode/threaded_decoder.h"
#include "encode/encoder.h"
#include "encode/synthetic.h"
#include "md5.h"
#include "zuldec.h"
#include "zuldec_threads.h"

namespace {

namespace fs = std::filesystem;
using namespace zuldec;

// One call to a decoder. With fragments, bytes holds only the parts that arrived, while the list
// also counts the lost ones, so the lengths of the fragments not marked lost add up to
// bytes.size().
struct call {
    std::vector<uint8_t> bytes;
    // A null list and a list with no entries are different calls: whole stands for the first, and
    // whole = false with empty fragments for the second.
    bool whole = true; // null fragment list
    std::vector<fragment> fragments;
};
using stream = std::vector<call>;

// What is compared of a picture: the MD5 of its tightly packed planes and its size. The size is
// kept apart because two shapes can hold the same number of bytes, as 64x48 and 48x64 do.
struct shown {
    std::string md5;
    int width = 0, height = 0;
    bool operator==(const shown &o) const {
        return md5 == o.md5 && width == o.width && height == o.height;
    }
};

// googletest finds this operator by argument lookup and prints a failed comparison as, for
// example, 48x32 and the digest instead of raw bytes.
std::ostream &operator<<(std::ostream &os, const shown &s) {
    return os << s.width << "x" << s.height << " " << s.md5;
}

// ---- the synchronous decoder's pictures

std::vector<shown> sync_pictures(const stream &s, unsigned cpu_mask) {
    // The mask is a process-wide setting, so it is changed only around create_decoder() and put
    // back at once. Otherwise it would leak into the decoders of later tests.
    const unsigned old = zuldec_set_cpu_mask(cpu_mask);
    zuldec_decoder *h = create_decoder();
    zuldec_set_cpu_mask(old);
    EXPECT_NE(h, nullptr);
    // The public handle is the internal decoder under an opaque type. The cast gives access to the
    // picture size and the output_copies counter, which decode() does not report.
    const auto *d = reinterpret_cast<const zuldec::decoder *>(h);
    std::vector<uint8_t> out(4096 * 4096 * 3 / 2);
    std::vector<shown> pictures;
    // Hashes just the bytes of the current picture, not the whole 4096x4096 buffer. For 48x32 that
    // is 1536 luma bytes plus twice 24 * 16 = 384 chroma bytes, 2304 in all. The halves round
    // down, in the same way as in packed(), so the two digests agree on odd sizes.
    auto copied = [&] {
        const size_t bytes =
            size_t(d->width) * size_t(d->height) + 2 * size_t(d->width / 2) * size_t(d->height / 2);
        pictures.push_back({md5_hex(out.data(), bytes), d->width, d->height});
    };
    for (const call &c : s) {
        // The result of decode() is not looked at. A picture counts as shown when output_copies
        // has moved during the call, which also holds for damaged frames whose result is an error.
        const uint64_t copies = d->output_copies;
        const fragment_list fl{uint32_t(c.fragments.size()), c.fragments.data()};
        decode(h, c.bytes.data(), int(c.bytes.size()), out.data(), c.whole ? nullptr : &fl);
        if (d->output_copies != copies) copied();
    }
    // The last reference picture is held back until a later frame shows it, so at the end of the
    // stream it takes a flush to get it out.
    if (zuldec_flush(h, out.data()) == ZULDEC_OK) copied();
    free_decoder(h);
    return pictures;
}

// ---- the threaded decoder's pictures

std::vector<uint8_t> packed(const zuldec_picture &p) {
    // Copies the three planes row by row without the padding between width and stride. The result
    // has the layout decode() writes: full luma, then the two chroma planes at half width and
    // height. Without this the digest would depend on the stride.
    std::vector<uint8_t> v;
    v.reserve(size_t(p.width) * size_t(p.height) * 3 / 2);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? p.width : p.width / 2;
        const int h = plane == 0 ? p.height : p.height / 2;
        for (int r = 0; r < h; ++r) {
            // The row number is widened before the multiplication, so the offset is computed in
            // pointer width rather than in int.
            const uint8_t *row = p.data[plane] + ptrdiff_t(r) * p.stride[plane];
            v.insert(v.end(), row, row + w);
        }
    }
    return v;
}

shown shown_of(const zuldec_picture &p) {
    const std::vector<uint8_t> v = packed(p);
    return {md5_hex(v.data(), v.size()), p.width, p.height};
}

// All that one threaded run delivered, in display order. The four vectors grow together, so the
// same index in each speaks of the same picture. threads_running stays -1 if the decoder did not
// open.
struct threaded_run {
    std::vector<shown> pictures;
    std::vector<int64_t> frame_index;
    std::vector<int> coding_type;
    std::vector<int> concealed;
    int threads_running = -1;
};

// Runs a whole stream through the threaded interface: send each frame, take what is ready, drain,
// then take the rest. A delay of 0 is the value zuldec_default_settings() also sets, which leaves
// the choice to the decoder.
threaded_run threaded_pictures(const stream &s, int threads, unsigned cpu_mask, int delay = 0) {
    zuldec_settings st;
    zuldec_default_settings(&st);
    st.threads = threads;
    st.cpu_mask = cpu_mask;
    st.max_frame_delay = delay;
    zuldec_context *c = nullptr;
    threaded_run run;
    EXPECT_EQ(zuldec_open(&c, &st), ZULDEC_SUCCESS);
    if (!c) return run;
    run.threads_running = zuldec_thread_count(c);
    // Takes at most one picture and returns whether there was one. The digest is computed before
    // the unref, since the planes belong to the reference. Unref must also clear the internal
    // pointer, which is what makes a second unref harmless.
    auto take = [&]() {
        zuldec_picture p;
        const int r = zuldec_get_picture(c, &p);
        if (r != ZULDEC_SUCCESS) return false;
        run.pictures.push_back(shown_of(p));
        run.frame_index.push_back(p.frame_index);
        run.coding_type.push_back(p.coding_type);
        run.concealed.push_back(p.concealed_slices);
        zuldec_picture_unref(&p);
        EXPECT_EQ(p.internal, nullptr);
        return true;
    };
    for (const call &k : s) {
        const fragment_list fl{uint32_t(k.fragments.size()), k.fragments.data()};
        int r;
        // ZULDEC_AGAIN means the frame was not accepted, so the same frame is sent again after a
        // picture has been taken to make room. Going on to the next frame instead would lose this
        // one.
        while ((r = zuldec_send_frame(c, k.bytes.data(), int(k.bytes.size()),
                                      k.whole ? nullptr : &fl)) == ZULDEC_AGAIN)
            EXPECT_TRUE(take()) << "full, but no picture to take";
        // A damaged or unconfigured stream may have frames refused. These answers are allowed here
        // because the comparison of pictures decides the test; the ThreadedDoors tests check the
        // exact answer to each call.
        EXPECT_TRUE(r == ZULDEC_SUCCESS || r == ZULDEC_NOT_CONFIGURED || r == ZULDEC_NO_MEMORY)
            << r;
        while (take()) {
        }
    }
    // Drain says that no more frames follow for now, so the loop after it also receives the
    // pictures still in flight and the one held back for display.
    EXPECT_EQ(zuldec_drain(c), ZULDEC_SUCCESS);
    while (take()) {
    }
    zuldec_close(&c);
    EXPECT_EQ(c, nullptr);
    return run;
}

// The counts are compared first, which keeps the index below within both vectors. An ASSERT in a
// helper leaves only the helper, so the calling test goes on with its next thread count.
void expect_same(const std::vector<shown> &want, const threaded_run &got, const std::string &what) {
    ASSERT_EQ(got.pictures.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got.pictures[i], want[i]) << what << ": picture " << i;
}

// One thread means no workers at all: zuldec_thread_count() then answers 0. The other values cover
// few, odd and more workers than many of the small pictures have rows.
constexpr int thread_counts[] = {1, 2, 3, 8, 16};

// ---- reference streams

std::vector<uint8_t> read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Rebuilds the calls of a reference stream. calls.bin holds the bytes of all calls, and each
// "call" line of expected.txt gives an offset, a size and the fragments. Lines with another first
// word are skipped; the pictures to expect come from sync_pictures().
stream conformance_stream(const std::string &name) {
    const fs::path dir = fs::path(ZULDEC_TEST_DATA) / "conformance" / name;
    const std::vector<uint8_t> bytes = read_file(dir / "calls.bin");
    std::ifstream f(dir / "expected.txt");
    std::string text;
    stream s;
    while (std::getline(f, text)) {
        std::istringstream in(text);
        std::string word, frags;
        size_t offset = 0, size = 0;
        in >> word;
        if (word != "call") continue;
        in >> offset >> size >> frags;
        call c;
        c.bytes.assign(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + size));
        // A "-" is the null list and "none" is a list without entries. Anything else is a list
        // such as "120,80!", which gives two fragments of 120 and 80 bytes with the second one
        // lost.
        c.whole = frags == "-";
        if (!c.whole && frags != "none") {
            std::istringstream fl(frags);
            std::string item;
            while (std::getline(fl, item, ',')) {
                fragment fr{};
                fr.lost = item.back() == '!';
                // std::stoul stops at the first character that is not a digit, so the "!" of a
                // lost fragment needs no removal.
                fr.length = uint32_t(std::stoul(item));
                c.fragments.push_back(fr);
            }
        }
        s.push_back(std::move(c));
    }
    return s;
}

std::vector<std::string> conformance_names() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(fs::path(ZULDEC_TEST_DATA) / "conformance"))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    // The order of a directory iterator is unspecified. Sorting gives the parameterized tests the
    // same order on every machine.
    std::sort(names.begin(), names.end());
    return names;
}

// Declared here because the reference stream tests use it before its definition among the encoder
// stream helpers.
stream damaged(const stream &s, unsigned seed);

class ThreadedConformance : public ::testing::TestWithParam<std::string> {};

TEST_P(ThreadedConformance, PicturesOfDecodeAtEveryThreadCount) {
    const stream s = conformance_stream(GetParam());
    ASSERT_FALSE(s.empty());
    // The portable routines (mask 0) get their own expected pictures from the synchronous decoder
    // with the same mask, and run only at 1 and 8 threads to save time.
    for (unsigned mask : {ZULDEC_CPU_ALL, 0u}) {
        const std::vector<shown> want = sync_pictures(s, mask);
        for (int threads : thread_counts) {
            if (mask == 0 && threads != 1 && threads != 8) continue;
            expect_same(want, threaded_pictures(s, threads, mask),
                        GetParam() + " mask " + std::to_string(mask) + " threads " +
                            std::to_string(threads));
        }
    }
    // damaged forms of the random streams: flipped bits, cut and dropped frames, lost fragments
    for (unsigned seed = 11; seed <= 13; ++seed) {
        // No stored result exists for a damaged stream. The synchronous decoder defines what is
        // right, concealment included, and the threaded one must match it picture for picture.
        const stream d = damaged(s, seed);
        const std::vector<shown> want = sync_pictures(d, ZULDEC_CPU_ALL);
        for (int threads : {1, 3, 8})
            expect_same(want, threaded_pictures(d, threads, ZULDEC_CPU_ALL),
                        GetParam() + " damaged " + std::to_string(seed) + " threads " +
                            std::to_string(threads));
    }
}

// googletest accepts only letters, digits and underscores in a parameter name, so a directory
// "a-b" becomes "a_b". Two directories that differ only in this character would give the same test
// name.
std::string stream_param_name(const ::testing::TestParamInfo<std::string> &p) {
    std::string n = p.param;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

INSTANTIATE_TEST_SUITE_P(Streams, ThreadedConformance, ::testing::ValuesIn(conformance_names()),
                         stream_param_name);

// ---- encoder streams and their damaged forms

stream encoded(synthetic_kind kind, int w, int h, int frames, const encoder_config &base) {
    encoder_config cfg = base;
    cfg.width = w;
    cfg.height = h;
    std::string error;
    encoder *e = create_encoder(cfg, &error);
    EXPECT_NE(e, nullptr) << error;
    stream s;
    if (!e) return s;
    std::vector<coded_frame> out;
    yuv_image img;
    for (int i = 0; i < frames; ++i) {
        synthetic_frame(kind, w, h, i, img);
        EXPECT_TRUE(encode_picture(*e, img, out));
    }
    // With bidirectional pictures the encoder has to wait for a later picture before it can code
    // them, so the frames are complete only after encode_finish(). They are moved into the stream
    // after that.
    EXPECT_TRUE(encode_finish(*e, out));
    free_encoder(e);
    for (coded_frame &f : out) s.push_back({std::move(f.bytes), true, {}});
    return s;
}

// Two bidirectional pictures between references, so that frames are coded as I0 P3 B1 B2 and shown
// as I0 B1 B2 P3. A slice height of 0 makes one slice of the picture, and n makes slices of n
// macroblock rows.
encoder_config ibbp(int qp, int slice_height) {
    encoder_config c;
    c.qp = qp;
    c.gop.bframes = 2;
    c.gop.kpint = 6;
    c.gop.keyint = 24;
    c.slice_height = slice_height;
    return c;
}

// Bit flips, cut frames, lost fragments and dropped frames.
stream damaged(const stream &s, unsigned seed) {
    // The seed fixes the damage, so a failing form can be run again. The sequence of mt19937 is
    // standard but uniform_int_distribution is not, so another standard library may damage other
    // bytes for the same seed.
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    stream d;
    for (size_t i = 0; i < s.size(); ++i) {
        call c = s[i];
        // Ten equally likely cases: 0 drops the frame, 1 flips bits, 2 cuts it, 3 and 4 split it
        // into fragments, and 5 to 9 leave it alone. The first frame always gets 9, because
        // without its sequence header no later frame could be decoded.
        const int what = i == 0 ? 9 : pick(0, 9);
        if (what == 0) continue; // dropped
        if (what == 1 && c.bytes.size() > 16) {
            for (int k = pick(1, 4); k > 0; --k) {
                // Positions start at 12, after the space a sequence header takes at the front of a
                // frame, so the damage does not turn into a change of picture size. The check for
                // more than 16 bytes keeps the range valid; shorter frames stay as they are.
                const size_t at = size_t(pick(12, int(c.bytes.size()) - 1));
                c.bytes[at] ^= uint8_t(1u << pick(0, 7));
            }
        } else if (what == 2 && c.bytes.size() > 16) {
            // The new length is between 12 and one byte less than before, so at least one byte is
            // always cut.
            c.bytes.resize(size_t(pick(12, int(c.bytes.size()) - 1)));
        } else if (what == 3 || what == 4) {
            // fragments of random length, some of them lost
            std::vector<uint8_t> kept;
            c.whole = false;
            c.fragments.clear();
            size_t at = 0;
            while (at < c.bytes.size()) {
                const size_t len = std::min(c.bytes.size() - at, size_t(pick(1, 200)));
                // A fragment that starts within the first 13 bytes is never lost, again for the
                // sake of the sequence header. Later ones are lost one time in four.
                const bool lost = at > 12 && pick(0, 3) == 0;
                c.fragments.push_back({uint32_t(len), lost ? 1u : 0u});
                if (!lost)
                    kept.insert(kept.end(), c.bytes.begin() + ptrdiff_t(at),
                                c.bytes.begin() + ptrdiff_t(at + len));
                at += len;
            }
            // The lost bytes are left out of the buffer but stay in the list. A frame of 300 bytes
            // split into 120, 100 (lost) and 80 is sent as 200 bytes with three fragments.
            c.bytes = kept;
        }
        d.push_back(std::move(c));
    }
    return d;
}

// Each part begins with its own sequence header, so joining streams of different sizes gives a
// stream that changes size in the middle.
stream concat(std::initializer_list<stream> parts) {
    stream s;
    for (const stream &p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
}

struct stream_case {
    const char *name;
    stream s;
};

// Each case aims at another path: one slice or several, adaptive quantizers, 72x40 with its 9 by 5
// blocks, 61x35 that is no multiple of a block, 264 pixels with 33 blocks across, and changes of
// size.
std::vector<stream_case> encoder_cases() {
    std::vector<stream_case> cases;
    cases.push_back({"ibbp_one_slice", encoded(synthetic_kind::pan, 96, 64, 19, ibbp(30, 0))});
    cases.push_back({"ibbp_slices", encoded(synthetic_kind::scene, 80, 64, 13, ibbp(26, 1))});
    encoder_config ip;
    ip.qp = 24;
    ip.gop.kpint = 3;
    ip.adaptive_qp = true;
    cases.push_back({"ipk_odd_blocks", encoded(synthetic_kind::scene, 72, 40, 10, ip)});
    encoder_config rag = ibbp(18, 0);
    rag.gop.bframes = 1;
    cases.push_back({"ragged_size", encoded(synthetic_kind::pan, 61, 35, 8, rag)});
    cases.push_back({"width_264", encoded(synthetic_kind::pan, 264, 48, 8, ibbp(28, 0))});
    cases.push_back(
        {"size_changes", concat({encoded(synthetic_kind::pan, 48, 32, 5, ibbp(28, 0)),
                                 encoded(synthetic_kind::scene, 64, 48, 4, ibbp(28, 0)),
                                 encoded(synthetic_kind::pan, 48, 32, 4, ibbp(28, 1))})});
    return cases;
}

TEST(ThreadedStreams, EncoderStreamsAndDamagedFormsMatchDecode) {
    for (const stream_case &c : encoder_cases()) {
        // Form 0 is the intact stream and forms 1 to 6 are damaged with the seed of the same
        // number, so the form in a failure message names the seed.
        std::vector<stream> forms = {c.s};
        for (unsigned seed = 1; seed <= 6; ++seed) forms.push_back(damaged(c.s, seed));
        for (size_t f = 0; f < forms.size(); ++f) {
            const std::vector<shown> want = sync_pictures(forms[f], ZULDEC_CPU_ALL);
            // Two empty lists of pictures would compare equal. The intact form must therefore show
            // more than three pictures; damaged forms may show any number.
            if (f == 0) {
                ASSERT_GT(want.size(), 3u) << c.name;
            }
            for (int threads : thread_counts)
                expect_same(want, threaded_pictures(forms[f], threads, ZULDEC_CPU_ALL),
                            std::string(c.name) + " form " + std::to_string(f) + " threads " +
                                std::to_string(threads));
        }
    }
}

// Pictures of several slices: the slices of intra and bidirectional pictures
// decode on several workers at once, predicted ones in order; odd block
// counts across keep every slice in order, odd ones down end in a half row.
std::vector<stream_case> many_slice_cases() {
    std::vector<stream_case> cases;
    cases.push_back({"ibbp_row_slices", encoded(synthetic_kind::scene, 128, 64, 13, ibbp(24, 1))});
    // nine block rows: the last slice is half a macroblock row
    cases.push_back({"ibbp_odd_height", encoded(synthetic_kind::pan, 96, 72, 13, ibbp(26, 1))});
    // thirteen block rows in slices of two macroblock rows
    cases.push_back(
        {"ibbp_two_row_slices", encoded(synthetic_kind::scene, 80, 100, 10, ibbp(22, 2))});
    encoder_config three = ibbp(28, 3);
    three.gop.bframes = 3;
    cases.push_back({"ibbbp_three_row_slices", encoded(synthetic_kind::pan, 112, 120, 11, three)});
    // A key interval of 1 makes every picture intra, so no picture waits for another. At 88 lines
    // there are five and a half macroblock rows, which gives six slices with the last one half as
    // high.
    encoder_config intra = ibbp(20, 1);
    intra.gop.bframes = 0;
    intra.gop.kpint = 0;
    intra.gop.keyint = 1;
    cases.push_back({"intra_row_slices", encoded(synthetic_kind::scene, 96, 88, 6, intra)});
    // an odd block count across: slices in order
    cases.push_back({"width_264_slices", encoded(synthetic_kind::pan, 264, 56, 8, ibbp(26, 1))});
    encoder_config aq = ibbp(24, 1);
    aq.adaptive_qp = true;
    cases.push_back({"ibbp_aq_slices", encoded(synthetic_kind::scene, 64, 136, 10, aq)});
    return cases;
}

TEST(ThreadedSlices, ManySliceStreamsAndDamagedFormsMatchDecode) {
    for (const stream_case &c : many_slice_cases()) {
        std::vector<stream> forms = {c.s};
        // Here form 1 belongs to seed 11 and form 6 to seed 16, so add 10 to the form in a failure
        // message to get its seed.
        for (unsigned seed = 11; seed <= 16; ++seed) forms.push_back(damaged(c.s, seed));
        for (size_t f = 0; f < forms.size(); ++f) {
            const std::vector<shown> want = sync_pictures(forms[f], ZULDEC_CPU_ALL);
            if (f == 0) {
                ASSERT_GT(want.size(), 3u) << c.name;
            }
            for (int threads : thread_counts)
                expect_same(want, threaded_pictures(forms[f], threads, ZULDEC_CPU_ALL),
                            std::string(c.name) + " form " + std::to_string(f) + " threads " +
                                std::to_string(threads));
        }
    }
}

// Mask 0 is used on both sides. Delays of 1 and 2 leave little room for frames in flight, so the
// workers have to share the slices and rows of a picture rather than take one picture each.
TEST(ThreadedSlices, PortableRoutinesAndShortDelaysMatchDecode) {
    const stream s = encoded(synthetic_kind::scene, 96, 72, 13, ibbp(24, 1));
    const std::vector<shown> want = sync_pictures(s, 0);
    for (int threads : {2, 8, 16})
        for (int delay : {1, 2, 0})
            expect_same(want, threaded_pictures(s, threads, 0, delay),
                        "threads " + std::to_string(threads) + " delay " + std::to_string(delay));
}

TEST(ThreadedStreams, EveryFrameDelayGivesTheSamePictures) {
    const stream s = encoded(synthetic_kind::pan, 64, 48, 16, ibbp(28, 0));
    const std::vector<shown> want = sync_pictures(s, ZULDEC_CPU_ALL);
    // A delay of 32 is more than the 16 frames of the stream, so the decoder never fills up, while
    // a delay of 1 makes the sender meet ZULDEC_AGAIN again and again.
    for (int delay : {1, 2, 5, 32})
        for (int threads : {1, 4})
            expect_same(want, threaded_pictures(s, threads, ZULDEC_CPU_ALL, delay),
                        "delay " + std::to_string(delay) + " threads " + std::to_string(threads));
}

// One frame in flight: the rows of a picture reconstructed side by side, intra
// macroblocks waiting for the ones above them, on pictures wide enough for many
// rows at once (intra-only, and predicted with intra macroblocks among them).
TEST(ThreadedStreams, RowsOfOnePictureSideBySide) {
    encoder_config intra;
    intra.qp = 20;
    intra.gop.keyint = 1;
    encoder_config ipb = ibbp(24, 0);
    ipb.gop.bframes = 1;
    encoder_config sliced = ibbp(26, 2);
    // 352x288 has 18 macroblock rows, more than the largest thread count here. The 320x176 case
    // has 11 rows in slices of two, so six slices with a single row in the last.
    const stream_case cases[] = {
        {"intra", encoded(synthetic_kind::scene, 352, 288, 4, intra)},
        {"ipb", encoded(synthetic_kind::fractal, 352, 288, 10, ipb)},
        {"slices", encoded(synthetic_kind::pan, 320, 176, 8, sliced)},
    };
    for (const stream_case &c : cases) {
        const std::vector<shown> want = sync_pictures(c.s, ZULDEC_CPU_ALL);
        for (int threads : {2, 8, 16})
            expect_same(want, threaded_pictures(c.s, threads, ZULDEC_CPU_ALL, 1),
                        std::string(c.name) + " threads " + std::to_string(threads));
    }
}

TEST(ThreadedStreams, PicturesCarryTypeFrameIndexAndConcealment) {
    // coded I0 P3 B1 B2 ...: display order brings each picture's own frame
    stream s = encoded(synthetic_kind::pan, 64, 64, 7, ibbp(28, 1));
    // lose the second half of frame 1 (a predicted picture of several slices)
    call &c = s[1];
    // Both fragment lengths are taken from the full size, so they must be set before the resize
    // below. After it the buffer holds the first half only, as a receiver would have it.
    const uint32_t half = uint32_t(c.bytes.size() / 2);
    c.whole = false;
    c.fragments = {{half, 0}, {uint32_t(c.bytes.size()) - half, 1}};
    c.bytes.resize(half);
    for (int threads : {1, 4}) {
        const threaded_run run = threaded_pictures(s, threads, ZULDEC_CPU_ALL);
        ASSERT_EQ(run.pictures.size(), 7u);
        // Type 0 is an intra picture and 2 a bidirectional one. frame_index counts frames in the
        // order they were sent, so it differs from the position in display order as soon as
        // pictures are reordered.
        EXPECT_EQ(run.coding_type[0], 0);
        EXPECT_EQ(run.frame_index[0], 0);
        EXPECT_EQ(run.coding_type[1], 2);
        EXPECT_EQ(run.frame_index[1], 2); // B1 is coded third
        EXPECT_EQ(run.frame_index[3], 1); // P3 came second
        // The lost half belongs to P3, shown fourth, so its concealed slices must be counted there
        // and not on the picture that was shown when the frame was sent.
        EXPECT_GT(run.concealed[3], 0);
        EXPECT_EQ(run.concealed[0], 0);
        EXPECT_EQ(run.threads_running, threads == 1 ? 0 : threads);
    }
}

// ---- stress

TEST(ThreadedStress, MoreThreadsThanPicturesTinyPicturesAndSizeChanges) {
    std::vector<stream_case> cases;
    cases.push_back({"three_pictures", encoded(synthetic_kind::scene, 64, 48, 3, ibbp(28, 0))});
    cases.push_back({"one_macroblock", encoded(synthetic_kind::pan, 16, 16, 40, ibbp(24, 0))});
    std::vector<stream> parts;
    // Eight short streams of 3 to 5 pictures, each with a size other than the one before. For i =
    // 5 it is 48x24 with 5 pictures. Frames of the old size can still be in flight when the new
    // sequence header arrives.
    for (int i = 0; i < 8; ++i)
        parts.push_back(encoded(i % 2 ? synthetic_kind::pan : synthetic_kind::scene,
                                16 + 16 * (i % 3), 16 + 8 * (i % 4), 3 + i % 3, ibbp(26, 0)));
    stream changes;
    for (const stream &p : parts) changes.insert(changes.end(), p.begin(), p.end());
    cases.push_back({"size_change_every_few_frames", changes});
    for (const stream_case &c : cases) {
        const std::vector<shown> want = sync_pictures(c.s, ZULDEC_CPU_ALL);
        // 32 threads are more than the 3 pictures of the first case and the single macroblock of
        // the second can occupy, so workers without work must neither hold up the others nor
        // change the result.
        for (int threads : {16, 32})
            for (int delay : {0, 64})
                expect_same(want, threaded_pictures(c.s, threads, ZULDEC_CPU_ALL, delay),
                            std::string(c.name) + " threads " + std::to_string(threads));
    }
}

#if defined(__linux__)
// An idle decoder uses no processor time: its workers sleep, before any frame
// and between frames alike.
TEST(ThreadedStress, AnIdleDecoderUsesNoProcessorTime) {
    // This clock adds up the processor time of all threads in the process, so a worker that spins
    // shows up even while the test thread sleeps. One spinning worker would use about 0.3 s in the
    // pause, ten times the bound below.
    auto cpu_seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    };
    const stream s = encoded(synthetic_kind::scene, 160, 96, 6, ibbp(28, 0));
    zuldec_settings st;
    zuldec_default_settings(&st);
    st.threads = 8;
    zuldec_context *c = nullptr;
    ASSERT_EQ(zuldec_open(&c, &st), ZULDEC_SUCCESS);
    // The first round measures before any frame, the second after a full decode and a drain. The
    // second also sends the stream again to the same decoder, since a drain does not end its use.
    for (int round = 0; round < 2; ++round) {
        const double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // sleeping workers: next to nothing (a loose bound for a loaded machine)
        EXPECT_LT(cpu_seconds() - before, 0.03) << "round " << round;
        for (const call &k : s)
            while (zuldec_send_frame(c, k.bytes.data(), int(k.bytes.size()), nullptr) ==
                   ZULDEC_AGAIN) {
                zuldec_picture p;
                if (zuldec_get_picture(c, &p) == ZULDEC_SUCCESS) zuldec_picture_unref(&p);
            }
        // Everything is drained and taken before the next measurement. Otherwise pictures still
        // being decoded would count as processor time of an idle decoder.
        zuldec_drain(c);
        zuldec_picture p;
        while (zuldec_get_picture(c, &p) == ZULDEC_SUCCESS) zuldec_picture_unref(&p);
    }
    zuldec_close(&c);
}
#endif

TEST(ThreadedStress, PicturesOutliveTheDecoder) {
    const stream s = encoded(synthetic_kind::scene, 80, 48, 12, ibbp(28, 0));
    const std::vector<shown> want = sync_pictures(s, ZULDEC_CPU_ALL);
    for (int threads : {1, 3, 8}) {
        zuldec_settings st;
        zuldec_default_settings(&st);
        st.threads = threads;
        st.max_frame_delay = 64; // never full: every picture stays held
        zuldec_context *c = nullptr;
        ASSERT_EQ(zuldec_open(&c, &st), ZULDEC_SUCCESS);
        // Holds the pictures by value without an unref, so each reference passes from p to the
        // vector and is given back exactly once, after the close.
        std::vector<zuldec_picture> held;
        for (size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(zuldec_send_frame(c, s[i].bytes.data(), int(s[i].bytes.size()), nullptr),
                      ZULDEC_SUCCESS);
            zuldec_picture p;
            // Only every third frame tries to take a picture, at most four in all, so many
            // pictures are finished but not taken when the decoder closes. Pictures come in
            // display order, so those held are the first ones of want.
            if (i % 3 == 0 && zuldec_get_picture(c, &p) == ZULDEC_SUCCESS) held.push_back(p);
        }
        // close with frames in flight and pictures not taken, then with the
        // taken ones still referenced
        zuldec_close(&c);
        ASSERT_LE(held.size(), want.size());
        for (size_t i = 0; i < held.size(); ++i) {
            // Reads the planes after the decoder is gone. The memory must belong to the picture
            // references and not to the context, and the last unref gives it back.
            EXPECT_EQ(shown_of(held[i]), want[i]) << "threads " << threads << " picture " << i;
            zuldec_picture_unref(&held[i]);
        }
    }
}

TEST(ThreadedStress, HeldPicturesStayUnchangedWhileDecodingGoesOn) {
    const stream s = encoded(synthetic_kind::pan, 64, 48, 30, ibbp(28, 0));
    const std::vector<shown> want = sync_pictures(s, ZULDEC_CPU_ALL);
    zuldec_settings st;
    zuldec_default_settings(&st);
    st.threads = 4;
    st.max_frame_delay = 4;
    zuldec_context *c = nullptr;
    ASSERT_EQ(zuldec_open(&c, &st), ZULDEC_SUCCESS);
    // Keeps all 30 pictures although the delay is 4. Pictures that were taken no longer count
    // towards the delay, and their buffers must not be used again before the unref.
    std::vector<zuldec_picture> held;
    auto take = [&] {
        zuldec_picture p;
        if (zuldec_get_picture(c, &p) != ZULDEC_SUCCESS) return false;
        held.push_back(p);
        return true;
    };
    for (const call &k : s) {
        while (zuldec_send_frame(c, k.bytes.data(), int(k.bytes.size()), nullptr) == ZULDEC_AGAIN)
            ASSERT_TRUE(take());
    }
    zuldec_drain(c);
    while (take()) {
    }
    ASSERT_EQ(held.size(), want.size());
    // The digests are computed only after the whole stream is decoded. Computed in take() they
    // would miss a later frame that writes into a held picture.
    for (size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(shown_of(held[i]), want[i]) << "picture " << i;
        zuldec_picture_unref(&held[i]);
    }
    zuldec_close(&c);
}

// ---- the interface

// ---- the same answers through both doors

// One call of a case: a frame, or an argument both doors refuse.
enum class door_arg { frame, negative_size, null_data, oversized };
// A call with the answer decode_into() must give. When arg is not frame, the frame member is empty
// and data_of() and size_of() supply the pointer and size to be refused.
struct door_call {
    call frame;
    door_arg arg = door_arg::frame;
    int decode_result; // what decode_into() answers
};

// Compared with more than shown has: the coding type and the number of concealed slices must also
// be the same through both interfaces.
struct door_picture {
    shown what;
    int coding_type, concealed;
    bool operator==(const door_picture &o) const {
        return what == o.what && coding_type == o.coding_type && concealed == o.concealed;
    }
};

std::ostream &operator<<(std::ostream &os, const door_picture &p) {
    return os << p.what << " type " << p.coding_type << " concealed " << p.concealed;
}

// A frame the size limit refuses: the doors must refuse it from its size alone.
const uint8_t small_buffer[16] = {};

// For the oversized case the buffer has 16 bytes but the stated size is far more, so a decoder
// that copies before it checks would read past the end.
const uint8_t *data_of(const door_call &c) {
    switch (c.arg) {
    case door_arg::null_data:
        return nullptr;
    case door_arg::oversized:
        return small_buffer;
    default:
        break;
    }
    return c.frame.bytes.data();
}

// The null pointer comes with a size of 5 because a size of 0 is something else: an empty frame,
// which is accepted even though its vector may have a null data pointer.
int size_of(const door_call &c) {
    switch (c.arg) {
    case door_arg::negative_size:
        return -1;
    case door_arg::null_data:
        return 5;
    case door_arg::oversized:
        return ZULDEC_MAX_FRAME_SIZE + 1;
    default:
        break;
    }
    return int(c.frame.bytes.size());
}

// zuldec_send_frame()'s answer to a call decode_into() answers with r.
int send_answer(const door_call &c, int r) {
    // The two interfaces name a bad argument differently, so it is translated first. ZULDEC_OK and
    // ZULDEC_NO_PICTURE both become success, since a send cannot say whether a picture is due;
    // that shows in zuldec_get_picture(). Errors such as ZULDEC_NO_MEMORY pass unchanged.
    if (c.arg != door_arg::frame) return ZULDEC_INVALID_ARGUMENT;
    return r == ZULDEC_OK || r == ZULDEC_NO_PICTURE ? ZULDEC_SUCCESS : r;
}

// Sends the calls first to decode_into() and then to the threaded decoder in four settings. Both
// the answer to each call and the list of pictures must agree. The given results check the first
// decoder, and through send_answer() the second.
void expect_same_answers(const char *name, const std::vector<door_call> &calls) {
    SCOPED_TRACE(name);
    // decode_into(), and flush_into() at the end
    std::vector<door_picture> want;
    std::vector<uint8_t> out(4096 * 4096 * 3 / 2);
    zuldec_decoder *h = create_decoder();
    ASSERT_NE(h, nullptr);
    zuldec_frame_info info;
    // Reads info after every call, refused ones too, so the list depends on info.copied and not on
    // the result.
    auto copied = [&] {
        if (info.copied)
            want.push_back(
                {{md5_hex(out.data(), size_t(info.picture_bytes)), info.width, info.height},
                 info.coding_type,
                 info.concealed});
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        const door_call &c = calls[i];
        const fragment_list fl{uint32_t(c.frame.fragments.size()), c.frame.fragments.data()};
        const int r = zuldec_decode_into(h, data_of(c), size_of(c), c.frame.whole ? nullptr : &fl,
                                         out.data(), out.size(), &info);
        EXPECT_EQ(r, c.decode_result) << "decode_into, call " << i;
        copied();
    }
    if (zuldec_flush_into(h, out.data(), out.size(), &info) == ZULDEC_OK) copied();
    free_decoder(h);

    const struct { int threads, delay; } settings[] = {{1, 0}, {4, 1}, {4, 0}, {8, 3}};
    for (const auto &set : settings) {
        SCOPED_TRACE(testing::Message() << "threads " << set.threads << " delay " << set.delay);
        zuldec_settings st;
        zuldec_default_settings(&st);
        st.threads = set.threads;
        st.max_frame_delay = set.delay;
        zuldec_context *ctx = nullptr;
        ASSERT_EQ(zuldec_open(&ctx, &st), ZULDEC_SUCCESS);
        std::vector<door_picture> got;
        auto take = [&] {
            zuldec_picture p;
            if (zuldec_get_picture(ctx, &p) != ZULDEC_SUCCESS) return false;
            got.push_back({shown_of(p), p.coding_type, p.concealed_slices});
            zuldec_picture_unref(&p);
            return true;
        };
        for (size_t i = 0; i < calls.size(); ++i) {
            const door_call &c = calls[i];
            const fragment_list fl{uint32_t(c.frame.fragments.size()), c.frame.fragments.data()};
            int r;
            // ZULDEC_AGAIN is not an answer to the frame, only a request to make room, so it is
            // not compared. The result that ends the loop is.
            while ((r = zuldec_send_frame(ctx, data_of(c), size_of(c),
                                          c.frame.whole ? nullptr : &fl)) == ZULDEC_AGAIN)
                ASSERT_TRUE(take());
            EXPECT_EQ(r, send_answer(c, c.decode_result)) << "send_frame, call " << i;
            while (take()) {
            }
        }
        EXPECT_EQ(zuldec_drain(ctx), ZULDEC_SUCCESS);
        while (take()) {
        }
        zuldec_close(&ctx);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "picture " << i;
    }
}

// Wraps an ordinary frame with the answer expected from decode_into().
door_call frame_call(const call &c, int decode_result) {
    return {c, door_arg::frame, decode_result};
}
// decode_into() answers a bad argument with ZULDEC_NOT_CONFIGURED even when a sequence header has
// been seen. The cases below go on with normal frames to show that the refusal left the state as
// it was.
door_call refused(door_arg a) { return {{}, a, ZULDEC_NOT_CONFIGURED}; }

TEST(ThreadedDoors, EveryCallAnswersAsDecodeDoes) {
    // coded order I0 P3 B1 B2 P6 B4 B5: the first frame carries the sequence header
    const stream s = encoded(synthetic_kind::scene, 48, 32, 7, ibbp(26, 1));
    const stream other = encoded(synthetic_kind::pan, 32, 48, 4, ibbp(28, 0));
    ASSERT_EQ(s.size(), 7u);
    const int no = ZULDEC_NO_PICTURE, ok = ZULDEC_OK;
    // Appends the frames of s from the given index on, each expected to show a picture. This
    // checks that the stream recovers after the special calls before it.
    auto plain = [&](std::vector<door_call> c, size_t from) {
        for (size_t i = from; i < s.size(); ++i) c.push_back(frame_call(s[i], ok));
        return c;
    };
    // The first frame shows nothing: I0 is held until the next frame arrives, so its answer is no
    // picture.
    const std::vector<door_call> start = {frame_call(s[0], no)};

    call half = s[1]; // the second half of a predicted picture of several slices lost
    const uint32_t kept = uint32_t(half.bytes.size() / 2);
    half.whole = false;
    // Lengths first, then the resize: the list describes the whole frame and the buffer only the
    // half that arrived.
    half.fragments = {{kept, 0}, {uint32_t(half.bytes.size()) - kept, 1}};
    half.bytes.resize(kept);
    call all_lost = s[1];
    all_lost.whole = false;
    // One lost fragment covers the whole frame and the buffer is empty. There is no picture to
    // decode, so the expected answer is no picture, unlike the half frame, which is concealed and
    // counts.
    all_lost.fragments = {{uint32_t(all_lost.bytes.size()), 1}};
    all_lost.bytes.clear();
    call no_fragments = s[1];
    // The bytes stay complete while the list is present but has no entries. The expected answer is
    // the same as for the frame without a list.
    no_fragments.whole = false;
    no_fragments.fragments.clear();

    uint8_t refused_size[12] = {0xFF, 0xFF, 0xFF, 0x08, 0x10, 0x01, 0x00, 0x10, 2, 2, 2, 2};
    const call big{std::vector<uint8_t>(refused_size, refused_size + 12), true, {}};
    const call empty{{}, true, {}};

    std::vector<door_call> c;
    c = start;
    c.push_back(refused(door_arg::negative_size));
    expect_same_answers("negative size", plain(c, 1));
    c = start;
    c.push_back(refused(door_arg::null_data));
    expect_same_answers("null data", plain(c, 1));
    c = start;
    c.push_back(refused(door_arg::oversized));
    expect_same_answers("above the frame size limit", plain(c, 1));
    c = {frame_call(s[1], ZULDEC_NOT_CONFIGURED), frame_call(s[2], ZULDEC_NOT_CONFIGURED),
         frame_call(s[0], no)};
    expect_same_answers("frames before any sequence header", plain(c, 1));
    // The refused size also drops the old configuration: s[2] is then answered as if no header had
    // been seen, and only s[0] with its own header starts the stream again.
    c = {frame_call(s[0], no), frame_call(s[1], ok), frame_call(big, ZULDEC_NO_MEMORY),
         frame_call(s[2], ZULDEC_NOT_CONFIGURED), frame_call(s[0], no)};
    expect_same_answers("a refused size", plain(c, 1));
    c = start;
    for (size_t i = 1; i < 4; ++i) c.push_back(frame_call(s[i], ok));
    // The first frame of a new size answers no picture, so it does not show the one held from the
    // old size. The return to s[0] repeats this in the other direction.
    c.push_back(frame_call(other[0], no));
    for (size_t i = 1; i < other.size(); ++i) c.push_back(frame_call(other[i], ok));
    c.push_back(frame_call(s[0], no));
    expect_same_answers("size changes", plain(c, 1));
    // an empty frame has no picture: it answers whether one is due
    c = {frame_call(empty, ZULDEC_NOT_CONFIGURED), frame_call(s[0], no), frame_call(empty, no),
         frame_call(s[1], ok), frame_call(empty, ok)};
    expect_same_answers("empty frames", plain(c, 2));
    c = {frame_call(s[0], no), frame_call(half, ok)};
    expect_same_answers("a lost fragment", plain(c, 2));
    c = {frame_call(s[0], no), frame_call(all_lost, no)};
    expect_same_answers("every fragment lost", plain(c, 2));
    c = {frame_call(s[0], no), frame_call(no_fragments, ok)};
    expect_same_answers("no fragments", plain(c, 2));
    // a new size without a picture, then a predicted picture with no reference
    // at all: refused at its first slice, shown later with every slice concealed
    const call header_only{
        std::vector<uint8_t>(other[0].bytes.begin(), other[0].bytes.begin() + 12), true, {}};
    c = {frame_call(s[0], no), frame_call(s[1], ok), frame_call(header_only, no)};
    for (size_t i = 1; i < other.size(); ++i) c.push_back(frame_call(other[i], i == 1 ? no : ok));
    expect_same_answers("a predicted picture without references", c);
    // bidirectional pictures with one reference: refused at their first slice
    c = {frame_call(s[0], no), frame_call(s[2], ok), frame_call(s[3], ok), frame_call(s[1], ok)};
    expect_same_answers("slices without their references", plain(c, 4));
}

TEST(ThreadedDoors, LargeFramesDoNotStayResident) {
    stream s = encoded(synthetic_kind::pan, 64, 48, 12, ibbp(28, 0));
    // Pads three frames with 16 MiB of zeros each, so the input buffers have to grow far beyond
    // what a 64x48 picture needs. The expected pictures come from the same padded stream.
    for (size_t i = 1; i < 4; ++i) s[i].bytes.resize(s[i].bytes.size() + (16u << 20), 0);
    const std::vector<shown> want = sync_pictures(s, ZULDEC_CPU_ALL);
    for (int threads : {1, 4}) {
        zuldec_settings st;
        zuldec_default_settings(&st);
        st.threads = threads;
        zuldec_context *ctx = nullptr;
        ASSERT_EQ(zuldec_open(&ctx, &st), ZULDEC_SUCCESS);
        threaded_run run;
        for (const call &k : s) {
            while (zuldec_send_frame(ctx, k.bytes.data(), int(k.bytes.size()), nullptr) ==
                   ZULDEC_AGAIN) {
                zuldec_picture p;
                ASSERT_EQ(zuldec_get_picture(ctx, &p), ZULDEC_SUCCESS);
                run.pictures.push_back(shown_of(p));
                zuldec_picture_unref(&p);
            }
        }
        zuldec_drain(ctx);
        zuldec_picture p;
        while (zuldec_get_picture(ctx, &p) == ZULDEC_SUCCESS) {
            run.pictures.push_back(shown_of(p));
            zuldec_picture_unref(&p);
        }
        expect_same(want, run, "threads " + std::to_string(threads));
        // every frame buffer is back to what pictures of this size need
        const auto *t = reinterpret_cast<const zuldec::threaded_decoder *>(ctx);
        for (const frame_job *j : t->jobs) EXPECT_LE(j->buffers.input_capacity, size_t(1) << 20);
        zuldec_close(&ctx);
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A fragment list the decoder cannot copy under a limit on the address space:
// ZULDEC_NO_MEMORY, and the process goes on (in a child, which the limit binds).
TEST(ThreadedDoors, AFragmentListThatCannotBeCopiedIsOutOfMemory) {
    // The sanitizers are excluded above because they reserve a large address space of their own,
    // which a limit on it would break.
    const stream s = encoded(synthetic_kind::pan, 32, 32, 2, ibbp(28, 0));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The list is allocated before the limit is set, so only the decoder's copy can fail. It
        // has 62,914,560 entries of 8 bytes.
        std::vector<fragment> list(size_t(60) << 20, fragment{1, 0}); // 480 MiB
        rlimit limit{};
        long pages = 0;
        // The first number in statm is the size of the address space in pages. The limit is that
        // size plus 200 MiB, enough for a small decoder but not for a second list of 480 MiB.
        std::ifstream("/proc/self/statm") >> pages;
        limit.rlim_cur = limit.rlim_max =
            rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (200u << 20);
        setrlimit(RLIMIT_AS, &limit);
        zuldec_settings st;
        zuldec_default_settings(&st);
        // A single thread starts no workers, whose stacks would also take from the limited address
        // space.
        st.threads = 1;
        zuldec_context *ctx = nullptr;
        if (zuldec_open(&ctx, &st) != ZULDEC_SUCCESS) _exit(2);
        const fragment_list fl{uint32_t(list.size()), list.data()};
        const int r = zuldec_send_frame(ctx, s[0].bytes.data(), int(s[0].bytes.size()), &fl);
        // the stream goes on
        const int next = zuldec_send_frame(ctx, s[0].bytes.data(), int(s[0].bytes.size()), nullptr);
        zuldec_close(&ctx);
        // _exit() ends the child without running the exit handlers and googletest code it
        // inherited. 0 is a pass, 1 a wrong answer and 2 a decoder that did not open.
        _exit(r == ZULDEC_NO_MEMORY && next == ZULDEC_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that was killed has no exit status to read, so this is checked before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(ThreadedDoors, ThreadsAndDelayAreClamped) {
    // Values at the edge of int: INT_MAX / 2 + 1 is the smallest one whose double no longer fits,
    // so a sum or product made before clamping would overflow.
    for (const auto &[threads, delay] :
         {std::pair{INT_MAX, 0}, std::pair{INT_MAX - 1, INT_MAX}, std::pair{3, INT_MAX / 2 + 1}}) {
        zuldec_settings st;
        zuldec_default_settings(&st);
        st.threads = threads;
        st.max_frame_delay = delay;
        zuldec_context *ctx = nullptr;
        ASSERT_EQ(zuldec_open(&ctx, &st), ZULDEC_SUCCESS);
        EXPECT_EQ(zuldec_thread_count(ctx), threads > ZULDEC_MAX_THREADS ? ZULDEC_MAX_THREADS : 3);
        const stream s = encoded(synthetic_kind::pan, 32, 32, 4, ibbp(28, 0));
        // No picture is taken in between, so each of the four frames must find room without
        // ZULDEC_AGAIN. The close then comes with frames still inside.
        for (const call &k : s)
            EXPECT_EQ(zuldec_send_frame(ctx, k.bytes.data(), int(k.bytes.size()), nullptr),
                      ZULDEC_SUCCESS);
        zuldec_close(&ctx);
    }
}

TEST(ThreadedInterface, ArgumentsAndResults) {
    zuldec_settings st;
    zuldec_default_settings(&st);
    EXPECT_EQ(st.threads, 0);
    EXPECT_EQ(st.max_frame_delay, 0);
    EXPECT_EQ(st.cpu_mask, ZULDEC_CPU_ALL);
    EXPECT_EQ(zuldec_open(nullptr, &st), ZULDEC_INVALID_ARGUMENT);
    // Starts with a pointer that is not null, so the check after the failed open shows that
    // zuldec_open() cleared it and did not just leave it alone.
    zuldec_context *c = reinterpret_cast<zuldec_context *>(&st);
    EXPECT_EQ(zuldec_open(&c, nullptr), ZULDEC_INVALID_ARGUMENT);
    EXPECT_EQ(c, nullptr);
    st.threads = -1;
    EXPECT_EQ(zuldec_open(&c, &st), ZULDEC_INVALID_ARGUMENT);
    st.threads = 2;
    // Reserved fields must be zero. The other settings are valid at this point, so the refusal can
    // only come from this one.
    st.reserved[3] = 1;
    EXPECT_EQ(zuldec_open(&c, &st), ZULDEC_INVALID_ARGUMENT);
    st.reserved[3] = 0;
    st.max_frame_delay = 1;
    ASSERT_EQ(zuldec_open(&c, &st), ZULDEC_SUCCESS);
    EXPECT_EQ(zuldec_thread_count(c), 2);

    zuldec_picture p;
    EXPECT_EQ(zuldec_send_frame(nullptr, nullptr, 0, nullptr), ZULDEC_INVALID_ARGUMENT);
    EXPECT_EQ(zuldec_send_frame(c, nullptr, 5, nullptr), ZULDEC_INVALID_ARGUMENT);
    EXPECT_EQ(zuldec_send_frame(c, reinterpret_cast<const uint8_t *>(""), -1, nullptr),
              ZULDEC_INVALID_ARGUMENT);
    EXPECT_EQ(zuldec_get_picture(nullptr, &p), ZULDEC_INVALID_ARGUMENT);
    EXPECT_EQ(zuldec_get_picture(c, nullptr), ZULDEC_INVALID_ARGUMENT);
    EXPECT_EQ(zuldec_drain(nullptr), ZULDEC_INVALID_ARGUMENT);
    // An open decoder that has been sent no accepted frame answers that it needs more input, which
    // is not an error.
    EXPECT_EQ(zuldec_get_picture(c, &p), ZULDEC_AGAIN);

    const stream s = encoded(synthetic_kind::pan, 32, 32, 4, ibbp(28, 0)); // I0 P3 B1 B2
    // a frame before any sequence header is dropped, as decode() drops it
    EXPECT_EQ(zuldec_send_frame(c, s[1].bytes.data(), int(s[1].bytes.size()), nullptr),
              ZULDEC_NOT_CONFIGURED);
    EXPECT_EQ(zuldec_send_frame(c, s[0].bytes.data(), int(s[0].bytes.size()), nullptr),
              ZULDEC_SUCCESS);
    EXPECT_EQ(zuldec_get_picture(c, &p), ZULDEC_AGAIN); // I0 is shown by the next frame
    // P3 makes I0 due for display. That one picture fills the delay of 1, so the next send is
    // turned away until it is taken.
    EXPECT_EQ(zuldec_send_frame(c, s[1].bytes.data(), int(s[1].bytes.size()), nullptr),
              ZULDEC_SUCCESS);
    // a delay of one: the next frame waits until I0 is taken
    EXPECT_EQ(zuldec_send_frame(c, s[2].bytes.data(), int(s[2].bytes.size()), nullptr),
              ZULDEC_AGAIN);
    ASSERT_EQ(zuldec_get_picture(c, &p), ZULDEC_SUCCESS);
    EXPECT_EQ(p.width, 32);
    EXPECT_EQ(p.height, 32);
    EXPECT_EQ(p.coding_type, 0);
    EXPECT_NE(p.internal, nullptr);
    zuldec_picture_unref(&p);
    zuldec_picture_unref(&p); // cleared: ignored
    zuldec_picture_unref(nullptr);

    // a refused size: as decode() answers it
    uint8_t big[12] = {0xFF, 0xFF, 0xFF, 0x08, 0x10, 0x01, 0x00, 0x10, 2, 2, 2, 2};
    zuldec_decoder *sync = create_decoder();
    std::vector<uint8_t> out(64);
    // 64 bytes of output are enough because the size is refused before any picture is written. The
    // fresh decoder has seen no header and the threaded one has, yet both must answer the same.
    const int sync_result = decode(sync, big, sizeof big, out.data(), nullptr);
    free_decoder(sync);
    EXPECT_EQ(zuldec_send_frame(c, big, sizeof big, nullptr), sync_result);

    // Closes with P3 still inside. The pointer is then null, and closing it again, or passing no
    // pointer at all, must do nothing.
    zuldec_close(&c);
    EXPECT_EQ(c, nullptr);
    zuldec_close(&c);
    zuldec_close(nullptr);
}

} // namespace
