// Long random streams from the stream writer: random picture types, slice
// types mixed inside a picture, vector differences of every size (also ones
// whose codes have more leading zeros than the reader counts), skip runs past
// the slice's end, random residuals, quantisers at both ends of the range with
// quantiser changes, odd picture sizes, missing slices and fragments lost in
// transport. Every stream goes through a decoder on the portable primitives
// and one on the processor's own: each call returns a documented result, both
// decoders the same one. On tame streams (levels of magnitude 2 at most,
// quantisers up to 22, vector differences and runs whose codes the reader
// takes as written) the accelerated inverse transform is exact and both
// decoders must also produce the same pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "encode/stream_writer.h"
#include "zuldec.h"

namespace zuldec {
namespace {

using rng_t = std::mt19937;

int rand_in(rng_t &rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(rng_t &rng, int percent) { return rand_in(rng, 0, 99) < percent; }

bool documented(int r) { return r == 1 || r == -1 || r == -2 || r == -4; }

size_t output_bytes(int w, int h) {
    return size_t(w) * size_t(h) + 2 * size_t(w / 2) * size_t(h / 2);
}

struct stream_style {
    bool tame;
};

int32_t random_diff(rng_t &rng, const stream_style &st) {
    int r = rand_in(rng, 0, 99);
    if (r < 40) return rand_in(rng, -12, 12);
    if (r < 65) return rand_in(rng, -600, 600);
    if (r < 80) return rand_in(rng, -32767, 32767);
    if (r < 88 || st.tame) return rand_in(rng, -65535, 65535);
    constexpr int32_t extremes[] = {std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::min(),
                                    1 << 30,
                                    -(1 << 30),
                                    65536,
                                    -65536};
    if (r < 93) return extremes[rand_in(rng, 0, 5)];
    return int32_t(rng());
}

// Levels of one block, or none (uncoded).
bool random_block(rng_t &rng, const stream_style &st, std::array<int16_t, 64> &b) {
    b.fill(0);
    if (chance(rng, 45)) return false;
    const int n = chance(rng, 8) ? 64 : rand_in(rng, 1, 8);
    for (int i = 0; i < n; i++) {
        int pos = n == 64 ? i : rand_in(rng, 0, chance(rng, 70) ? 15 : 63);
        int level;
        if (st.tame) {
            level = rand_in(rng, 1, 2) * (chance(rng, 50) ? 1 : -1);
        } else {
            int r = rand_in(rng, 0, 99);
            level = r < 70 ? rand_in(rng, -8, 8)
                           : (r < 95 ? rand_in(rng, -3000, 3000) : rand_in(rng, -32768, 32767));
        }
        b[size_t(pos)] = int16_t(level);
    }
    return true;
}

int random_qp(rng_t &rng, const stream_style &st) {
    if (st.tame) return rand_in(rng, 0, 20);
    constexpr int ends[] = {0, 1, 62, 63};
    return chance(rng, 35) ? ends[rand_in(rng, 0, 3)] : rand_in(rng, 0, 63);
}

// Writes the macroblocks of one slice with random decisions.
void write_random_slice(rng_t &rng, const stream_style &st, slice_writer &s) {
    const int type = int(s.header.coding_type);
    const bool qp_change = s.header.qp_change != 0;
    std::array<std::array<int16_t, 64>, 6> blocks;
    while (s.cursor < s.mb_count) {
        if (type != 0 && s.run_due && s.pending_skips == 0 && chance(rng, 4)) {
            // a raw run, often past the slice's end
            const uint32_t left = uint32_t(s.mb_count - s.cursor);
            uint32_t n;
            int r = rand_in(rng, 0, 9);
            if (r < 4)
                n = uint32_t(rand_in(rng, 0, 3));
            else if (r < 8 || st.tame)
                n = left + uint32_t(rand_in(rng, 0, 1000));
            else
                n = chance(rng, 50) ? 0xFFFFFFFEu : uint32_t(rng());
            if (st.tame) n = std::min<uint32_t>(n, 65534);
            ASSERT_EQ(write_skip_run(s, n), 0);
            continue;
        }
        if (type != 0 && chance(rng, 25) && write_mb(s, skipped_mb()) == 0) continue;
        mb_syntax mb;
        int r = rand_in(rng, 0, 99);
        if (type == 0 || r < 15) {
            mb = intra_mb(
                rand_in(rng, 0, 4), rand_in(rng, 0, 4), rand_in(rng, 0, 4), rand_in(rng, 0, 4),
                chance(rng, 3) ? uint32_t(rand_in(rng, 4, 1000)) : uint32_t(rand_in(rng, 0, 3)));
        } else if (type == 2) {
            if (r < 45)
                mb = direct_mb();
            else
                mb = bi_mb(rand_in(rng, 0, 1), {random_diff(rng, st), random_diff(rng, st)},
                           chance(rng, 50));
        } else {
            constexpr int types[] = {0, 0, 0, 1, 2, 3, 5};
            mb = inter_mb(types[rand_in(rng, 0, 6)], {random_diff(rng, st), random_diff(rng, st)},
                          {random_diff(rng, st), random_diff(rng, st)});
        }
        for (int k = 0; k < 6; k++) {
            const int16_t *p =
                random_block(rng, st, blocks[size_t(k)]) ? blocks[size_t(k)].data() : nullptr;
            if (k < 4)
                mb.res.luma[k] = p;
            else
                mb.res.chroma[k - 4] = p;
        }
        if (qp_change) mb.qp_delta = std::array<int, 3>{0, 2, -2}[size_t(rand_in(rng, 0, 2))];
        ASSERT_EQ(write_mb(s, mb), 0);
    }
}

struct frame_case {
    std::vector<uint8_t> input;      // the bytes that arrived
    std::vector<fragment> fragments; // empty: no list, the whole frame arrived
    int w = 0, h = 0;                // picture size after this frame
};

// Splits a frame into fragments, some of them lost: lost bytes do not reach
// the decoder. Cuts fall anywhere, or only where slices begin (cuts), so that
// no fragment starts inside a slice's data; then the first keep bytes are
// never lost.
void lose_fragments(rng_t &rng, const std::vector<uint8_t> &frame, const std::vector<size_t> *cuts,
                    size_t keep, frame_case &fc) {
    fc.input.clear();
    fc.fragments.clear();
    size_t at = 0, next_cut = 0;
    while (at < frame.size()) {
        size_t len = std::min(frame.size() - at, size_t(rand_in(rng, 1, 160)));
        if (cuts) {
            while (next_cut < cuts->size() && (*cuts)[next_cut] <= at) next_cut++;
            len = (next_cut < cuts->size() ? (*cuts)[next_cut] : frame.size()) - at;
        }
        fragment f{uint32_t(len), chance(rng, 15) ? 1u : 0u};
        if (cuts && at < keep) f.lost = 0;
        if (!f.lost)
            fc.input.insert(fc.input.end(), frame.begin() + long(at),
                            frame.begin() + long(at + len));
        fc.fragments.push_back(f);
        at += len;
    }
}

sequence_header random_sequence(rng_t &rng) {
    // odd sizes: widths of odd block counts, 264, sizes that are no multiple of 8 or 16
    constexpr std::array<std::array<int, 2>, 14> sizes = {{{16, 16},
                                                           {24, 40},
                                                           {264, 216},
                                                           {264, 40},
                                                           {200, 120},
                                                           {100, 76},
                                                           {88, 72},
                                                           {8, 8},
                                                           {40, 8},
                                                           {136, 24},
                                                           {352, 288},
                                                           {8, 200},
                                                           {7, 30},
                                                           {48, 4}}};
    sequence_header seq{};
    if (chance(rng, 70)) {
        const auto &s = sizes[size_t(rand_in(rng, 0, int(sizes.size()) - 1))];
        seq.width = s[0];
        seq.height = s[1];
    } else {
        seq.width = rand_in(rng, 1, 320);
        seq.height = chance(rng, 5) ? 0 : rand_in(rng, 1, 240);
    }
    for (int &sh : seq.slice_heights) {
        int r = rand_in(rng, 0, 99);
        sh = r < 75 ? 2 * rand_in(rng, 1, 5)
                    : (r < 85 ? 2 * rand_in(rng, 0, 2) + 1 : (r < 92 ? 0 : 255));
    }
    return seq;
}

std::vector<uint8_t> sequence_bytes(const sequence_header &seq) {
    bit_writer bw;
    write_sequence_header(bw, seq);
    return bw.bytes;
}

// One frame of the stream; seq is the size the decoder holds (or is told).
void random_frame(rng_t &rng, const stream_style &st, sequence_header &seq, bool &configured,
                  frame_case &fc) {
    std::vector<uint8_t> frame;
    if (!configured || chance(rng, 8)) {
        if (!st.tame && chance(rng, 15)) {
            // a size the decoder refuses: nothing changes
            sequence_header big = seq;
            big.width = 5000;
            frame = sequence_bytes(big);
        } else {
            if (!configured || chance(rng, 60)) seq = random_sequence(rng);
            frame = sequence_bytes(seq);
            configured = true;
        }
    }
    const int type = std::array<int, 10>{0, 0, 1, 1, 1, 1, 2, 2, 3, 3}[size_t(rand_in(rng, 0, 9))];
    picture_writer pic = begin_picture(seq, coding_type(type));
    const int n = slice_count(pic);
    for (int i = 0; i < n && i < 64; i++) {
        if (chance(rng, 8) && i > 0) continue; // missing slice
        const int slice_type = i == 0 || chance(rng, 60) ? type : rand_in(rng, 0, 3);
        slice_writer s = begin_slice(pic, i * pic.slice_height, coding_type(slice_type),
                                     random_qp(rng, st), chance(rng, 50));
        ASSERT_NO_FATAL_FAILURE(write_random_slice(rng, st, s));
        slice_options opt;
        opt.escape = chance(rng, 5);
        if (!st.tame && chance(rng, 3)) opt.length = rand_in(rng, 0, 3000);
        if (chance(rng, 5)) opt.reserved = uint32_t(rand_in(rng, 0, 127));
        ASSERT_EQ(end_slice(s, opt), 0);
    }
    const size_t header = frame.size();
    frame.insert(frame.end(), pic.bytes.begin(), pic.bytes.end());
    if (!st.tame && chance(rng, 6) && frame.size() > header + 4) {
        // damage behind the sequence header: a flipped bit or a cut tail
        size_t at = header + size_t(rand_in(rng, 0, int(frame.size() - header) - 1));
        if (chance(rng, 50))
            frame[at] ^= uint8_t(1u << rand_in(rng, 0, 7));
        else
            frame.resize(at);
    }
    // tame streams keep their sequence headers and first slices: without them
    // the decoder would read the picture with the former size or slice heights,
    // or take its type from a slice of another type
    std::vector<size_t> cuts;
    for (const slice_extent &e : pic.slices) cuts.push_back(header + e.offset);
    const size_t keep = header + (pic.slices.empty() ? 0 : pic.slices[0].size);
    if (chance(rng, 40)) {
        // data emulating a start code inside a slice is decoded as a slice:
        // tame streams lose whole slices only
        lose_fragments(rng, frame, st.tame ? &cuts : nullptr, keep, fc);
    } else {
        fc.input = frame;
        fc.fragments.clear();
    }
    fc.w = seq.width;
    fc.h = seq.height;
}

struct decoder_pair {
    zuldec_decoder *portable = nullptr;
    zuldec_decoder *native = nullptr;

    decoder_pair() {
        const unsigned previous = zuldec_set_cpu_mask(0);
        portable = create_decoder();
        zuldec_set_cpu_mask(ZULDEC_CPU_ALL);
        native = create_decoder();
        zuldec_set_cpu_mask(previous);
    }
    ~decoder_pair() {
        free_decoder(portable);
        free_decoder(native);
    }
    decoder_pair(const decoder_pair &) = delete;
    decoder_pair &operator=(const decoder_pair &) = delete;
};

TEST(RandomStreams, EveryCallReturnsADocumentedResultOnBothPrimitiveSets) {
    constexpr int streams = 24;
    constexpr size_t out_size = 352 * 288 * 3 / 2;
    std::vector<uint8_t> out_a(out_size), out_b(out_size);
    int shown = 0, compared = 0;
    for (int n = 0; n < streams; n++) {
        rng_t rng(9000u + unsigned(n));
        const stream_style st{n % 2 == 0};
        SCOPED_TRACE(::testing::Message() << "stream " << n << (st.tame ? " (tame)" : ""));
        decoder_pair dp;
        // a call that copies nothing leaves the buffers as they were
        std::fill(out_a.begin(), out_a.end(), uint8_t(0));
        std::fill(out_b.begin(), out_b.end(), uint8_t(0));
        ASSERT_NE(dp.portable, nullptr);
        ASSERT_NE(dp.native, nullptr);
        sequence_header seq{};
        // a few streams open without a sequence header
        bool configured = false;
        if (n % 5 == 4) {
            // a picture before any sequence header
            const std::vector<uint8_t> early = {0xFF, 0xFF, 0xFF, 0x40, 0x00,
                                                0x06, 0x14, 0x00, 0xAA, 0x80};
            EXPECT_EQ(decode(dp.portable, early.data(), int(early.size()), out_a.data(), nullptr),
                      -1);
            EXPECT_EQ(decode(dp.native, early.data(), int(early.size()), out_b.data(), nullptr),
                      -1);
        }
        int w = 0, h = 0;
        const int frames = rand_in(rng, 20, 40);
        for (int f = 0; f < frames; f++) {
            frame_case fc;
            ASSERT_NO_FATAL_FAILURE(random_frame(rng, st, seq, configured, fc));
            fragment_list fl{uint32_t(fc.fragments.size()), fc.fragments.data()};
            const fragment_list *list = fc.fragments.empty() ? nullptr : &fl;
            // the input holds exactly the bytes that arrived, so that the
            // sanitizers see any read past them
            std::vector<uint8_t> in_a(fc.input), in_b(fc.input);
            const int ra = decode(dp.portable, in_a.data(), int(in_a.size()), out_a.data(), list);
            const int rb = decode(dp.native, in_b.data(), int(in_b.size()), out_b.data(), list);
            ASSERT_TRUE(documented(ra)) << "frame " << f << " result " << ra;
            ASSERT_EQ(ra, rb) << "frame " << f;
            if (ra != -2) {
                w = fc.w;
                h = fc.h;
            }
            if (ra == 1) {
                shown++;
                if (st.tame) {
                    const size_t bytes = output_bytes(w, h);
                    ASSERT_TRUE(
                        std::equal(out_a.begin(), out_a.begin() + long(bytes), out_b.begin()))
                        << "frame " << f << ", " << w << "x" << h;
                    compared++;
                }
            }
        }
        const int fa = zuldec_flush(dp.portable, out_a.data());
        const int fb = zuldec_flush(dp.native, out_b.data());
        EXPECT_TRUE(fa == 1 || fa == -4);
        EXPECT_EQ(fa, fb);
        if (fa == 1 && st.tame) {
            EXPECT_TRUE(
                std::equal(out_a.begin(), out_a.begin() + long(output_bytes(w, h)), out_b.begin()));
        }
    }
    // the streams get pictures out, and tame ones are compared
    EXPECT_GT(shown, streams * 8);
    EXPECT_GT(compared, streams * 3);
}

} // namespace
} // namespace zuldec
