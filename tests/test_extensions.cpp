// The extensions that take lengths and capacities: zuldec_frame_params,
// zuldec_picture_bytes, zuldec_decode_into and zuldec_flush_into, and the
// limits on frame size and on the memory a decoder keeps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "decode/decoder.h"
#include "sequence_bytes.h"
#include "zuldec.h"

namespace {

using zuldec::sequence_header_bytes;

using bytes = std::vector<uint8_t>;

// An intra slice of one 16-pixel-wide macroblock row starting at block row
// `row` whose macroblock predicts 128 everywhere (its neighbours lie in other
// slices or outside the picture).
bytes flat_slice(int row = 0) {
    return {0xFF, 0xFF, 0xFF, uint8_t(0x40 + row), 0x00, 0x06, 0x14, 0x00, 0xAA, 0x80};
}

// A bidirectional slice; with fewer than two references it cannot be decoded.
const bytes bidirectional_slice = {0xFF, 0xFF, 0xFF, 0x40, 0x00, 0x06, 0x94, 0x00, 0x00, 0x00};

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The frame in a heap block of exactly its size, so that the sanitizer sees
// any read past it.
std::unique_ptr<uint8_t[]> exact(const bytes &b) {
    std::unique_ptr<uint8_t[]> m(new uint8_t[b.size() ? b.size() : 1]);
    if (!b.empty()) std::memcpy(m.get(), b.data(), b.size());
    return m;
}

struct decoder_handle {
    zuldec_decoder *h = create_decoder();
    ~decoder_handle() { free_decoder(h); }
};

int decode_into(zuldec_decoder *h, const bytes &frame, bytes &out, uint64_t capacity,
                zuldec_frame_info &info, const fragment_list *fl = nullptr) {
    auto mem = exact(frame);
    return zuldec_decode_into(h, mem.get(), int(frame.size()), fl, out.data(), capacity, &info);
}

} // namespace

TEST(FrameParams, ReadsOnlyTheBytesItIsGiven) {
    const bytes full = concat({sequence_header_bytes(264, 144), flat_slice()});
    struct {
        bytes data;
        int result, width, height;
    } const cases[] = {
        {{}, -1, 0, 0},
        {{0xFF, 0xFF, 0xFF}, -1, 0, 0},
        {{0xFF, 0xFF, 0xFF, 0x08}, 1, 0, 0}, // the decoder reads the rest as zeros
        {{0xFF, 0xFF, 0xFF, 0x08, 0x01, 0x08, 0x00}, 1, 264, 0},
        {bytes(full.begin(), full.begin() + 12), 1, 264, 144},
        {full, 1, 264, 144},
        {sequence_header_bytes(4097, 8), 1, 4097, 8}, // reported; decode refuses it
        {{0x00, 0xFF, 0xFF, 0xFF, 0x08, 0, 16, 0, 16, 2, 2, 2, 2}, -1, 0, 0},
        {flat_slice(), -1, 0, 0},
    };
    for (const auto &c : cases) {
        auto mem = exact(c.data);
        int w = -7, h = -7;
        EXPECT_EQ(zuldec_frame_params(mem.get(), int(c.data.size()), &w, &h), c.result);
        EXPECT_EQ(w, c.result == 1 ? c.width : -7);
        EXPECT_EQ(h, c.result == 1 ? c.height : -7);
    }
    int w = -7;
    EXPECT_EQ(zuldec_frame_params(nullptr, 14, &w, &w), -1);
    EXPECT_EQ(zuldec_frame_params(full.data(), -1, &w, &w), -1);
    EXPECT_EQ(zuldec_frame_params(full.data(), int(full.size()), nullptr, nullptr), 1);
    EXPECT_EQ(w, -7);
}

TEST(PictureBytes, LumaAndTwoTruncatedChromaPlanes) {
    struct {
        int w, h;
        uint64_t bytes;
    } const cases[] = {
        {16, 16, 384},     {17, 9, 17 * 9 + 2 * 8 * 4},
        {1, 1, 1},         {1, 6, 6},
        {0, 0, 0},         {4096, 4096, 25165824},
        {-1, 16, 0},       {16, -1, 0},
        {4097, 8, 0},      {8, 4097, 0},
        {264, 144, 57024},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zuldec_picture_bytes(c.w, c.h), c.bytes) << c.w << "x" << c.h;
}

