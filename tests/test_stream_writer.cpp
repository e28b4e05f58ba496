// Stream writer: bit-exact headers and macroblock syntax, and a parse-back of
// random macroblock decisions through a small syntax reader kept here, apart
// from the writer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitstream/bit_reader.h"
#include "decode/residual.h"
#include "encode/stream_writer.h"

namespace zuldec {
namespace {

// "1011 0..." -> bytes, zero padded; spaces ignored
std::vector<uint8_t> bits_to_bytes(const std::string &bits) {
    bit_writer bw;
    // Characters other than 0 and 1 are dropped here, so the expected strings below can put a
    // space between syntax elements. A string whose length is not a multiple of 8 gets its last
    // byte filled up by align.
    for (char c : bits)
        if (c == '0' || c == '1') bw.put_bit(c == '1');
    bw.align();
    return bw.bytes;
}

// The four slice heights are passed in the order they have in the stream, which is by slice type
// 0, 3, 1, 2 and not in numeric order.
sequence_header make_seq(int w, int h, int sh0, int sh3, int sh1, int sh2) {
    return sequence_header{w, h, {sh0, sh3, sh1, sh2}};
}

// The default of 8 is the short slice header: 4 start code bytes, 2 length bytes and 2 bytes of
// type, quantiser, flag and reserved bits. Everything behind it is returned, so this suits a
// picture holding a single slice with a short length field.
std::vector<uint8_t> slice_data(const picture_writer &pic, size_t header_bytes = 8) {
    return std::vector<uint8_t>(pic.bytes.begin() + long(header_bytes), pic.bytes.end());
}

// Each luma block costs two bits, 1 for a mode equal to the predicted 2 and 0 for no coefficients,
// so four blocks give 10101010 = 0xAA. Chroma mode 0 is 1 and two clear chroma flags follow,
// giving 0x80 after padding. The length 6 is 2 length bytes, 2 header bytes and 2 data bytes.
TEST(StreamWriter, FlatIntraFrameOfOneMacroblock) {
    sequence_header seq = make_seq(16, 16, 2, 2, 2, 2);
    picture_writer pic = begin_picture(seq, coding_type::intra);
    slice_writer s = begin_slice(pic, 0, coding_type::intra, 20, false);
    ASSERT_EQ(write_mb(s, intra_mb(2, 2, 2, 2, 0)), 0);
    ASSERT_EQ(end_slice(s), 0);
    const std::vector<uint8_t> expected = {0xFF, 0xFF, 0xFF, 0x08, 0x00, 0x10, 0x00, 0x10,
                                           0x02, 0x02, 0x02, 0x02, 0xFF, 0xFF, 0xFF, 0x40,
                                           0x00, 0x06, 0x14, 0x00, 0xAA, 0x80};
    EXPECT_EQ(frame_bytes(pic, &seq), expected);
    ASSERT_EQ(pic.slices.size(), 1u);
    // Slice offsets count from the start of the picture's own bytes, so the 12 sequence header
    // bytes that frame_bytes puts in front do not shift them.
    EXPECT_EQ(pic.slices[0].offset, 0u);
    EXPECT_EQ(pic.slices[0].size, 10u);
}

TEST(StreamWriter, SequenceHeaderKeepsStreamOrderOfSliceHeights) {
    // Four different heights make a mix-up of types visible. The sizes 264 = 0x0108 and 144 =
    // 0x0090 do the same for the two 16-bit dimension fields.
    sequence_header seq = make_seq(264, 144, 1, 2, 3, 4);
    bit_writer bw;
    write_sequence_header(bw, seq);
    EXPECT_EQ(bw.bytes, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x08, 0x01, 0x08, 0x00, 0x90, 0x01,
                                              0x02, 0x03, 0x04}));
    // intra 1, predicted 3, bidirectional 4, key-predicted 2
    EXPECT_EQ(slice_height_for_type(seq, coding_type::intra), 1);
    EXPECT_EQ(slice_height_for_type(seq, coding_type::predicted), 3);
    EXPECT_EQ(slice_height_for_type(seq, coding_type::bidirectional), 4);
    EXPECT_EQ(slice_height_for_type(seq, coding_type::key_predicted), 2);
}

