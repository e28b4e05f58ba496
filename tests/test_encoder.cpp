// Encoder: every picture the public decoder outputs equals the encoder's
// reconstruction byte for byte, for both primitive sets, across picture
// types, slices, quantiser changes, odd sizes and rate control; and the
// decisions are real ones (every macroblock kind shows up, quality follows
// the quantiser, the bit rate follows its target).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "decode/residual.h"
#include "dsp/idct.h"
#include "encode/encoder.h"
#include "encode/encoder_gop.h"
#include "encode/encoder_transform.h"
#include "encode/synthetic.h"
#include "encode/y4m.h"
#include "zuldec.h"

namespace zuldec {
namespace {

// One row of the parameterised test: the input pattern, its length in pictures and the settings to
// encode it with.
struct sequence_case {
    const char *name;
    synthetic_kind kind;
    int frames;
    encoder_config cfg;
};

// The test framework finds this by argument lookup and shows the name in its messages; without it
// the structure would be printed as raw bytes.
void PrintTo(const sequence_case &c, std::ostream *os) { *os << c.name; }

encoder_config base_config(int w, int h) {
    encoder_config c;
    c.width = w;
    c.height = h;
    // expect_decoder_output compares against these reconstructions, so a test that decodes must
    // leave this on.
    c.keep_reconstruction = true;
    return c;
}

// Returns the frames in coding order. Pictures can wait inside the encoder for a later reference,
// so one call may add none or several to out, and encode_finish brings out the rest.
std::vector<coded_frame> encode_synthetic(synthetic_kind kind, int frames, encoder_config cfg) {
    std::string error;
    encoder *e = create_encoder(cfg, &error);
    // ASSERT cannot be used in a function that returns a value, so a failed creation is recorded
    // here and the empty result returned below; callers that need the frames check their number.
    EXPECT_NE(e, nullptr) << error;
    std::vector<coded_frame> out;
    if (!e) return out;
    yuv_image img;
    for (int i = 0; i < frames; ++i) {
        synthetic_frame(kind, cfg.width, cfg.height, i, img);
        EXPECT_TRUE(encode_picture(*e, img, out));
    }
    EXPECT_TRUE(encode_finish(*e, out));
    free_encoder(e);
    return out;
}

// Joins the planes as Y, Cb, Cr, the order in which the decoder fills its output buffer, so one
// vector comparison covers the picture.
std::vector<uint8_t> packed(const yuv_image &img) {
    std::vector<uint8_t> v(img.y);
    v.insert(v.end(), img.cb.begin(), img.cb.end());
    v.insert(v.end(), img.cr.begin(), img.cr.end());
    return v;
}

// Decodes the frames through the public interface with the primitives of
// mask and compares every output, in display order, with the encoder's
// reconstructions.
void expect_decoder_output(const std::vector<coded_frame> &frames, unsigned mask) {
    ASSERT_FALSE(frames.empty());
    const int w = frames[0].recon.width, h = frames[0].recon.height;
    std::vector<const yuv_image *> shown(frames.size(), nullptr);
    for (const coded_frame &f : frames) {
        ASSERT_LT(size_t(f.report.display), shown.size());
        // Frames arrive in coding order while the decoder outputs in display order. For frames
        // coded as 0, 2, 1, this puts the second frame's reconstruction at index 2.
        shown[size_t(f.report.display)] = &f.recon;
    }
    // The mask is a process-wide setting that the decoder picks up on creation. It is put back at
    // once, before the null check can return, so later tests are unaffected.
    const unsigned old = zuldec_set_cpu_mask(mask);
    zuldec_decoder *d = create_decoder();
    zuldec_set_cpu_mask(old);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> out(size_t(w) * size_t(h) + 2 * size_t(w / 2) * size_t(h / 2));
    size_t next = 0;
    // A call that yields no picture leaves next where it is, which is normal while the decoder
    // holds one back for display order. A decoding error is passed over in the same way and shows
    // up as a short count at the end.
    auto check = [&](int r) {
        if (r != ZULDEC_OK) return;
        ASSERT_LT(next, shown.size());
        EXPECT_TRUE(packed(*shown[next]) == out) << "display picture " << next << " mask " << mask;
        ++next;
    };
    for (const coded_frame &f : frames) {
        int leading = 0;
        // the frame is what the frame scanner cuts from a stream
        ASSERT_EQ(get_frame_length(f.bytes.data(), int(f.bytes.size()), &leading),
                  int(f.bytes.size()));
        ASSERT_EQ(leading, 0);
        check(decode(d, f.bytes.data(), int(f.bytes.size()), out.data(), nullptr));
    }
    // The decoder still holds the last picture in display order after the final frame, so the
    // count is complete only after this flush.
    check(zuldec_flush(d, out.data()));
    EXPECT_EQ(next, shown.size());
    free_decoder(d);
}

class DecoderMatches : public testing::TestWithParam<sequence_case> {};

TEST_P(DecoderMatches, ForBothPrimitiveSets) {
    const sequence_case &c = GetParam();
    // Each stream is decoded by both sets, which gives all four pairings of encoder and decoder
    // primitives.
    for (unsigned mask : {0u, unsigned(ZULDEC_CPU_ALL)}) {
        encoder_config cfg = c.cfg;
        cfg.cpu_mask = mask;
        const std::vector<coded_frame> frames = encode_synthetic(c.kind, c.frames, cfg);
        // Must hold first, since the display indices are checked against a table as long as the
        // list of frames.
        ASSERT_EQ(frames.size(), size_t(c.frames));
        expect_decoder_output(frames, mask);
        // the levels suit both transforms: the other set decodes the same
        expect_decoder_output(frames, mask ? 0u : unsigned(ZULDEC_CPU_ALL));
    }
}

// The lambdas passed as tweak capture nothing, which is what lets them convert to a plain function
// pointer. Each starts from base_config and changes just what its case is about.
sequence_case make_case(const char *name, synthetic_kind kind, int w, int h, int frames,
                        void (*tweak)(encoder_config &)) {
    sequence_case c{name, kind, frames, base_config(w, h)};
    tweak(c.cfg);
    return c;
}

const sequence_case sequence_cases[] = {
    make_case("intra_slices", synthetic_kind::scene, 64, 48, 2,
              [](encoder_config &c) {
                  c.qp = 20;
                  c.slice_height = 1;
              }),
    make_case("ippp_aq", synthetic_kind::scene, 80, 64, 5,
              [](encoder_config &c) {
                  c.qp = 26;
                  c.adaptive_qp = true;
                  c.slice_height = 2;
              }),
    make_case("ibbp_key", synthetic_kind::pan, 96, 64, 9,
              [](encoder_config &c) {
                  c.qp = 30;
                  c.gop.bframes = 2;
                  c.gop.kpint = 6;
                  c.slice_height = 2;
                  c.adaptive_qp = true;
              }),
    // odd block counts in both directions, and a size that is no multiple of 8
    make_case("odd_blocks", synthetic_kind::scene, 72, 40, 5,
              [](encoder_config &c) {
                  c.qp = 24;
                  // Five pictures run through the pattern once, in the coding order 0I 2P 1B 4K 3B
                  // that the CodingOrder test expects.
                  c.gop.pattern = "IBPBK";
              }),
    make_case("ragged_size", synthetic_kind::pan, 61, 35, 4,
              [](encoder_config &c) {
                  c.qp = 18;
                  c.gop.bframes = 1;
              }),
    make_case("low_qp_intra_period", synthetic_kind::scene, 48, 32, 6,
              [](encoder_config &c) {
                  c.qp = 4;
                  c.gop.bframes = 1;
                  c.gop.keyint = 4;
              }),
    make_case("rate_control", synthetic_kind::scene, 64, 48, 6,
              [](encoder_config &c) {
                  // Sets a bit rate in place of a quantiser, so the decoder also has to follow
                  // quantisers the encoder picks for itself.
                  c.bitrate = 150000;
                  c.gop.bframes = 1;
              }),
};

INSTANTIATE_TEST_SUITE_P(Encoder, DecoderMatches, testing::ValuesIn(sequence_cases),
                         [](const testing::TestParamInfo<sequence_case> &i) {
                             return std::string(i.param.name);
                         });

// The reconstruction does not depend on the primitive set: levels are kept
// where both inverse transforms agree, so both sets give the same stream.
TEST(Encoder, StreamIsTheSameForBothPrimitiveSets) {
    encoder_config cfg = base_config(64, 48);
    cfg.qp = 12;
    cfg.gop.bframes = 1;
    cfg.cpu_mask = 0;
    const std::vector<coded_frame> ref = encode_synthetic(synthetic_kind::scene, 4, cfg);
    cfg.cpu_mask = ZULDEC_CPU_ALL;
    const std::vector<coded_frame> acc = encode_synthetic(synthetic_kind::scene, 4, cfg);
    ASSERT_EQ(ref.size(), acc.size());
    for (size_t i = 0; i < ref.size(); ++i) EXPECT_EQ(ref[i].bytes, acc[i].bytes) << i;
}

TEST(Encoder, EveryMacroblockKindIsChosenSomewhere) {
    // Totals over both inputs: it is enough for a kind to appear in one of them. B pictures are
    // switched on because the backward and direct kinds depend on them.
    int used[int(mb_class::count)] = {};
    for (synthetic_kind kind : {synthetic_kind::scene, synthetic_kind::pan}) {
        encoder_config cfg = base_config(160, 96);
        cfg.qp = 26;
        cfg.gop.bframes = 2;
        cfg.gop.kpint = 6;
        for (const coded_frame &f : encode_synthetic(kind, 10, cfg))
            for (int i = 0; i < int(mb_class::count); ++i) used[i] += f.report.mb_count[i];
    }
    // Indexed by mb_class, so the names must keep the order of that enumeration and grow with it.
    const char *names[] = {"intra",   "skip",     "16x16",  "16x8",       "8x16",
                           "forward", "backward", "direct", "direct skip"};
    for (int i = 0; i < int(mb_class::count); ++i) EXPECT_GT(used[i], 0) << names[i];
}

TEST(Encoder, QualityAndSizeFollowTheQuantiser) {
    // Starts at the largest value, and the quality below at 100 dB, so the first quantiser passes
    // both comparisons; each later one must give fewer bits and a lower PSNR than the one before.
    uint64_t last_bits = ~uint64_t(0);
    double last_psnr = 100;
    for (int qp : {8, 20, 32, 44}) {
        encoder_config cfg = base_config(64, 48);
        cfg.qp = qp;
        cfg.gop.bframes = 1;
        uint64_t bits = 0, sse = 0, samples = 0;
        for (const coded_frame &f : encode_synthetic(synthetic_kind::scene, 4, cfg)) {
            bits += f.report.bits;
            sse += f.report.sse[0];
            samples += f.report.samples[0];
        }
        // Squared errors are summed over all pictures before the conversion, which is not the same
        // as averaging the PSNR of each picture.
        const double psnr = psnr_from_sse(sse, samples);
        EXPECT_LT(bits, last_bits) << qp;
        EXPECT_LT(psnr, last_psnr) << qp;
        if (qp == 8) {
            EXPECT_GT(psnr, 45.0);
        }
        if (qp == 32) {
            EXPECT_GT(psnr, 28.0);
        }
        last_bits = bits;
        last_psnr = psnr;
    }
}

TEST(Encoder, RateControlMeetsTheTarget) {
    for (double target : {100000.0, 400000.0}) {
        encoder_config cfg = base_config(96, 64);
        cfg.keep_reconstruction = false;
        cfg.bitrate = target;
        cfg.gop.bframes = 2;
        cfg.gop.kpint = 12;
        uint64_t bits = 0;
        const std::vector<coded_frame> frames = encode_synthetic(synthetic_kind::scene, 50, cfg);
        for (const coded_frame &f : frames) bits += f.report.bits;
        // Takes 25 pictures per second, so 50 pictures last two seconds. A target of 100000 allows
        // 200000 bits in all, and the 15 percent margin accepts 170000 to 230000.
        const double rate = double(bits) * 25.0 / double(frames.size());
        EXPECT_NEAR(rate / target, 1.0, 0.15) << target;
    }
}

TEST(Encoder, SizesBeyondTheSyntaxAreRefused) {
    std::string error;
    const int sizes[][2] = {{0, 16}, {4100, 16}, {64, 2040}};
    for (const auto &s : sizes) {
        encoder_config cfg = base_config(s[0], s[1]);
        EXPECT_EQ(create_encoder(cfg, &error), nullptr) << s[0] << "x" << s[1];
    }
    // 2032 lines are accepted where 2040 were refused, so this picture is at the tall end and the
    // encoder has to adjust the requested slice height.
    encoder_config cfg = base_config(64, 2032);
    cfg.slice_height = 1; // 127 block rows: slices would start too low
    encoder *e = create_encoder(cfg, &error);
    ASSERT_NE(e, nullptr);
    const int rows = encoder_slice_rows(*e);
    // 2032 lines make 254 rows of 8. Rounding 254 up to a multiple of rows and taking one slice
    // off gives the first row of the last slice: rows = 254 gives 0 and passes, while rows = 128
    // gives 128 and fails.
    EXPECT_LE((254 + rows - 1) / rows * rows - rows, 63);
    free_encoder(e);
}

struct gop_case {
    gop_config cfg;
    int pictures;
    const char *coded; // coding order as display index and type letter
};

TEST(EncoderGop, CodingOrder) {
    // In the first case, pictures 1 and 2 wait until 3 has been coded as their later reference,
    // which gives 0I 3P 1B 2B. In the second, the 4 in the last field turns picture 4 into a K.
    const gop_case cases[] = {
        {{"", 2, 0, 0}, 7, "0I 3P 1B 2B 6P 4B 5B"},
        {{"", 1, 0, 4}, 7, "0I 2P 1B 4K 3B 6P 5B"},
        // a group between two key pictures: the later one is coded as predicted
        {{"IBK", 0, 0, 0}, 6, "0I 2P 1B 3I 5P 4B"},
        {{"IBPBK", 0, 0, 0}, 5, "0I 2P 1B 4K 3B"},
        // an intra picture after a key picture turns the group into predicted pictures
        {{"", 1, 2, 0}, 5, "0I 1P 2I 3P 4I"},
        // the input ends inside a group: its last picture becomes a reference
        {{"", 3, 0, 0}, 7, "0I 4P 1B 2B 3B 6P 5B"},
    };
    for (const gop_case &c : cases) {
        gop_state s;
        s.cfg = c.cfg;
        std::vector<coded_picture> out;
        // No image is passed: the state numbers the pictures itself, so the order can be tested
        // without encoding anything.
        for (int i = 0; i < c.pictures; ++i) gop_push(s, out);
        gop_flush(s, out);
        std::string got;
        for (const coded_picture &p : out) {
            if (!got.empty()) got += ' ';
            got += std::to_string(p.display) + picture_type_name(p.type);
        }
        EXPECT_EQ(got, c.coded) << c.cfg.pattern << " " << c.cfg.bframes;
    }
}

// Levels keep both inverse transforms in step: a negative level on a
// rounding tie (qp 41, DC -40) is moved off it.
TEST(EncoderTransform, LevelsStayExactThroughBothTransforms) {
    alignas(16) int16_t levels[64] = {};
    levels[0] = -40;
    // False reports that the levels did not hold as given and were changed; the rest of the test
    // looks at the changed ones.
    EXPECT_FALSE(make_transform_exact(41, levels));
    alignas(16) int16_t a[64], b[64];
    std::memcpy(a, levels, sizeof a);
    std::memcpy(b, levels, sizeof b);
    dequant_idct8x8_ref(41, a);
    dequant_idct8x8_16bit(41, b);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // Clearing the level would also make both transforms agree, but would throw the coefficient
    // away.
    EXPECT_NE(levels[0], 0);
}

TEST(EncoderTransform, QuantisedResidualComesBackWithinAStep) {
    uint32_t seed = 1;
    for (int qp : {0, 10, 24}) {
        alignas(16) int16_t residual[64], levels[64];
        for (int16_t &r : residual) {
            // A small generator with unsigned wraparound, so the data is the same on every
            // platform. The top 8 bits less 128 give -128..127; the first step has 60 in the top
            // byte, so r is -68.
            seed = seed * 1664525u + 1013904223u;
            r = int16_t(int(seed >> 24) - 128);
        }
        double ideal[64];
        forward_transform8x8(residual, ideal);
        const quant_result q = quantise8x8(ideal, qp, 0.0, coeff_set::inter_luma, levels);
        ASSERT_TRUE(q.coded);
        // Works in place: from here on levels holds the rebuilt residual, not the quantised
        // levels.
        dequant_idct8x8_ref(qp, levels);
        double sse = 0;
        for (int i = 0; i < 64; ++i)
            sse += double(levels[i] - residual[i]) * (levels[i] - residual[i]);
        const double step = quant_step(qp);
        // An error spread evenly over plus or minus one step has a mean square of step * step / 3.
        // The added 1.0 leaves room for integer rounding when the step is small; a step of 6
        // allows 13.
        EXPECT_LT(sse / 64, step * step / 3 + 1.0) << qp;
    }
}

TEST(EncoderTransform, ChainsOfMinusOneAreBrokenUp) {
    alignas(16) int16_t levels[64] = {};
    for (int p = 0; p < 12; ++p) levels[zigzag_scan[p]] = -1;
    bit_writer scratch;
    // Makes sure the twelve levels really produce a long run of one bits; without it the limit
    // checked below could hold with nothing done.
    ASSERT_GT(longest_one_run(coeff_set::intra_luma, levels, scratch), 24);
    EXPECT_TRUE(limit_one_runs(20, coeff_set::intra_luma, levels, scratch));
    EXPECT_LE(longest_one_run(coeff_set::intra_luma, levels, scratch), block_one_run_limit);
}

TEST(Y4m, ReadsWhatItWritesAndRefusesOtherFormats) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    yuv_image a, b;
    // Odd dimensions make the chroma planes round, so writer and reader must agree on the rounded
    // size.
    synthetic_frame(synthetic_kind::pan, 21, 11, 3, a);
    y4m_info info{21, 11, 30000, 1001};
    ASSERT_TRUE(y4m_write_header(f, info));
    ASSERT_TRUE(y4m_write_frame(f, a));
    // A second frame shows that the reader stops exactly where the first one ends.
    ASSERT_TRUE(y4m_write_frame(f, a));
    // Besides going back to the start, C requires a repositioning call between writing a stream
    // and reading from it.
    std::rewind(f);
    y4m_reader r;
    ASSERT_TRUE(y4m_open(r, f)) << r.error;
    EXPECT_EQ(r.info.width, 21);
    EXPECT_EQ(r.info.fps_num, 30000);
    EXPECT_EQ(r.info.fps_den, 1001);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(y4m_read_frame(r, b));
        EXPECT_EQ(packed(a), packed(b));
    }
    // The end of the file also returns false; the empty error text is what tells it from a damaged
    // frame.
    EXPECT_FALSE(y4m_read_frame(r, b));
    EXPECT_TRUE(r.error.empty());
    std::fclose(f);

    f = std::tmpfile();
    // The header is well formed apart from its 4:2:2 chroma format, so the refusal can be put down
    // to that.
    std::fputs("YUV4MPEG2 W16 H16 F25:1 C422\n", f);
    std::rewind(f);
    EXPECT_FALSE(y4m_open(r, f));
    std::fclose(f);
}

} // namespace
} // namespace zuldec