// A buffer too small for the size in force (or the size a frame's header
// brings) is refused before anything happens; the same frame then decodes.
TEST(DecodeInto, RefusesABufferThePictureDoesNotFit) {
    decoder_handle d;
    bytes out(4096, 0xEE);
    zuldec_frame_info info{};
    const bytes first = concat({sequence_header_bytes(16, 16), flat_slice()});
    EXPECT_EQ(decode_into(d.h, first, out, 383, info), ZULDEC_TOO_SMALL);
    EXPECT_EQ(info.copied, 0);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.height, 16);
    EXPECT_EQ(info.picture_bytes, 384u);
    // nothing changed: the decoder is still unconfigured
    EXPECT_EQ(decode_into(d.h, flat_slice(), out, 384, info), ZULDEC_NOT_CONFIGURED);
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(decode_into(d.h, first, out, 384, info), ZULDEC_NO_PICTURE);
    EXPECT_EQ(info.copied, 0);
    EXPECT_EQ(info.width, 16);
    EXPECT_EQ(info.picture_bytes, 384u);
    EXPECT_EQ(out, bytes(4096, 0xEE));

    EXPECT_EQ(decode_into(d.h, flat_slice(), out, 100, info), ZULDEC_TOO_SMALL);
    // a header announcing a larger size is measured against the new size and
    // not applied when it does not fit
    const bytes larger = concat({sequence_header_bytes(32, 16), flat_slice()});
    EXPECT_EQ(decode_into(d.h, larger, out, 384, info), ZULDEC_TOO_SMALL);
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.picture_bytes, 768u);
    EXPECT_EQ(out, bytes(4096, 0xEE));

    // the first picture is still pending and comes out now
    EXPECT_EQ(decode_into(d.h, flat_slice(), out, 384, info), ZULDEC_OK);
    EXPECT_EQ(info.copied, 1);
    EXPECT_EQ(info.coding_type, 0);
    EXPECT_EQ(info.slices, 1);
    EXPECT_EQ(info.concealed, 0);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 384), bytes(384, 128));
    EXPECT_EQ(bytes(out.begin() + 384, out.end()), bytes(4096 - 384, 0xEE));

    // flush with a capacity
    EXPECT_EQ(zuldec_flush_into(d.h, out.data(), 10, &info), ZULDEC_TOO_SMALL);
    EXPECT_EQ(info.picture_bytes, 384u);
    EXPECT_EQ(zuldec_flush_into(d.h, out.data(), 384, &info), ZULDEC_OK);
    EXPECT_EQ(info.copied, 1);
    EXPECT_EQ(zuldec_flush_into(d.h, out.data(), 384, &info), ZULDEC_NO_PICTURE);
    EXPECT_EQ(info.copied, 0);
}