TEST(StreamWriter, SliceHeaderFieldsAndEscapedLength) {
    struct case_t {
        slice_header h;
        bool escape;
        std::vector<uint8_t> bytes;
    };
    // The fourth byte is 0x40 plus the start row, so row 63 gives 0x7F. The byte after the length
    // packs a 2-bit type and a 6-bit quantiser: type 2 with 20 is 10 010100 = 0x94. The flag is
    // the top bit of the last byte. The final case forces the long form on a length of 10 that
    // would fit the short one.
    const case_t cases[] = {
        {{2, 32, coding_type::bidirectional, 20, 1},
         false,
         {0xFF, 0xFF, 0xFF, 0x42, 0x00, 0x20, 0x94, 0x80}},
        {{0, 65536, coding_type::intra, 20, 0},
         false,
         {0xFF, 0xFF, 0xFF, 0x40, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x14, 0x00}},
        // 0xFFFF itself is the escape value: it has to go into the long form
        {{0, 0xFFFF, coding_type::predicted, 0, 0},
         false,
         {0xFF, 0xFF, 0xFF, 0x40, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x40, 0x00}},
        {{63, 10, coding_type::key_predicted, 63, 0},
         true,
         {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0xFF, 0x00}},
    };
    for (const case_t &c : cases) {
        bit_writer bw;
        write_slice_header(bw, c.h, c.escape);
        EXPECT_EQ(bw.bytes, c.bytes) << "length " << c.h.length;
    }
}

// The length includes its own field. The short form adds 2 + 2 bytes to the data and the long form
// 5 + 2, so one data byte gives 5 or 8. With 0xFFFB data bytes the short form would need 0xFFFF,
// the escape value, so the long form is taken and the length becomes 0xFFFB + 7 = 0x10002.
TEST(StreamWriter, SliceLengthCountsEveryByteAfterTheStartCode) {
    sequence_header seq = make_seq(16, 16, 2, 2, 2, 2);
    struct case_t {
        size_t data_bytes;
        bool escape;
        uint32_t length;
    };
    const case_t cases[] = {
        {1, false, 5},
        {1, true, 8},
        {0xFFFA, false, 0xFFFE}, // largest short form
        {0xFFFB, false, 0x10002},
        {70000, false, 70007},
    };
    for (const case_t &c : cases) {
        picture_writer pic = begin_picture(seq, coding_type::predicted);
        slice_writer s = begin_slice(pic, 0, coding_type::predicted, 10, false);
        ASSERT_EQ(write_skip_run(s, 1), 0); // the only macroblock is skipped
        // The skip run occupies only three bits. Aligning makes it one whole data byte, which is
        // why the filler loop starts at 1.
        s.data.align();
        for (size_t i = 1; i < c.data_bytes; i++) s.data.put(0x55, 8);
        ASSERT_EQ(end_slice(s, {c.escape}), 0);
        // The header is 4 + 2 + 2 = 8 bytes in the short form and 4 + 5 + 2 = 11 in the long one.
        // Testing the length against 0xFFFF picks the right one because the short form ends at
        // 0xFFFE.
        size_t header = c.length >= 0xFFFF || c.escape ? 11 : 8;
        ASSERT_EQ(pic.bytes.size(), 4 + size_t(c.length));
        ASSERT_EQ(pic.bytes.size(), header + c.data_bytes);
        EXPECT_EQ(pic.slices[0].size, pic.bytes.size());
        // In the long form these two bytes hold the escape 0xFFFF, and the real length is the
        // 24-bit value in the three bytes after them.
        uint32_t field = uint32_t(pic.bytes[4]) << 8 | pic.bytes[5];
        if (header == 11)
            field = uint32_t(pic.bytes[6]) << 16 | uint32_t(pic.bytes[7]) << 8 | pic.bytes[8];
        EXPECT_EQ(field, c.length);
        EXPECT_EQ(pic.bytes[header], 0x40); // the run 010, then zero padding
    }
    // a chosen length field and reserved bits, for streams that lie about themselves
    picture_writer pic = begin_picture(seq, coding_type::predicted);
    slice_writer s = begin_slice(pic, 0, coding_type::predicted, 10, false);
    // Nothing was coded, so end_slice itself adds the run of 1 for the only macroblock, 010 padded
    // to 0x40. The given 1000 = 0x03E8 goes into the length field as it is, while the slice table
    // below still records the 9 bytes really written.
    ASSERT_EQ(end_slice(s, {false, 1000, 0x55}), 0);
    EXPECT_EQ(pic.bytes,
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x40, 0x03, 0xE8, 0x4A, 0x55, 0x40}));
    EXPECT_EQ(pic.slices[0].size, 9u);
}

// One-vector macroblock with zero differences and no residual, run 0 in front.
constexpr const char *plain_inter = "1 0 1 1 0000 00";

