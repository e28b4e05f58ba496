// End to end: streams from the stream writer, decoded through the public
// interface, against pictures worked out block by block. Every block of these
// pictures is flat: intra blocks only use predictions that copy a flat
// neighbour (or 128), residuals are DC levels whose flat offset is known, and
// skipped macroblocks copy (or, in bidirectional pictures, average) flat
// reference blocks. All quantisers stay at 5 or below, where the deblocking
// filter leaves every sample alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "encode/stream_writer.h"
#include "zuldec.h"

namespace zuldec {
namespace {

// Flat offset that a lone DC level adds at quantisers 0..7: dequantised
// d = (level * M + 2^13) >> 14, the horizontal pass keeps d, the vertical pass
// gives (8 d + 64) >> 7.
int dc_offset(int qp, int level) {
    constexpr int mult[8] = {32768, 36061, 38968, 42495, 46341, 50535, 55437, 60424};
    int d = (level * mult[qp] + 8192) >> 14;
    return (8 * d + 64) >> 7;
}

int clip255(int v) { return std::clamp(v, 0, 255); }

// One value per 8x8 luma block and per macroblock in each chroma plane.
struct flat_picture {
    int W8 = 0, H8 = 0;
    std::vector<int> luma;
    std::vector<int> chroma[2]; // first chroma plane, then the second