// decode() returns 1 without copying when the picture step fails after an
// output was chosen; the extension says so.
TEST(DecodeInto, ReportsWhetherItCopied) {
    decoder_handle d;
    bytes out(384, 0xEE);
    zuldec_frame_info info{};
    EXPECT_EQ(
        decode_into(d.h, concat({sequence_header_bytes(16, 16), flat_slice()}), out, 384, info),
        ZULDEC_NO_PICTURE);
    EXPECT_EQ(decode_into(d.h, flat_slice(), out, 384, info), ZULDEC_OK);
    EXPECT_EQ(info.copied, 1);
    std::fill(out.begin(), out.end(), 0xEE);
    // one reference only: the bidirectional picture is chosen, not decoded
    EXPECT_EQ(decode_into(d.h, bidirectional_slice, out, 384, info), ZULDEC_OK);
    EXPECT_EQ(info.copied, 0);
    EXPECT_EQ(info.coding_type, -1);
    EXPECT_EQ(out, bytes(384, 0xEE));
    // no picture header at all: still 1 (the previous choice stands), no copy
    const bytes junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(decode_into(d.h, junk, out, 384, info), ZULDEC_OK);
    EXPECT_EQ(info.copied, 0);
    EXPECT_EQ(out, bytes(384, 0xEE));
    // no buffer is a buffer of no bytes; a null one with a capacity is refused
    EXPECT_EQ(zuldec_decode_into(d.h, flat_slice().data(), 10, nullptr, nullptr, 0, &info),
              ZULDEC_TOO_SMALL);
    EXPECT_EQ(info.picture_bytes, 384u);
    EXPECT_EQ(zuldec_decode_into(d.h, flat_slice().data(), 10, nullptr, nullptr, 384, &info),
              ZULDEC_NOT_CONFIGURED);
    EXPECT_EQ(zuldec_flush_into(d.h, nullptr, 384, &info), ZULDEC_NO_PICTURE);
    EXPECT_EQ(zuldec_decode_into(nullptr, flat_slice().data(), 10, nullptr, out.data(), 384, &info),
              ZULDEC_NOT_CONFIGURED);
    EXPECT_EQ(info.copied, 0);
}

// A picture of no bytes (0 x 16) fits a null buffer as it fits any other of
// capacity 0: it goes out the same way at decode and at flush.
TEST(DecodeInto, APictureOfNoBytesGoesOutIntoANullBuffer) {
    const bytes first = concat({sequence_header_bytes(0, 16), flat_slice()});
    uint8_t one = 0xEE;
    for (uint8_t *out : {static_cast<uint8_t *>(nullptr), &one}) {
        SCOPED_TRACE(out ? "buffer of capacity 0" : "null buffer");
        decoder_handle d;
        zuldec_frame_info info{};
        auto a = exact(first);
        EXPECT_EQ(zuldec_decode_into(d.h, a.get(), int(first.size()), nullptr, out, 0, &info),
                  ZULDEC_NO_PICTURE);
        auto b = exact(flat_slice());
        EXPECT_EQ(zuldec_decode_into(d.h, b.get(), 10, nullptr, out, 0, &info), ZULDEC_OK);
        EXPECT_EQ(info.copied, 1);
        EXPECT_EQ(info.picture_bytes, 0u);
        EXPECT_EQ(zuldec_flush_into(d.h, out, 0, &info), ZULDEC_OK);
        EXPECT_EQ(info.copied, 1);
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.height, 16);
        // used up: nothing more to flush
        EXPECT_EQ(zuldec_flush_into(d.h, out, 0, &info), ZULDEC_NO_PICTURE);
        EXPECT_EQ(info.copied, 0);
        EXPECT_EQ(one, 0xEE);
    }
}

// Three slices of one macroblock row each; the middle one lost in transport.
TEST(DecodeInto, CountsTheSlicesOfTheCopiedPictureThatWereConcealed) {
    decoder_handle d;
    bytes out(16 * 48 * 3 / 2, 0xEE);
    const uint64_t cap = out.size();
    zuldec_frame_info info{};
    const bytes head = sequence_header_bytes(16, 48);
    const bytes all = concat({flat_slice(0), flat_slice(2), flat_slice(4)});
    const bytes lossy = concat({head, flat_slice(0), flat_slice(4)});
    const fragment lost_middle[] = {{22, 0}, {10, 1}, {10, 0}};
    const fragment_list fl = {3, lost_middle};
    EXPECT_EQ(decode_into(d.h, lossy, out, cap, info, &fl), ZULDEC_NO_PICTURE);
    EXPECT_EQ(decode_into(d.h, all, out, cap, info), ZULDEC_OK);
    EXPECT_EQ(info.coding_type, 0);
    EXPECT_EQ(info.slices, 3);
    // the lost fragment takes the middle slice and the one begun before it
    EXPECT_EQ(info.concealed, 2);
    // no fragment at all: every slice concealed
    const fragment_list none = {0, nullptr};
    EXPECT_EQ(decode_into(d.h, all, out, cap, info, &none), ZULDEC_OK);
    EXPECT_EQ(info.concealed, 0); // the complete picture of the call before
    EXPECT_EQ(decode_into(d.h, all, out, cap, info), ZULDEC_OK);
    EXPECT_EQ(info.slices, 3);
    EXPECT_EQ(info.concealed, 3);
    EXPECT_EQ(zuldec_flush_into(d.h, out.data(), cap, &info), ZULDEC_OK);
    EXPECT_EQ(info.concealed, 0);
}