// The skipped macroblocks (2, 0), (3, 0) and (0, 1) merge into one run of 3, coded 00100, whether
// they were written as skipped or passed over by write_mb_at. A macroblock that follows a nonzero
// run starts directly with its type code, so the third coded one lacks the leading 1 of
// plain_inter.
TEST(StreamWriter, SkipRunReachesIntoTheNextRow) {
    // 4 x 2 macroblocks in one predicted slice
    sequence_header seq = make_seq(64, 32, 4, 4, 4, 4);
    picture_writer pic = begin_picture(seq, coding_type::predicted);
    slice_writer s = begin_slice(pic, 0, coding_type::predicted, 10, false);
    ASSERT_EQ(write_mb(s, inter_mb(0)), 0);
    ASSERT_EQ(write_mb(s, inter_mb(0)), 0);
    ASSERT_EQ(write_mb(s, skipped_mb()), 0);         // (2, 0) said explicitly
    ASSERT_EQ(write_mb_at(s, 1, 1, inter_mb(0)), 0); // (3, 0) and (0, 1) passed over
    ASSERT_EQ(end_slice(s), 0);                      // (2, 1) and (3, 1) left out
    std::string bits = std::string(plain_inter) + plain_inter +
                       "00100"         // run 3
                       "0 1 1 0000 00" // the fourth macroblock: type code, no run
                       "011";          // trailing run 2
    EXPECT_EQ(slice_data(pic), bits_to_bytes(bits));
}

TEST(StreamWriter, RawRunsAreWrittenAsGiven) {
    sequence_header seq = make_seq(64, 32, 4, 4, 4, 4);
    {
        // a run far beyond the slice's end
        picture_writer pic = begin_picture(seq, coding_type::predicted);
        slice_writer s = begin_slice(pic, 0, coding_type::predicted, 10, false);
        ASSERT_EQ(write_mb(s, inter_mb(0)), 0);
        ASSERT_EQ(write_skip_run(s, 100), 0);
        // The raw run of 100 has moved the writer past its last macroblock, so no further one is
        // accepted and end_slice adds no trailing run. 100 is coded as 101 in binary, 1100101,
        // behind six zeros.
        EXPECT_EQ(write_mb(s, inter_mb(0)), -1); // nothing left to code
        ASSERT_EQ(end_slice(s), 0);
        EXPECT_EQ(slice_data(pic), bits_to_bytes(std::string(plain_inter) + "000000 1100101"));
    }
    {
        // run 0 stated explicitly, then a run of 2 whose follower has no run in front
        picture_writer pic = begin_picture(seq, coding_type::bidirectional);
        slice_writer s = begin_slice(pic, 0, coding_type::bidirectional, 10, false);
        // The explicit run 0 stands for the run that write_mb would otherwise put in front, so the
        // data holds a single leading 1 and not two.
        ASSERT_EQ(write_skip_run(s, 0), 0);
        ASSERT_EQ(write_mb(s, direct_mb()), 0);
        ASSERT_EQ(write_skip_run(s, 2), 0);
        // After a nonzero raw run no second run can be coded before the next macroblock, so a
        // further skip has no representation and is refused. The refusal leaves the slice usable,
        // as the next write shows.
        EXPECT_EQ(write_mb(s, skipped_mb()), -1); // the decoder reads a type code here
        ASSERT_EQ(write_mb(s, bi_mb(1, {0, 0}, true)), 0);
        ASSERT_EQ(end_slice(s), 0); // four macroblocks left: run 4
        EXPECT_EQ(slice_data(pic), bits_to_bytes("1 0 0000 00"
                                                 "011"
                                                 "111 1 1 1 0000 00"
                                                 "00101"));
    }
}

// The change is coded as 0 for none, 10 for +2 and 11 for -2. Type 3 carries no vector
// differences, so the coded flags follow at once. Macroblock 2 is passed over, which puts the run
// 010 in front of the last one.
TEST(StreamWriter, QuantiserChangesFollowTheTypeCode) {
    sequence_header seq = make_seq(64, 16, 2, 2, 2, 2);
    picture_writer pic = begin_picture(seq, coding_type::predicted);
    slice_writer s = begin_slice(pic, 0, coding_type::predicted, 30, true);
    mb_syntax a = inter_mb(3), b = inter_mb(3), c = inter_mb(3);
    b.qp_delta = 2;
    c.qp_delta = -2;
    ASSERT_EQ(write_mb(s, a), 0);
    ASSERT_EQ(write_mb(s, b), 0);
    ASSERT_EQ(write_mb_at(s, 3, 0, c), 0);
    ASSERT_EQ(end_slice(s), 0);
    // run, type 3 (11111), quantiser bits, six coded flags 0
    EXPECT_EQ(slice_data(pic), bits_to_bytes("1 11111 0 000000"
                                             "1 11111 10 000000"
                                             "010 11111 11 000000"));
}