    void init(int w8, int h8) {
        W8 = w8;
        H8 = h8;
        luma.assign(size_t(W8 * H8), 0);
        for (auto &c : chroma) c.assign(size_t(W8 / 2 * (H8 / 2)), 0);
    }
    int &y(int bx, int by) { return luma[size_t(by * W8 + bx)]; }
    int y(int bx, int by) const { return luma[size_t(by * W8 + bx)]; }
    int &c(int p, int mbx, int mby) { return chroma[p][size_t(mby * (W8 / 2) + mbx)]; }
    int c(int p, int mbx, int mby) const { return chroma[p][size_t(mby * (W8 / 2) + mbx)]; }
};

// The decoder's output layout: luma, then the second chroma plane, then the first.
std::vector<uint8_t> image_of(const flat_picture &p) {
    int w = 8 * p.W8, h = 8 * p.H8;
    std::vector<uint8_t> out;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) out.push_back(uint8_t(p.y(x / 8, y / 8)));
    for (int plane : {1, 0})
        for (int y = 0; y < h / 2; y++)
            for (int x = 0; x < w / 2; x++) out.push_back(uint8_t(p.c(plane, x / 8, y / 8)));
    return out;
}

// Index and values of the first difference, for readable failures.
::testing::AssertionResult same_image(const std::vector<uint8_t> &got,
                                      const std::vector<uint8_t> &want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " vs " << want.size();
    for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << ": " << int(got[i]) << ", expected " << int(want[i]);
    return ::testing::AssertionSuccess();
}

using block = std::array<int16_t, 64>;

struct candidate {
    int mode;
    int value;
};

// Chooses an intra macroblock the flat model can follow: per luma block a mode
// whose prediction is a flat neighbour (or 128 with no neighbour at all) and a
// DC level; one chroma mode valid for both planes. Writes it and records the
// result in the model.
int write_flat_intra_mb(slice_writer &s, std::mt19937 &rng, flat_picture &fp, int qp) {
    const int sh = s.pic->slice_height;
    int mbx, mby;
    mb_position(s, s.cursor, mbx, mby);
    constexpr int levels[] = {0, 0, 0, 16, -16, 40, 100, -100};
    std::array<block, 6> blocks{};
    mb_syntax mb = intra_mb(0, 0, 0, 0, 0);
    if (s.header.qp_change) {
        int delta = int(rng() % 3) * 2 - 2;
        if (qp + delta >= 0) mb.qp_delta = delta;
    }
    int mb_qp = qp + mb.qp_delta;
    for (int k = 0; k < 4; k++) {
        int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
        bool top = by >= 1 && by % sh != 0;
        bool top_right = top && ((bx + 1 < fp.W8 && by % 2 == 0) || (bx % 2 == 0 && by % 2 == 1));
        bool left = bx >= 1;
        bool bottom_left = left && bx % 2 == 0 && by % 2 == 0 && by - 1 < fp.H8 - 2;
        std::vector<int> used;
        if (top) used.push_back(fp.y(bx, by - 1));
        if (top_right) used.push_back(fp.y(bx + 1, by - 1));
        if (left) used.push_back(fp.y(bx - 1, by));
        if (bottom_left) used.push_back(fp.y(bx - 1, by + 1));
        if (top && left) used.push_back(fp.y(bx - 1, by - 1));
        bool flat = std::all_of(used.begin(), used.end(), [&](int v) { return v == used[0]; });
        std::vector<candidate> c;
        if (top) c.push_back({0, fp.y(bx, by - 1)});
        if (left) c.push_back({1, fp.y(bx - 1, by)});
        if (used.empty()) c.push_back({2, 128});
        if (!used.empty() && flat) c.push_back({2, used[0]});
        if (top && left && flat) {
            c.push_back({3, used[0]});
            c.push_back({4, used[0]});
        }
        candidate pick = c[rng() % c.size()];
        int level = levels[rng() % 8];
        mb.luma_modes[k] = pick.mode;
        blocks[k][0] = int16_t(level);
        mb.res.luma[k] = blocks[k].data();
        fp.y(bx, by) = clip255(pick.value + dc_offset(mb_qp, level));
    }
    bool top = mby >= 1 && mby % (sh / 2) != 0;
    bool left = mbx >= 1;
    std::array<int, 2> pred[4] = {}; // per chroma mode and plane
    bool ok[4] = {};                 // mode usable in both planes
    ok[1] = left;
    ok[2] = top;
    bool flat[2] = {true, true};
    int dc[2] = {128, 128};
    for (int p = 0; p < 2; p++) {
        std::vector<int> used;
        if (top) used.push_back(fp.c(p, mbx, mby - 1));
        if (left) used.push_back(fp.c(p, mbx - 1, mby));
        if (top && left) used.push_back(fp.c(p, mbx - 1, mby - 1));
        for (int v : used) flat[p] = flat[p] && v == used[0];
        if (!used.empty()) dc[p] = used[0];
        if (left) pred[1][p] = fp.c(p, mbx - 1, mby);
        if (top) pred[2][p] = fp.c(p, mbx, mby - 1);
        pred[0][p] = dc[p];
        pred[3][p] = dc[p];
    }
    ok[0] = flat[0] && flat[1];
    ok[3] = top && left && ok[0];
    std::vector<int> modes;
    for (int m = 0; m < 4; m++)
        if (ok[m]) modes.push_back(m);
    int cmode = modes[rng() % modes.size()];
    mb.chroma_mode = uint32_t(cmode);
    for (int p = 0; p < 2; p++) {
        int level = levels[rng() % 8];
        blocks[4 + p][0] = int16_t(level);
        mb.res.chroma[p] = blocks[4 + p].data();
        fp.c(p, mbx, mby) = clip255(pred[cmode][p] + dc_offset(mb_qp, level));
    }
    return write_mb(s, mb);
}

// Writes every slice of a picture of the given type. Macroblocks of intra
// slices are intra; those of predicted and bidirectional slices are intra or
// skipped, a skipped one copying the forward reference (predicted) or
// averaging both references (bidirectional). Slice quantisers are 0..5.
void write_flat_picture(std::mt19937 &rng, const sequence_header &seq, int type, bool qp_changes,
                        const flat_picture *fwd, const flat_picture *bwd, picture_writer &pic,
                        flat_picture &fp) {
    pic = begin_picture(seq, coding_type(type));
    fp.init(pic.W8, pic.H8);
    for (int i = 0; i < slice_count(pic); i++) {
        int qp = int(rng() % 6);
        slice_writer s =
            begin_slice(pic, i * pic.slice_height, coding_type(type), qp, qp_changes && rng() % 2);
        while (s.cursor < s.mb_count) {
            if (type == 0 || rng() % 3 == 0) {
                ASSERT_EQ(write_flat_intra_mb(s, rng, fp, qp), 0);
                continue;
            }
            int mbx, mby;
            mb_position(s, s.cursor, mbx, mby);
            for (int k = 0; k < 4; k++) {
                int bx = 2 * mbx + (k & 1), by = 2 * mby + (k >> 1);
                fp.y(bx, by) =
                    type == 2 ? (fwd->y(bx, by) + bwd->y(bx, by) + 1) >> 1 : fwd->y(bx, by);
            }
            for (int p = 0; p < 2; p++)
                fp.c(p, mbx, mby) = type == 2 ? (fwd->c(p, mbx, mby) + bwd->c(p, mbx, mby) + 1) >> 1
                                              : fwd->c(p, mbx, mby);
            ASSERT_EQ(write_mb(s, skipped_mb()), 0);
        }
        ASSERT_EQ(end_slice(s), 0);
    }
}

// An intra picture whose samples nobody checks; pushes the previous one out.
picture_writer closing_picture(const sequence_header &seq) {
    picture_writer pic = begin_picture(seq, coding_type::intra);
    for (int i = 0; i < slice_count(pic); i++) {
        slice_writer s = begin_slice(pic, i * pic.slice_height, coding_type::intra, 0, false);
        while (s.cursor < s.mb_count) write_mb(s, intra_mb(2, 2, 2, 2, 0));
        end_slice(s);
    }
    return pic;
}

struct decoder_handle {
    zuldec_decoder *d = create_decoder();
    ~decoder_handle() { free_decoder(d); }
    int run(const std::vector<uint8_t> &frame, std::vector<uint8_t> &out,
            const fragment_list *fragments = nullptr) {
        return decode(d, frame.data(), int(frame.size()), out.data(), fragments);
    }
};

sequence_header make_seq(int w, int h, int sh0, int sh3, int sh1, int sh2) {
    return sequence_header{w, h, {sh0, sh3, sh1, sh2}};
}

TEST(EndToEndIntra, OneGreyMacroblock) {
    sequence_header seq = make_seq(16, 16, 2, 2, 2, 2);
    picture_writer pic = begin_picture(seq, coding_type::intra);
    slice_writer s = begin_slice(pic, 0, coding_type::intra, 20, false);
    ASSERT_EQ(write_mb(s, intra_mb(2, 2, 2, 2, 0)), 0);
    ASSERT_EQ(end_slice(s), 0);
    decoder_handle dec;
    std::vector<uint8_t> out(384, 0);
    EXPECT_EQ(dec.run(frame_bytes(pic, &seq), out), ZULDEC_NO_PICTURE);
    EXPECT_EQ(dec.run(pic.bytes, out), ZULDEC_OK);
    EXPECT_EQ(out, std::vector<uint8_t>(384, 128));
}

TEST(EndToEndIntra, IntraPicturesFollowTheBlockModel) {
    struct config {
        int w, h, slice_height;
        bool qp_changes;
    };
    const config configs[] = {
        {64, 48, 6, false}, // one slice
        {64, 48, 2, false}, // a slice per macroblock row
        {48, 64, 4, true},  {96, 32, 2, true}, {32, 80, 4, true},
    };
    for (const config &cfg : configs) {
        sequence_header seq = make_seq(cfg.w, cfg.h, cfg.slice_height, 2, 2, 2);
        for (uint32_t seed = 1; seed <= 20; seed++) {
            std::mt19937 rng(seed);
            picture_writer pic;
            flat_picture want;
            write_flat_picture(rng, seq, 0, cfg.qp_changes, nullptr, nullptr, pic, want);
            if (HasFatalFailure()) return;
            decoder_handle dec;
            std::vector<uint8_t> out(size_t(cfg.w * cfg.h * 3 / 2));
            ASSERT_EQ(dec.run(frame_bytes(pic, &seq), out), ZULDEC_NO_PICTURE);
            ASSERT_EQ(dec.run(closing_picture(seq).bytes, out), ZULDEC_OK);
            EXPECT_TRUE(same_image(out, image_of(want)))
                << cfg.w << "x" << cfg.h << " slice height " << cfg.slice_height << " seed "
                << seed;
        }
    }
}

TEST(EndToEndIntra, SkippedAndIntraMacroblocksInInterPictures) {
    sequence_header seq = make_seq(64, 48, 6, 2, 2, 4);
    for (uint32_t seed = 1; seed <= 20; seed++) {
        std::mt19937 rng(seed);
        picture_writer pi, pp, pb;
        flat_picture wi, wp, wb;
        write_flat_picture(rng, seq, 0, true, nullptr, nullptr, pi, wi);
        write_flat_picture(rng, seq, 1, true, &wi, nullptr, pp, wp);
        // forward reference: the older of the two newest, backward: the newest
        write_flat_picture(rng, seq, 2, true, &wi, &wp, pb, wb);
        if (HasFatalFailure()) return;
        decoder_handle dec;
        std::vector<uint8_t> out(64 * 48 * 3 / 2);
        ASSERT_EQ(dec.run(frame_bytes(pi, &seq), out), ZULDEC_NO_PICTURE);
        ASSERT_EQ(dec.run(pp.bytes, out), ZULDEC_OK);
        EXPECT_TRUE(same_image(out, image_of(wi))) << "intra, seed " << seed;
        ASSERT_EQ(dec.run(pb.bytes, out), ZULDEC_OK); // shown by its own call
        EXPECT_TRUE(same_image(out, image_of(wb))) << "bidirectional, seed " << seed;
        ASSERT_EQ(dec.run(closing_picture(seq).bytes, out), ZULDEC_OK);
        EXPECT_TRUE(same_image(out, image_of(wp))) << "predicted, seed " << seed;
    }
}

TEST(EndToEndIntra, LostSliceShowsTheRowsLastDecodedThere) {
    // three slices of one macroblock row each
    sequence_header seq = make_seq(64, 48, 2, 2, 2, 2);
    for (uint32_t seed = 1; seed <= 10; seed++) {
        std::mt19937 rng(seed);
        picture_writer p1, p2, p3;
        flat_picture w1, w2, w3;
        write_flat_picture(rng, seq, 0, false, nullptr, nullptr, p1, w1);
        write_flat_picture(rng, seq, 0, false, nullptr, nullptr, p2, w2);
        write_flat_picture(rng, seq, 0, false, nullptr, nullptr, p3, w3);
        if (HasFatalFailure()) return;
        ASSERT_EQ(p3.slices.size(), 3u);
        const slice_extent s1 = p3.slices[1], s2 = p3.slices[2];
        ASSERT_GT(s1.size, 10u);
        // slice 0 and the head of slice 1 arrive, the rest of slice 1 is lost,
        // then slice 2 arrives with enough trailing bytes that the length of
        // slice 1 still lies inside the input
        std::vector<uint8_t> data(p3.bytes.begin(), p3.bytes.begin() + s1.offset + 10);
        data.insert(data.end(), p3.bytes.begin() + s2.offset, p3.bytes.end());
        size_t tail = s1.size > s2.size + 10 ? s1.size - s2.size - 10 + 4 : 4;
        data.resize(data.size() + tail, 0);
        const fragment frags[3] = {
            {s1.offset + 10, 0}, {s1.size - 10, 1}, {uint32_t(s2.size + tail), 0}};
        const fragment_list list{3, frags};
        // the concealed rows come from the second picture, the last decoded there
        flat_picture want = w3;
        for (int bx = 0; bx < want.W8; bx++)
            for (int by = 2; by < 4; by++) want.y(bx, by) = w2.y(bx, by);
        for (int p = 0; p < 2; p++)
            for (int mbx = 0; mbx < want.W8 / 2; mbx++) want.c(p, mbx, 1) = w2.c(p, mbx, 1);

        decoder_handle dec;
        std::vector<uint8_t> out(64 * 48 * 3 / 2);
        ASSERT_EQ(dec.run(frame_bytes(p1, &seq), out), ZULDEC_NO_PICTURE);
        ASSERT_EQ(dec.run(p2.bytes, out), ZULDEC_OK);
        EXPECT_TRUE(same_image(out, image_of(w1))) << "seed " << seed;
        ASSERT_EQ(dec.run(data, out, &list), ZULDEC_OK);
        EXPECT_TRUE(same_image(out, image_of(w2))) << "seed " << seed;
        ASSERT_EQ(dec.run(closing_picture(seq).bytes, out), ZULDEC_OK);
        EXPECT_TRUE(same_image(out, image_of(want))) << "seed " << seed;
    }
}

} // namespace
} // namespace zuldec