// Frames above the maximum are refused and change nothing; a huge frame that
// is accepted does not stay resident.
TEST(DecodeInto, FrameSizeIsBoundedAndHugeFramesAreNotKept) {
    decoder_handle d;
    bytes out(384, 0xEE);
    zuldec_frame_info info{};
    const bytes first = concat({sequence_header_bytes(16, 16), flat_slice()});
    EXPECT_EQ(decode_into(d.h, first, out, 384, info), ZULDEC_NO_PICTURE);
    const auto &inst = *reinterpret_cast<const zuldec::decoder *>(d.h);
    const uint8_t *warm = inst.frame.input;
    EXPECT_EQ(decode_into(d.h, flat_slice(), out, 384, info), ZULDEC_OK);
    EXPECT_EQ(inst.frame.input, warm); // no allocation per frame once warmed up

    const size_t big = size_t(ZULDEC_MAX_FRAME_SIZE) + 1;
    auto *huge = static_cast<uint8_t *>(std::calloc(big, 1));
    ASSERT_NE(huge, nullptr);
    std::memcpy(huge, flat_slice().data(), 10);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(zuldec_decode_into(d.h, huge, int(big), nullptr, out.data(), 384, &info),
              ZULDEC_NOT_CONFIGURED);
    EXPECT_EQ(decode(d.h, huge, int(big), out.data(), nullptr), ZULDEC_NOT_CONFIGURED);
    EXPECT_EQ(out, bytes(384, 0xEE));
    // 64 MiB: a slice and then zeros; decoded, and the copy is given back
    EXPECT_EQ(zuldec_decode_into(d.h, huge, 1 << 26, nullptr, out.data(), 384, &info), ZULDEC_OK);
    EXPECT_EQ(info.copied, 1);
    EXPECT_LE(inst.frame.input_capacity, size_t(1) << 20);
    std::free(huge);
    // the stream goes on
    EXPECT_EQ(decode_into(d.h, flat_slice(), out, 384, info), ZULDEC_OK);
    EXPECT_EQ(out, bytes(384, 128));
}

// Once the data is used up no slice can begin any more: fragments behind it
// (present ones claiming bytes that are not there, empty ones, a million of
// them) change nothing, except that the first lost one still takes the slice
// begun last.
TEST(DecodeInto, FragmentsBehindTheDataOnlyLoseTheLastSlice) {
    const bytes head = sequence_header_bytes(16, 48);
    const bytes all = concat({head, flat_slice(0), flat_slice(2), flat_slice(4)});
    struct {
        std::vector<fragment> tail;
        int concealed;
    } const cases[] = {
        {{}, 0},
        {std::vector<fragment>(1000000, fragment{0, 0}), 0},
        {{{0xFFFFFFFFu, 0}, {100, 0}}, 0},
        {{{0, 0}, {0, 0}, {7, 1}}, 1},
        {{{1000, 0}, {7, 1}, {7, 1}}, 1},
    };
    for (const auto &c : cases) {
        decoder_handle d;
        bytes out(16 * 48 * 3 / 2);
        zuldec_frame_info info{};
        std::vector<fragment> frags = {{uint32_t(all.size()), 0}};
        frags.insert(frags.end(), c.tail.begin(), c.tail.end());
        const fragment_list fl = {uint32_t(frags.size()), frags.data()};
        EXPECT_EQ(decode_into(d.h, all, out, out.size(), info, &fl), ZULDEC_NO_PICTURE);
        EXPECT_EQ(zuldec_flush_into(d.h, out.data(), out.size(), &info), ZULDEC_OK);
        EXPECT_EQ(info.slices, 3);
        EXPECT_EQ(info.concealed, c.concealed) << c.tail.size() << " fragments behind";
    }
}