// A 1 says the mode equals the prediction. Otherwise a 0 is followed by two bits numbering the
// four other modes with the predicted one left out: with prediction 2, mode 4 becomes 3 and is
// coded 0 11, while with prediction 3, mode 0 stays 0 and is coded 0 00.
TEST(StreamWriter, IntraModeAgainstPrediction) {
    struct case_t {
        int predicted, mode;
        const char *bits;
    };
    const case_t cases[] = {{2, 4, "011"}, {4, 3, "011"}, {0, 1, "000"},
                            {3, 3, "1"},   {3, 0, "000"}, {1, 4, "011"}};
    for (const case_t &c : cases) {
        bit_writer bw;
        write_intra_mode(bw, c.mode, c.predicted);
        bit_writer expected;
        for (const char *p = c.bits; *p; p++) expected.put_bit(*p == '1');
        // The bit counts are compared before aligning, because zero padding would make codes such
        // as 000 and 0 give the same byte.
        EXPECT_EQ(bw.bit_position(), expected.bit_position()) << c.predicted << " " << c.mode;
        bw.align();
        expected.align();
        EXPECT_EQ(bw.bytes, expected.bytes) << c.predicted << " " << c.mode;
    }
}

// A refused macroblock must leave neither bits nor a moved cursor, so that the caller can still
// write another one in its place. The cases pair a slice type with a macroblock kind or a field
// value that the syntax of that type has no code for.
TEST(StreamWriter, RefusesWhatTheSliceCannotCarry) {
    sequence_header seq = make_seq(64, 32, 4, 4, 4, 4);
    mb_syntax bad_mode = intra_mb(2, 5, 2, 2, 0);
    mb_syntax bad_type = inter_mb(4);
    mb_syntax bad_qp = inter_mb(0);
    bad_qp.qp_delta = 2; // slice without quantiser changes
    mb_syntax bad_dir = bi_mb(2, {});
    struct case_t {
        int slice_type;
        mb_syntax mb;
    };
    const case_t cases[] = {{0, skipped_mb()}, {0, inter_mb(0)}, {0, bad_mode},    {1, direct_mb()},
                            {1, bad_type},     {1, bad_qp},      {2, inter_mb(1)}, {2, bad_dir}};
    for (const case_t &c : cases) {
        picture_writer pic = begin_picture(seq, coding_type(c.slice_type));
        slice_writer s = begin_slice(pic, 0, coding_type(c.slice_type), 10, false);
        EXPECT_EQ(write_mb(s, c.mb), -1) << c.slice_type;
        EXPECT_EQ(s.data.bit_position(), 0u);
        EXPECT_EQ(s.cursor, 0);
    }
    picture_writer pic = begin_picture(seq, coding_type::intra);
    slice_writer s = begin_slice(pic, 0, coding_type::intra, 10, false);
    ASSERT_EQ(write_mb_at(s, 1, 0, intra_mb(2, 2, 2, 2, 0)), -1); // intra slices have no skips
    ASSERT_EQ(write_mb(s, intra_mb(2, 2, 2, 2, 0)), 0);
    EXPECT_EQ(write_mb_at(s, 0, 0, intra_mb(2, 2, 2, 2, 0)), -1); // behind the cursor
    EXPECT_EQ(end_slice(s), -1);                                  // seven macroblocks missing
    // A slice that fails to end adds nothing to the picture, not even its header.
    EXPECT_TRUE(pic.bytes.empty());
}

// ---------------------------------------------------------------------------
// Parse-back: random decisions written, then read with the syntax rules alone.

using block = std::array<int16_t, 64>;

// The common form in which the writing side and the reading side keep a macroblock. Values that
// the syntax does not carry for a kind or type stay at their defaults on both sides, so that the
// descriptions compare equal. Blocks are in raster order, four luma and then two chroma.
struct mb_record {
    int mbx = 0, mby = 0;
    mb_kind kind = mb_kind::skipped;
    int type = 0; // type as the decoder names it; 7 intra
    bool alt = false;
    int direction = 0;
    int qp_delta = 0;
    int modes[4] = {};
    uint32_t chroma_mode = 0;
    mv_diff d1, d2;
    block blocks[6] = {}; // all zero when not coded

