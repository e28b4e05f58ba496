// Bit reader, start codes, frame scanners and headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "bitstream/headers.h"
#include "bitstream/start_code.h"

using namespace zuldec;

namespace {

using bytes = std::vector<uint8_t>;

// Data followed by the reader's zero padding, in a heap block of exactly that
// size so that the sanitizer sees any read beyond it.
struct padded {
    // The empty parentheses after new zero the whole block, so the bytes behind the data read as
    // zeros. Without them the padding would be uninitialised and tests that read past the data
    // could fail at random.
    explicit padded(const bytes &data)
        : len(data.size()), mem(new uint8_t[data.size() + bit_reader_padding]()) {
        if (!data.empty()) std::memcpy(mem.get(), data.data(), data.size());
    }
    // The end handed over is that of the data, not of the padding. The reader works on pointers
    // into mem, so this object has to outlive it.
    bit_reader reader() const { return make_bit_reader(mem.get(), mem.get() + len); }
    size_t len;
    std::unique_ptr<uint8_t[]> mem;
};

// exactly the given bytes, nothing behind them
std::unique_ptr<uint8_t[]> exact(const bytes &data) {
    std::unique_ptr<uint8_t[]> mem(new uint8_t[data.size()]);
    if (!data.empty()) std::memcpy(mem.get(), data.data(), data.size());
    return mem;
}

bytes bits_to_bytes(const char *bits) {
    bit_writer w;
    for (const char *c = bits; *c; ++c) w.put_bit(*c == '1');
    w.align();
    return w.bytes;
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

bytes filler(size_t n, uint8_t value = 0) { return bytes(n, value); }

// Scans a block of exactly data.size() bytes, so the sanitizer sees a read past the end.
// frame_length adds to *leading, so the caller has to set it first.
int scan_length(const bytes &data, int *leading) {
    auto mem = exact(data);
    return frame_length(mem.get(), int(data.size()), leading);
}

// A start code is three 0xFF bytes and a fourth that gives the kind. With 01 in its top two bits
// it opens a slice, and the low six bits are the starting row: 0x40 is row 0, 0x42 is row 2.
const bytes seq_code = {0xFF, 0xFF, 0xFF, 0x08};
const bytes pic_code = {0xFF, 0xFF, 0xFF, 0x40};
const bytes end_code = {0xFF, 0xFF, 0xFF, 0x0A};

} // namespace

TEST(BitReader, ReadsFieldsMostSignificantBitFirst) {
    padded p({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    bit_reader br = p.reader();
    EXPECT_EQ(read_bits(br, 4), 0x1u);
    EXPECT_EQ(read_bits(br, 16), 0x2345u);
    EXPECT_EQ(read_bits(br, 12), 0x678u);
    EXPECT_EQ(read_bits(br, 8), 0x9Au);

    padded q(pic_code);
    bit_reader sc = q.reader();
    EXPECT_EQ(read_bits(sc, 24), 0xFFFFFFu);
    EXPECT_EQ(read_bits(sc, 2), 1u);
}

// Any sequence of widths 1..32 reads the same bits as a bit-by-bit model in
// which everything past the data is zero.
TEST(BitReader, MatchesBitModelForRandomWidths) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        bytes data(rng() % 24);
        for (uint8_t &b : data) b = uint8_t(rng());
        padded p(data);
        bit_reader br = p.reader();
        size_t pos = 0;
        // Bit 0 is the top bit of byte 0: for i = 9 the model takes byte 1 and shifts it right by
        // 6. Past the end it gives zero without touching data.
        auto model_bit = [&](size_t i) {
            return i < data.size() * 8 ? (data[i / 8] >> (7 - i % 8)) & 1u : 0u;
        };
        while (pos < data.size() * 8 + 64) {
            const int n = int(rng() % 32) + 1;
            uint32_t want = 0;
            for (int i = 0; i < n; ++i) want = (want << 1) | model_bit(pos + i);
            ASSERT_EQ(read_bits(br, n), want) << "round " << round << " bit " << pos;
            pos += size_t(n);
            // the position is exact while data is still being loaded
            if (pos + 16 < data.size() * 8) {
                ASSERT_EQ(bits_consumed(br), int32_t(pos));
            }
        }
    }
}

// A code of z zeros, a one and z information bits stands for 2^z - 1 plus those bits: "00111" has
// z = 2 and information 3, so 4 - 1 + 3 = 6. A run of 16 zeros with another zero behind it is
// dropped, and the count starts again.
TEST(BitReader, ExpGolombCodes) {
    struct {
        const char *bits;
        uint32_t code;
    } const cases[] = {
        {"1", 0},
        {"010", 1},
        {"011", 2},
        {"00111", 6},
        {"0001000", 7},
        {"0000000000000000010", 1},                   // 17 zeros: the first 16 are dropped
        {"000000000000000010000000000000011", 65538}, // 16 zeros: 16 information bits
        {"00000000000000000000000000000000011", 2},   // two runs of 16 dropped
    };
    for (const auto &c : cases) {
        padded p(concat({bits_to_bytes(c.bits), filler(8, 0xAA)}));
        bit_reader br = p.reader();
        EXPECT_EQ(read_ue(br), c.code) << c.bits;
        EXPECT_EQ(bits_consumed(br), int32_t(std::strlen(c.bits))) << c.bits;
    }
}

TEST(BitReader, ExpGolombRoundTripAndSignedMapping) {
    const int32_t mapped[] = {0, 1, -1, 2, -2};
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(se_from_ue(k), mapped[k]);

    std::mt19937 rng(3);
    std::vector<uint32_t> codes;
    std::vector<int32_t> signs;
    bit_writer w;
    for (int i = 0; i < 2000; ++i) {
        // The limit is 1 << 0 to 1 << 16. A limit of 1 allows only 0; a limit of 65536 allows
        // 65535, whose k + 1 needs 17 bits and so 16 leading zeros.
        const uint32_t k = uint32_t(rng()) % (1u << (rng() % 17)); // up to 16 leading zeros
        const int32_t s = int32_t(rng() % 20001) - 10000;
        codes.push_back(k);
        signs.push_back(s);
        w.put_ue(k);
        w.put_se(s);
    }
    w.align();
    padded p(w.bytes);
    bit_reader br = p.reader();
    for (size_t i = 0; i < codes.size(); ++i) {
        ASSERT_EQ(read_ue(br), codes[i]) << i;
        ASSERT_EQ(read_se(br), signs[i]) << i;
    }
}

// Codes with 16 leading zeros take a 17-bit read; whatever the bit position,
// the codes after them still read correctly.
TEST(BitReader, LongestExpGolombCodesBackToBack) {
    // With 16 information bits the values run from 65535 to 65535 + 65535 = 131070, so both ends
    // are in the list. Each code takes 33 bits, which moves the start of the next one by one bit
    // within a 32-bit word.
    const uint32_t longest[] = {65535, 65536, 131070, 98765};
    for (int offset = 0; offset < 32; ++offset) {
        bit_writer w;
        w.put(0, offset);
        for (uint32_t k : longest) w.put_ue(k);
        w.put_se(-40000);
        w.put_ue(3);
        w.put(0xA5, 8);
        w.align();
        padded p(w.bytes);
        bit_reader br = p.reader();
        if (offset) read_bits(br, offset);
        for (uint32_t k : longest) ASSERT_EQ(read_ue(br), k) << "offset " << offset;
        ASSERT_EQ(read_se(br), -40000) << "offset " << offset;
        ASSERT_EQ(read_ue(br), 3u) << "offset " << offset;
        ASSERT_EQ(read_bits(br, 8), 0xA5u) << "offset " << offset;
    }
}

// No one bit ever ends the prefix here, so dropping runs of 16 zeros could go on forever. read_ue
// has to give up and return 0, and to do so again on the calls that follow.
TEST(BitReader, ExpGolombOnZerosTerminates) {
    for (size_t len : {0u, 1u, 5u, 64u}) {
        padded p(filler(len));
        bit_reader br = p.reader();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(read_ue(br), 0u) << len;
    }
}

TEST(StartCodes, SequenceCodeFoundInFirstFourPositions) {
    for (size_t at = 0; at < 6; ++at) {
        padded p(concat({filler(at, 0x11), seq_code, filler(8)}));
        EXPECT_EQ(find_sequence_code(p.reader()), at < 4) << at;
    }
}

// Two type bits follow the slice start code and the 16-bit length: 0x80 begins with 10 and gives
// 2, 0x40 begins with 01 and gives 1. The patterns 00 and 11 give 0, as does a frame that opens
// with a sequence code or a broken prefix.
TEST(FrameType, Examples) {
    struct {
        bytes frame;
        int type;
    } const cases[] = {
        {concat({seq_code, filler(8)}), 0},
        {concat({pic_code, {0x00, 0x20, 0x80}}), 2},
        {concat({pic_code, {0x00, 0x20, 0x40}}), 1},
        {concat({pic_code, {0x00, 0x20, 0x00}}), 0},
        {concat({pic_code, {0x00, 0x20, 0xC0}}), 0},
        {concat({{0xFF, 0xFF, 0xFF, 0x45}, {0x00, 0x20, 0x80}}), 2}, // any slice start code
        // escaped length: the type follows the 24 extra bits, which here
        // would read as type 1
        {concat({pic_code, {0xFF, 0xFF, 0x40, 0x00, 0x00, 0x80}}), 2},
        {concat({{0xFF, 0xFF, 0xFE, 0x40}, {0x00, 0x20, 0x80}}), 0}, // prefix
        {concat({{0xFF, 0xFF, 0xFF, 0x80}, {0x00, 0x20, 0x80}}), 0}, // marker 10
        {concat({{0xFF, 0xFF, 0xFF, 0x0A}, {0x00, 0x20, 0x80}}), 0}, // marker 00
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        bytes frame = cases[i].frame;
        frame.resize(12, 0);
        auto mem = exact(frame); // exactly the 12 bytes the scanner may read
        EXPECT_EQ(frame_type(mem.get()), cases[i].type) << "case " << i;
    }
    EXPECT_EQ(frame_type(nullptr), 0);
}

// In the first case the sequence code at byte 3 stops the leading count at 3, the picture code at
// 19 opens the picture and the one at 33 ends the frame, so the length is 33. An end code is
// included: at byte 12 in the second case it gives 12 + 4 = 16.
TEST(FrameLength, Examples) {
    struct {
        bytes buf;
        int length;
        int leading;
    } const cases[] = {
        {concat({{1, 2, 3}, seq_code, filler(12), pic_code, filler(10), pic_code, filler(5)}), 33,
         3},
        {concat({{9, 9}, pic_code, filler(6), end_code, filler(6)}), 16, 2},
        // further slices of the same picture stay in the frame
        {concat({pic_code, filler(6), {0xFF, 0xFF, 0xFF, 0x42}, filler(6), pic_code, filler(2)}),
         20, 0},
        // other start codes in front of the frame count as leading bytes
        {concat({{0xFF, 0xFF, 0xFF, 0x42}, filler(3), pic_code, filler(8)}), 19, 7},
        {filler(20, 0x55), 20, 16},
        {filler(5), 5, 1},
        // only a sequence start code: nothing counted from it on
        {concat({{7, 7}, seq_code, filler(10)}), 16, 2},
        // the head scan does not look at the last four bytes
        {concat({filler(6), pic_code}), 10, 6},
        // the tail scan reaches the last four bytes
        {concat({pic_code, filler(3), end_code}), 11, 0},
        {concat({pic_code, filler(3), pic_code}), 7, 0},
        // a frame without an end
        {concat({filler(2), pic_code, filler(9)}), 15, 2},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Starting from 100 shows that frame_length adds to the caller's count and does not
        // overwrite it.
        int leading = 100;
        EXPECT_EQ(scan_length(cases[i].buf, &leading), cases[i].length) << "case " << i;
        EXPECT_EQ(leading, 100 + cases[i].leading) << "case " << i;
    }
}

// A tail of four bytes or fewer is the whole rest, never more than was given:
// a host loop handing the answer to decode() stays inside its buffer.
TEST(FrameLength, ShortOrMissingBuffers) {
    int leading = 9;
    for (int len : {-5, 0, 1, 2, 3, 4}) {
        bytes buf(size_t(len > 0 ? len : 0), 0xFF);
        auto mem = exact(buf.empty() ? bytes{0} : buf);
        EXPECT_EQ(frame_length(mem.get(), len, &leading), len > 0 ? len : 0) << len;
    }
    // A null buffer takes precedence over the short-tail rule: 3 bytes give 3 with a buffer and 0
    // without. None of the calls in this test changes leading, so it is still 9.
    EXPECT_EQ(frame_length(nullptr, 100, &leading), 0);
    EXPECT_EQ(frame_length(nullptr, 3, &leading), 0);
    EXPECT_EQ(leading, 9);
}

// A sequence header that opens the next frame stays with that frame.
TEST(FrameLength, SequenceHeaderEndsThePreviousFrame) {
    // Frame 1 is 12 header bytes, a 4-byte code and 10 bytes, 26 in all, and the first scan has to
    // stop at the header that begins at byte 26. Frame 2 is 12 + 4 + 7 + 4 = 27 bytes, its end
    // code included.
    const bytes header = concat({seq_code, {0x00, 0xB0, 0x00, 0x90, 1, 2, 3, 4}});
    const bytes frame1 = concat({header, pic_code, filler(10)});
    const bytes frame2 = concat({header, pic_code, filler(7), end_code});
    const bytes stream = concat({frame1, frame2});
    int leading = 0;
    EXPECT_EQ(scan_length(stream, &leading), int(frame1.size()));
    EXPECT_EQ(leading, 0);

    const bytes rest(stream.begin() + long(frame1.size()), stream.end());
    EXPECT_EQ(scan_length(rest, &leading), int(frame2.size()));
    EXPECT_EQ(leading, 0);
}

// Width and height are 16-bit values, high byte first: 0x0108 is 264 and 0x0090 is 144. With the
// four slice heights the header takes 4 + 2 + 2 + 4 = 12 bytes, or 96 bits, and the picture code
// is left for the next read.
TEST(SequenceHeader, Fields) {
    padded p(concat({seq_code, {0x01, 0x08, 0x00, 0x90, 0x01, 0x02, 0x03, 0x04}, pic_code}));
    bit_reader br = p.reader();
    sequence_header seq{};
    ASSERT_EQ(parse_sequence_header(br, seq), 0);
    EXPECT_EQ(seq.width, 264);
    EXPECT_EQ(seq.height, 144);
    EXPECT_EQ(seq.slice_heights[0], 1); // intra
    EXPECT_EQ(seq.slice_heights[1], 2); // key-predicted
    EXPECT_EQ(seq.slice_heights[2], 3); // predicted
    EXPECT_EQ(seq.slice_heights[3], 4); // bidirectional
    EXPECT_EQ(bits_consumed(br), 96);
    EXPECT_EQ(read_bits(br, 32), 0xFFFFFF40u);
}

// Unlike find_sequence_code, the parser accepts the code only where the reader stands. A failure
// still uses up the 32 bits it compared, but seq keeps its old values.
TEST(SequenceHeader, CodeOnlyAtByteZero) {
    for (size_t at = 1; at < 5; ++at) {
        padded p(concat({filler(at), seq_code, {0x01, 0x08, 0x00, 0x90, 1, 2, 3, 4}}));
        bit_reader br = p.reader();
        sequence_header seq{77, 88, {1, 1, 1, 1}};
        EXPECT_EQ(parse_sequence_header(br, seq), -1) << at;
        EXPECT_EQ(bits_consumed(br), 32) << at;
        EXPECT_EQ(seq.width, 77);
    }
}

TEST(FrameParams, Examples) {
    bytes header = concat({seq_code, {0x01, 0x08, 0x00, 0x90, 1, 2, 3, 4}, {0xAB, 0xCD}});
    auto mem = exact(header); // exactly the 14 bytes the parser may read
    int w = -1, h = -1;
    EXPECT_EQ(frame_params(mem.get(), &w, &h), 1);
    EXPECT_EQ(w, 264);
    EXPECT_EQ(h, 144);

    // Each input is 14 bytes: the code one byte late, a picture code instead, and a good prefix
    // with a wrong fourth byte. A failure must leave w and h at -7.
    for (const bytes &bad : {concat({filler(1), seq_code, filler(9)}),
                             concat({pic_code, filler(10)}), filler(14, 0xFF)}) {
        auto m = exact(bad);
        w = h = -7;
        EXPECT_EQ(frame_params(m.get(), &w, &h), -1);
        EXPECT_EQ(w, -7);
        EXPECT_EQ(h, -7);
    }
    EXPECT_EQ(frame_params(nullptr, &w, &h), -1);
}

// 0x42 holds row 2, 0x0020 is the length 32, and 0x94 is 10 010100: bidirectional with slice_qp
// 20. The 0x80 gives qp_change 1. That makes 8 bytes, so 0xC3 comes next.
TEST(SliceHeader, Fields) {
    padded p(concat({{0xFF, 0xFF, 0xFF, 0x42}, {0x00, 0x20}, {0x94, 0x80}, {0xC3}}));
    bit_reader br = p.reader();
    slice_header sh{};
    ASSERT_EQ(parse_slice_header(br, sh), 0);
    EXPECT_EQ(sh.start_row, 2);
    EXPECT_EQ(sh.length, 32u);
    EXPECT_EQ(sh.coding_type, coding_type::bidirectional);
    EXPECT_EQ(sh.slice_qp, 20);
    EXPECT_EQ(sh.qp_change, 1);
    EXPECT_EQ(bits_consumed(br), 64);
    EXPECT_EQ(read_bits(br, 8), 0xC3u);
}

// A 16-bit length of 0xFFFF is an escape: the real length is in the 24 bits behind it, here
// 0x010000 = 65536. Those three bytes make the header 11 bytes, or 88 bits. 0x45 is 01 000101:
// predicted with slice_qp 5.
TEST(SliceHeader, EscapedLength) {
    padded p(concat({pic_code, {0xFF, 0xFF, 0x01, 0x00, 0x00}, {0x45, 0x00}, {0x5A, 0x00, 0x00}}));
    bit_reader br = p.reader();
    slice_header sh{};
    ASSERT_EQ(parse_slice_header(br, sh), 0);
    EXPECT_EQ(sh.start_row, 0);
    EXPECT_EQ(sh.length, 65536u);
    EXPECT_EQ(sh.coding_type, coding_type::predicted);
    EXPECT_EQ(sh.slice_qp, 5);
    EXPECT_EQ(sh.qp_change, 0);
    EXPECT_EQ(bits_consumed(br), 88);
    EXPECT_EQ(read_bits(br, 8), 0x5Au);
}

TEST(SliceHeader, BadPrefixOrMarkerLeavesFieldsUnchanged) {
    for (const bytes &bad : {bytes{0xFF, 0xFE, 0xFF, 0x42, 0, 0x20, 0x94, 0x80},
                             bytes{0xFF, 0xFF, 0xFF, 0x82, 0, 0x20, 0x94, 0x80},
                             bytes{0xFF, 0xFF, 0xFF, 0x08, 0, 0x20, 0x94, 0x80}}) {
        padded p(bad);
        bit_reader br = p.reader();
        // None of the inputs encodes a 9 in any field, so a field written before the bad code was
        // noticed would show.
        slice_header sh{9, 9, coding_type(9), 9, 9};
        EXPECT_EQ(parse_slice_header(br, sh), -1);
        EXPECT_EQ(sh.start_row, 9);
        EXPECT_EQ(sh.length, 9u);
        EXPECT_EQ(sh.coding_type, coding_type(9));
        EXPECT_EQ(sh.slice_qp, 9);
        EXPECT_EQ(sh.qp_change, 9);
    }
}

// The row of the slice does not matter: 0x44 is row 4, and its 0x54 begins with 01 for predicted.
// The type bits 11 in 0xD4 mean key_predicted here, while frame_type answers 0 for them.
TEST(PictureHeader, CodingTypeOfFirstSlice) {
    struct {
        bytes data;
        std::optional<coding_type> type;
    } const cases[] = {
        {concat({pic_code, {0x00, 0x20, 0xD4}}), coding_type::key_predicted},
        {concat({{0xFF, 0xFF, 0xFF, 0x44}, {0x12, 0x34, 0x54}}),
         coding_type::predicted}, // first slices lost
        {concat({pic_code, {0xFF, 0xFF, 0x00, 0x00, 0x10, 0x80}}), coding_type::bidirectional},
        {concat({{0xFF, 0xFF, 0x00, 0x40}, {0x00, 0x20, 0x80}}), std::nullopt},
        {concat({{0xFF, 0xFF, 0xFF, 0xC0}, {0x00, 0x20, 0x80}}), std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        padded p(cases[i].data);
        EXPECT_EQ(read_picture_header(p.reader()), cases[i].type) << "case " << i;
    }
}

namespace {

// frame_length as a walk over every byte: the model of the scanner's search
int model_frame_length(const uint8_t *buf, int len, int *leading) {
    if (len <= 4) return len > 0 ? len : 0;
    int counted = 0, p = -1;
    bool sequence_seen = false;
    // A code needs 4 bytes, but i + 5 <= len asks for a fifth. With 10 bytes and a picture code at
    // 6, i ends at 5, so the code is missed just as the scanner misses it.
    for (int i = 0; i + 5 <= len; ++i) {
        const int code = start_code_at(buf + i);
        if (code == 0x40) {
            p = i;
            break;
        }
        if (code == 0x08)
            sequence_seen = true;
        else if (!sequence_seen)
            ++counted;
    }
    *leading += counted;
    if (p < 0) return len;
    // The search resumes behind the 4 bytes of the picture code, and q + 4 <= len lets it find a
    // code in the very last four bytes.
    for (int q = p + 4; q + 4 <= len; ++q) {
        const int code = start_code_at(buf + q);
        // An end code belongs to this frame and is counted in; a picture or sequence code opens
        // the next frame, so the length stops in front of it.
        if (code == 0x0A) return q + 4;
        if (code == 0x40 || code == 0x08) return q;
    }
    return len;
}

} // namespace

// Frames of random length with 0xFF runs of every length, start codes of every
// kind at every offset, and the end of the buffer cutting into them.
TEST(FrameLength, MatchesTheByteWalkOnRandomFrames) {
    std::mt19937 rng(2026);
    constexpr uint8_t codes[] = {0x08, 0x0A, 0x40, 0x41, 0x7F, 0x00, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        const size_t len = rng() % 300;
        bytes data(len);
        for (size_t i = 0; i < len; ++i) {
            // Three bytes in 16 are forced to 0xFF and one in 16 is drawn from codes, since evenly
            // random bytes would rarely form a whole start code.
            const uint32_t r = rng() % 16;
            data[i] = r < 3 ? 0xFF : (r == 3 ? codes[rng() % 7] : uint8_t(rng()));
        }
        if (len >= 11 && rng() % 2) { // a picture start code near the front
            // The offset is at most 7, so the last byte written is index 10, which the test for 11
            // bytes covers.
            const size_t at = rng() % 8;
            data[at] = data[at + 1] = data[at + 2] = 0xFF;
            data[at + 3] = 0x40;
        }
        auto mem = exact(data.empty() ? bytes{0} : data);
        int leading = 0, model_leading = 0;
        const int n = frame_length(mem.get(), int(len), &leading);
        ASSERT_EQ(n, model_frame_length(data.data(), int(len), &model_leading)) << round;
        ASSERT_EQ(leading, model_leading) << round;
    }
}

// Random and truncated input: the scanners only ever touch the bytes they may
// read (exact heap blocks), and the header parsers stay on data and padding.
TEST(Robustness, RandomAndTruncatedInput) {
    std::mt19937 rng(12345);
    // Half of the bytes are 0xFF, an eighth are 0x08 and an eighth 0x40 to 0x7F, so sequence and
    // slice start codes turn up often.
    auto random_bytes = [&](size_t n) {
        bytes b(n);
        for (uint8_t &x : b) {
            const uint32_t r = rng() % 8;
            x = r < 4 ? 0xFF
                      : (r == 4 ? 0x08 : (r == 5 ? uint8_t(0x40 + rng() % 64) : uint8_t(rng())));
        }
        return b;
    };
    for (int round = 0; round < 10000; ++round) {
        const size_t len = rng() % 48;
        const bytes data = random_bytes(len);
        {
            auto mem = exact(data.empty() ? bytes{0} : data);
            int leading = 0;
            const int n = frame_length(mem.get(), int(len), &leading);
            if (len <= 4) {
                ASSERT_EQ(n, int(len));
                ASSERT_EQ(leading, 0);
            } else {
                // From 5 bytes on, n is either len or an end searched from 4 bytes behind the
                // picture code. So it is at least 4, and never below the leading count, which
                // stops at that code.
                ASSERT_GE(n, 4);
                ASSERT_LE(n, int(len));
                ASSERT_LE(leading, n);
            }
        }
        {
            bytes twelve = data;
            twelve.resize(12, 0xFF);
            auto mem = exact(twelve);
            const int t = frame_type(mem.get());
            ASSERT_TRUE(t >= 0 && t <= 2);
        }
        {
            bytes fourteen = data;
            fourteen.resize(14, 0xFF);
            auto mem = exact(fourteen);
            int w = -1, h = -1;
            const int r = frame_params(mem.get(), &w, &h);
            const bool header = std::memcmp(fourteen.data(), seq_code.data(), 4) == 0;
            // Any 14 bytes that open with the sequence code must give 1, even when the 0xFF
            // filling makes the width 65535: frame_params sets no limit on the size.
            ASSERT_EQ(r, header ? 1 : -1);
            if (header) {
                ASSERT_EQ(w, (fourteen[4] << 8) | fourteen[5]);
            }
        }
        {
            padded p(data);
            bit_reader br = p.reader();
            sequence_header seq;
            parse_sequence_header(br, seq);
            slice_header sh;
            parse_slice_header(br, sh);
            read_picture_header(br);
            // The data ends after at most 47 * 8 = 376 bits, so these reads can run far past it.
            // They have to stay inside the padding however often they are repeated.
            for (int i = 0; i < 40; ++i) {
                read_ue(br);
                read_bits(br, int(rng() % 32) + 1);
            }
        }
    }
}