    // one line naming every decision, for comparisons with readable failures
    std::string describe() const {
        std::string s;
        auto add = [&s](const char *label, long v) {
            s += label;
            s += std::to_string(v);
        };
        add("(", mbx);
        add(",", mby);
        add(") kind ", long(kind));
        // A skipped macroblock carries nothing but its position.
        if (kind == mb_kind::skipped) return s;
        add(" type ", type);
        add(" alt ", alt);
        add(" dir ", direction);
        add(" dq ", qp_delta);
        if (kind == mb_kind::intra) {
            for (int m : modes) add(" mode ", m);
            add(" chroma ", long(chroma_mode));
        }
        if (kind == mb_kind::inter) {
            add(" d1 ", d1.x);
            add(",", d1.y);
            add(" d2 ", d2.x);
            add(",", d2.y);
        }
        for (const block &b : blocks) {
            // The separator is added for empty blocks too, so coefficients that land in the wrong
            // block change the text.
            s += " |";
            for (int i = 0; i < 64; i++) {
                if (!b[i]) continue;
                add(" ", i);
                add(":", b[i]);
            }
        }
        return s;
    }
};

// Offset and size are in bytes within the picture, and the size includes the 4 start code bytes
// that the coded length leaves out.
struct slice_record {
    int start_row, type, qp, flag;
    size_t offset, size;
};

// The macroblocks of all slices follow each other in one list in reading order, skipped ones
// included.
struct parsed_picture {
    std::vector<slice_record> slices;
    std::vector<mb_record> mbs;
};

// The decoder's reading rules, written out plainly.
parsed_picture parse_picture(const std::vector<uint8_t> &bytes, int W8, int H8, int sh) {
    // zeros behind the picture, so that the reader's count of consumed bits
    // stays right up to the last slice's final byte
    std::vector<uint8_t> buf = bytes;
    buf.resize(bytes.size() + 8 + bit_reader_padding, 0);
    // Holds the intra mode of each 8x8 luma block, with -1 where there is none. The border of one
    // cell on every side lets the neighbour lookups at column -1 or row -1 stay inside the vector
    // and find -1.
    std::vector<int> map(size_t(W8 + 2) * size_t(H8 + 2), -1);
    auto at = [&](int bx, int by) -> int & { return map[size_t(by + 1) * (W8 + 2) + (bx + 1)]; };
    parsed_picture out;
    size_t pos = 0;
    while (pos + 4 <= bytes.size()) {
        bit_reader br = make_bit_reader(buf.data() + pos, buf.data() + bytes.size() + 8);
        EXPECT_EQ(read_bits(br, 24), 0xFFFFFFu);
        EXPECT_EQ(read_bits(br, 2), 1u);
        slice_record sr;
        sr.start_row = int(read_bits(br, 6));
        uint32_t len = read_bits(br, 16);
        if (len == 0xFFFF) len = read_bits(br, 24);
        sr.type = int(read_bits(br, 2));
        sr.qp = int(read_bits(br, 6));
        sr.flag = int(read_bit(br));
        read_bits(br, 7);
        sr.offset = pos;
        sr.size = 4 + size_t(len);
        out.slices.push_back(sr);
        // Slice heights count rows of 8 luma lines, two per macroblock. The last slice is cut off
        // at the bottom of the picture.
        int rows = sh;
        if (sr.start_row + rows > H8) rows = H8 - sr.start_row;
        uint32_t skip = 0;
        // Tells whether a run is due before the next macroblock. With a run of 2, the first
        // macroblock reads it and leaves 1, the second uses that up, and the third finds skip 0
        // with the flag down and goes straight to its type code. Without the flag it would read a
        // run that is not there.
        bool run_flag = true;
        for (int row = sr.start_row; row < sr.start_row + rows; row += 2) {
            for (int col = 0; col < W8; col += 2) {
                mb_record r;
                r.mbx = col / 2;
                r.mby = row / 2;
                auto non_intra = [&] {
                    // Overwrites the four cells, so that a later intra block beside or below this
                    // macroblock sees no mode to predict from.
                    for (int k = 0; k < 4; k++) at(col + (k & 1), row / 2 * 2 + (k >> 1)) = -1;
                };
                if (sr.type != 0) {
                    if (skip == 0 && run_flag) skip = read_ue(br);
                    if (skip > 0) {
                        skip--;
                        run_flag = false;
                        non_intra();
                        out.mbs.push_back(r);
                        continue;
                    }
                    // In bidirectional slices 0 is direct, 10 and 111 are both type 0, and 110 is
                    // intra. The alt flag keeps the two type 0 codes apart in the comparison.
                    if (sr.type == 2) {
                        if (!read_bit(br)) {
                            r.type = 5;
                        } else if (!read_bit(br)) {
                            r.type = 0;
                        } else if (!read_bit(br)) {
                            r.type = 7;
                        } else {
                            r.type = 0;
                            r.alt = true;
                        }
                    } else {
                        // Predicted and key-predicted slices count ones up to five, with no
                        // closing 0 after the fifth: 0 is type 0, 10 intra, 110 type 1, 1110 type
                        // 2, 11110 type 5 and 11111 type 3.
                        int ones = 0;
                        while (ones < 5 && read_bit(br)) ones++;
                        constexpr int p_types[6] = {0, 7, 1, 2, 5, 3};
                        r.type = p_types[ones];
                    }
                } else {
                    r.type = 7;
                }
                if (sr.flag && read_bit(br)) r.qp_delta = read_bit(br) ? -2 : 2;
                if (r.type == 7) {
                    r.kind = mb_kind::intra;
                    for (int k = 0; k < 4; k++) {
                        int bx = col + (k & 1), by = row / 2 * 2 + (k >> 1);
                        int t = at(bx, by - 1), l = at(bx - 1, by);
                        // The prediction is the smaller of the modes above and to the left, so 4
                        // and 1 predict 1. It falls back to 2 when either is missing, and also in
                        // the top row of a slice, where the map may still hold modes of the slice
                        // above that must not be used.
                        int p = (by % sh == 0 || t < 0 || l < 0) ? 2 : std::min(t, l);
                        int mode = p;
                        if (!read_bit(br)) {
                            int rem = int(read_bits(br, 2));
                            // Undoes the numbering that leaves out the predicted mode: with
                            // prediction 2, the codes 0 and 1 stand for themselves and 2 and 3
                            // mean modes 3 and 4.
                            mode = rem < p ? rem : rem + 1;
                        }
                        // The mode has to be stored before the next block is read, since blocks 1
                        // to 3 predict from earlier ones of the same macroblock.
                        at(bx, by) = r.modes[k] = mode;
                        if (read_bit(br)) read_coeffs_intra_luma(br, r.blocks[k].data());
                    }
                    r.chroma_mode = read_ue(br);
                } else if (r.type == 5 && sr.type == 2) {
                    // Type 5 means direct only in bidirectional slices. In the other types it
                    // falls to the inter branch below, where it has no vector differences.
                    r.kind = mb_kind::direct;
                    non_intra();
                    for (int k = 0; k < 4; k++)
                        if (read_bit(br)) read_coeffs_inter_luma(br, r.blocks[k].data());
                } else {
                    r.kind = mb_kind::inter;
                    non_intra();
                    if (sr.type == 2) r.direction = int(read_bit(br));
                    if (r.type <= 2) {
                        r.d1.x = read_se(br);
                        r.d1.y = read_se(br);
                    }
                    for (int k = 0; k < 4; k++) {
                        // Type 2 codes its blocks column by column: k = 0, 1, 2, 3 gives raster 0,
                        // 2, 1, 3. The second vector difference comes before the third coded
                        // block, so it stands between the left and right halves here and between
                        // the upper and lower halves for type 1.
                        int raster = r.type == 2 ? (k >> 1) | ((k & 1) << 1) : k;
                        if ((r.type == 1 || r.type == 2) && k == 2) {
                            r.d2.x = read_se(br);
                            r.d2.y = read_se(br);
                        }
                        if (read_bit(br)) read_coeffs_inter_luma(br, r.blocks[raster].data());
                    }
                }
                for (int c = 4; c < 6; c++)
                    if (read_bit(br)) read_coeffs_chroma(br, r.blocks[c].data());
                // Only a coded macroblock makes a run due again, since the skipped path leaves the
                // loop body earlier.
                run_flag = true;
                out.mbs.push_back(r);
            }
        }
        // everything read lies inside the slice, and nothing but padding follows
        EXPECT_EQ((size_t(bits_consumed(br)) + 7) / 8, 4 + size_t(len)) << "slice at " << pos;
        // Steps by the stated length and not by the bits read, so a mismatch is reported above
        // while the next slice is still looked for where the header says it is.
        pos += 4 + size_t(len);
    }
    return out;
}

struct random_picture {
    sequence_header seq;
    picture_writer pic;
    std::vector<slice_record> slices;
    std::vector<mb_record> mbs;
};

// Positions may repeat, so up to eight coefficients result, but at least one is nonzero because no
// magnitude is 0. One block in sixteen has all 64 positions filled, the case in which the
// coefficient code ends without an end-of-block code.
block random_block(std::mt19937 &rng) {
    block b{};
    int count = std::uniform_int_distribution<int>(1, 8)(rng);
    if (rng() % 16 == 0) count = 64;
    for (int i = 0; i < count; i++) {
        int pos = count == 64 ? i : int(rng() % 64);
        int mag = rng() % 8 == 0 ? int(rng() % 1000) + 1 : int(rng() % 4) + 1;
        b[pos] = int16_t(rng() % 2 ? -mag : mag);
    }
    return b;
}

// One difference in ten is drawn from a wide range, to reach long codes as well as short ones.
mv_diff random_diff(std::mt19937 &rng) {
    int range = rng() % 10 == 0 ? 5000 : 40;
    std::uniform_int_distribution<int> d(-range, range);
    return {d(rng), d(rng)};
}

// Writes a random picture, keeping the decisions in the form the reader gives back.
void write_random_picture(std::mt19937 &rng, random_picture &rp) {
    // Width 40 and height 56 are not multiples of 16, so pictures with a partly covered last
    // macroblock column or row are tried too.
    constexpr int widths[] = {16, 40, 64, 96};
    constexpr int heights[] = {16, 48, 56, 64, 80};
    // All slice types get the same height because parse_picture takes a single one, and slices of
    // mixed types are placed at multiples of it.
    int sh = 2 * std::uniform_int_distribution<int>(1, 3)(rng);
    rp.seq = make_seq(widths[rng() % 4], heights[rng() % 5], sh, sh, sh, sh);
    int pic_type = int(rng() % 4);
    rp.pic = begin_picture(rp.seq, coding_type(pic_type));
    std::vector<std::vector<block>> storage; // keeps every block alive until written
    for (int i = 0; i < slice_count(rp.pic); i++) {
        if (i > 0 && rng() % 5 == 0) continue; // a slice position left empty
        int type = rng() % 3 == 0 ? int(rng() % 4) : pic_type;
        bool flag = rng() % 2;
        int qp = int(rng() % 64);
        slice_writer s = begin_slice(rp.pic, i * sh, coding_type(type), qp, flag);
        // The slice reaches the picture's bytes only in end_slice, so their present size is its
        // offset, and its own size is filled in after that call.
        rp.slices.push_back({i * sh, type, qp, int(flag), rp.pic.bytes.size(), 0});
        for (int j = 0; j < s.mb_count; j++) {
            mb_record r;
            mb_position(s, j, r.mbx, r.mby);
            int pick = int(rng() % 10);
            // Intra slices have no skips and no other kind, so every macroblock takes the intra
            // choice.
            if (type == 0) pick = 9;
            // The raw run has to start exactly at macroblock j. That holds only when the cursor
            // has caught up, a run is due and no skips are waiting to be written.
            if (type != 0 && j > 0 && s.cursor == j && s.run_due && s.pending_skips == 0 &&
                rng() % 12 == 0) {
                // a raw run of at least the macroblocks left
                ASSERT_EQ(write_skip_run(s, uint32_t(s.mb_count - j + int(rng() % 3))), 0);
                for (int k = j; k < s.mb_count; k++) {
                    mb_record skipped;
                    mb_position(s, k, skipped.mbx, skipped.mby);
                    rp.mbs.push_back(skipped);
                }
                // The run covers the rest of the slice, and the records for it were added just
                // above.
                break;
            }
            if (pick < 4) { // skipped, said or left implicit
                // Half of the skips are not passed to the writer, so its cursor may lag behind j.
                // The write_mb_at call below or end_slice makes up the difference, and as skips
                // are all alike it does not matter which ones were said.
                if (rng() % 2) {
                    ASSERT_EQ(write_mb(s, skipped_mb()), 0);
                }
                rp.mbs.push_back(r);
                continue;
            }
            mb_syntax mb;
            if (pick == 9) {
                mb = intra_mb(int(rng() % 5), int(rng() % 5), int(rng() % 5), int(rng() % 5),
                              rng() % 8 == 0 ? uint32_t(rng() % 20) : uint32_t(rng() % 4));
                r.type = 7;
            } else if (type == 2) {
                if (pick < 6) {
                    mb = direct_mb();
                    r.type = 5;
                } else {
                    mb = bi_mb(int(rng() % 2), random_diff(rng), rng() % 2);
                    r.type = 0;
                }
            } else {
                constexpr int p_types[5] = {0, 1, 2, 3, 5};
                mb = inter_mb(p_types[rng() % 5], random_diff(rng), random_diff(rng));
                r.type = mb.type;
            }
            // A change is set only where the slice allows it, since write_mb refuses a nonzero one
            // elsewhere.
            if (flag) {
                constexpr int deltas[3] = {0, 2, -2};
                mb.qp_delta = deltas[rng() % 3];
            }
            std::vector<block> &blocks = storage.emplace_back();
            // The macroblock keeps plain pointers to these blocks, so the vector must not
            // reallocate while up to six are added.
            blocks.reserve(6);
            for (int b = 0; b < 6; b++) {
                if (rng() % 5 >= 2) continue;
                // One chosen block in eight is all zeros. Its record then equals that of a block
                // not coded, so the comparison does not depend on how the writer flags it.
                const int16_t *p =
                    blocks.emplace_back(rng() % 8 ? random_block(rng) : block{}).data();
                if (b < 4)
                    mb.res.luma[b] = p;
                else
                    mb.res.chroma[b - 4] = p;
                r.blocks[b] = blocks.back();
            }
            r.kind = mb.kind;
            // Alt code and direction exist only for inter macroblocks of bidirectional slices.
            // Elsewhere the record keeps the defaults that the reader leaves.
            r.alt = mb.kind == mb_kind::inter && type == 2 && mb.alt_code;
            r.direction = mb.kind == mb_kind::inter && type == 2 ? mb.direction : 0;
            r.qp_delta = mb.qp_delta;
            if (mb.kind == mb_kind::intra) {
                for (int k = 0; k < 4; k++) r.modes[k] = mb.luma_modes[k];
                r.chroma_mode = mb.chroma_mode;
            }
            if (mb.kind == mb_kind::inter) {
                // Random differences were passed in for every type, but type 0 codes only the
                // first and types 3 and 5 code none, so only those that reach the stream are
                // recorded.
                if (mb.type <= 2) r.d1 = mb.d1;
                if (mb.type == 1 || mb.type == 2) r.d2 = mb.d2;
            }
            ASSERT_EQ(write_mb_at(s, r.mbx, r.mby, mb), 0);
            rp.mbs.push_back(r);
        }
        ASSERT_EQ(end_slice(s), 0);
        rp.slices.back().size = rp.pic.bytes.size() - rp.slices.back().offset;
    }
}

TEST(StreamWriter, RandomDecisionsReadBackUnchanged) {
    for (uint32_t seed = 1; seed <= 300; seed++) {
        std::mt19937 rng(seed);
        random_picture rp;
        write_random_picture(rng, rp);
        // A failed ASSERT inside write_random_picture returns from that function only, so the test
        // has to stop here itself before it parses a half-written picture.
        if (HasFatalFailure()) return;
        parsed_picture got = parse_picture(rp.pic.bytes, rp.pic.W8, rp.pic.H8, rp.pic.slice_height);
        ASSERT_EQ(got.slices.size(), rp.slices.size()) << "seed " << seed;
        for (size_t i = 0; i < rp.slices.size(); i++) {
            const slice_record &a = rp.slices[i], &b = got.slices[i];
            EXPECT_EQ(b.start_row, a.start_row);
            EXPECT_EQ(b.type, a.type);
            EXPECT_EQ(b.qp, a.qp);
            EXPECT_EQ(b.flag, a.flag);
            EXPECT_EQ(b.offset, a.offset);
            EXPECT_EQ(b.size, a.size) << "seed " << seed << " slice " << i;
            // The writer's own slice table is checked against the same offsets and sizes as the
            // parsed headers.
            EXPECT_EQ(rp.pic.slices[i].offset, a.offset);
            EXPECT_EQ(rp.pic.slices[i].size, a.size);
        }
        ASSERT_EQ(got.mbs.size(), rp.mbs.size()) << "seed " << seed;
        for (size_t i = 0; i < rp.mbs.size(); i++)
            ASSERT_EQ(got.mbs[i].describe(), rp.mbs[i].describe())
                << "seed " << seed << " mb " << i;
    }
}

// The first frame is 12 sequence header bytes plus the 10-byte picture, the second the picture
// alone, so it starts at byte 22 of 32. Asking for a frame that was not appended gives an empty
// span.
TEST(StreamWriter, StreamConcatenatesFrames) {
    sequence_header seq = make_seq(16, 16, 2, 2, 2, 2);
    picture_writer pic = begin_picture(seq, coding_type::intra);
    slice_writer s = begin_slice(pic, 0, coding_type::intra, 20, false);
    ASSERT_EQ(write_mb(s, intra_mb(2, 2, 2, 2, 0)), 0);
    ASSERT_EQ(end_slice(s), 0);
    stream st;
    append_frame(st, pic, &seq);
    append_frame(st, pic);
    ASSERT_EQ(st.bytes.size(), 32u);
    std::span<const uint8_t> f0 = frame_span(st, 0), f1 = frame_span(st, 1);
    EXPECT_EQ(f0.size(), 22u);
    EXPECT_EQ(f1.size(), 10u);
    EXPECT_EQ(f1.data(), st.bytes.data() + 22);
    EXPECT_EQ(std::vector<uint8_t>(f1.begin(), f1.end()), pic.bytes);
    EXPECT_TRUE(frame_span(st, 2).empty());
}

} // namespace
} // namespace zuldec
