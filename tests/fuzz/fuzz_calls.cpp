// Call-sequence fuzz target for the whole interface.
//
// The input is a script: one flags byte, then records. Each record is an
// operation byte followed by its arguments:
//   op & 3 == 0  decode a frame: u16 size, u8 fragment count, count x u16
//                fragment (top bit: lost, low 15 bits: length), then size bytes
//                of frame data. Count 255: a null fragment list; 254: an empty
//                one. op >> 4 chooses the output buffer: 0 exactly the size the
//                contract promises, 1 one byte too small, 2 none (out = NULL,
//                capacity 0), 3 the plain decode() call with an exact buffer.
//                A frame refused as too small is passed again with room.
//   op & 3 == 1  flush (op >> 4 as above; 3: the plain zuldec_flush())
//   op & 3 == 2  free the decoders and create new ones
//   op & 3 == 3  a size change: u8 size index, u8 slice height; a frame of
//                just the sequence header (sizes awkward, odd, refused)
//
// Three decoders take every call: two that must agree sample for sample (the
// default routines and the portable ones with the same transform), and one
// on the reference routines, whose pictures may differ in the rare cases the
// 16-bit transform departs from the full-width one but whose results and
// reports must not. Output buffers are heap blocks of exactly the size handed
// over, so the sanitizers see any write past them; a buffer the call must not
// write is checked unchanged. The scanners and the converter run on the same
// bytes in blocks of exactly the size their contracts name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "zuldec.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_calls: %s\n", what);
    std::abort();
}
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) fail(#cond);                                                                  \
    } while (0)

struct reader {
    const uint8_t *p;
    size_t left;
    bool take(size_t n, const uint8_t *&out) {
        if (n > left) return false;
        out = p;
        p += n;
        left -= n;
        return true;
    }
    int byte() {
        const uint8_t *b;
        return take(1, b) ? b[0] : -1;
    }
    int u16() {
        const uint8_t *b;
        return take(2, b) ? (b[0] << 8 | b[1]) : -1;
    }
};

// A heap block of exactly n bytes (at least one, so that the pointer is real).
struct block {
    std::unique_ptr<uint8_t[]> mem;
    size_t size;
    explicit block(size_t n, uint8_t fill = 0xA5) : mem(new uint8_t[n ? n : 1]), size(n) {
        std::memset(mem.get(), fill, n ? n : 1);
    }
    uint8_t *data() { return size ? mem.get() : nullptr; }
};

bool untouched(const block &b, uint8_t fill) {
    for (size_t i = 0; i < b.size; ++i)
        if (b.mem[i] != fill) return false;
    return true;
}

constexpr unsigned masks[3] = {ZULDEC_CPU_ALL, ZULDEC_CPU_MMX | ZULDEC_CPU_INTEGER_SSE, 0};

struct decoders {
    zuldec_decoder *d[3] = {};
    int width = -1, height = -1; // size in force, as the reports tell
    decoders() {
        for (int i = 0; i < 3; ++i) {
            zuldec_set_cpu_mask(masks[i]);
            d[i] = create_decoder();
            if (!d[i]) fail("create_decoder");
        }
        zuldec_set_cpu_mask(ZULDEC_CPU_ALL);
    }
    ~decoders() {
        for (zuldec_decoder *x : d) free_decoder(x);
    }
};

bool same_report(const zuldec_frame_info &a, const zuldec_frame_info &b) {
    return a.copied == b.copied && a.width == b.width && a.height == b.height &&
           a.coding_type == b.coding_type && a.slices == b.slices && a.concealed == b.concealed &&
           a.picture_bytes == b.picture_bytes;
}

// The scanners on the frame's own bytes, each in a block of the size its
// contract names, and the bounded frame-parameters call agreeing with them.
void scan(const uint8_t *frame, size_t size) {
    block whole(size);
    if (size) std::memcpy(whole.data(), frame, size);
    int leading = 0;
    const int len = get_frame_length(whole.data(), int(size), &leading);
    CHECK(len >= 0 && size_t(len) <= size);
    CHECK(leading >= 0 && leading <= len);

    block twelve(12, 0);
    std::memcpy(twelve.data(), frame, size < 12 ? size : 12);
    const int t = get_frame_type(twelve.data());
    CHECK(t >= 0 && t <= 2);

    block fourteen(14, 0);
    std::memcpy(fourteen.data(), frame, size < 14 ? size : 14);
    int w0 = -9, h0 = -9, w1 = -9, h1 = -9;
    const int r0 = get_frame_params(fourteen.data(), &w0, &h0);
    const int r1 = zuldec_frame_params(whole.data(), int(size), &w1, &h1);
    CHECK(r0 == 1 || r0 == -1);
    if (size >= 4) {
        CHECK(r0 == r1 && w0 == w1 && h0 == h1);
    } else {
        CHECK(r1 == -1 && w1 == -9 && h1 == -9);
    }
}

// The converter on a picture in decode()'s own layout, in exact blocks.
void convert(const uint8_t *picture, int w, int h) {
    const size_t bytes = size_t(zuldec_picture_bytes(w, h));
    block src(bytes);
    if (bytes) std::memcpy(src.data(), picture, bytes);
    block dst(size_t(w) * size_t(h) * 4, 0x5A);
    CHECK(convert_yv12_to_rgb32(src.data(), dst.data(), w, h, w, w / 2, 4 * w) == h);
    for (size_t i = 0; i < dst.size; i += 4) CHECK(dst.mem[i] == 0x5A);
}

// Output capacity for the size the call will work at.
size_t promised(int w, int h) { return w >= 0 && h >= 0 ? size_t(zuldec_picture_bytes(w, h)) : 0; }

void one_call(decoders &ds, int mode, const uint8_t *frame, int size, const fragment_list *fl,
              bool flush) {
    // the size this call works at: the frame's own header, else the one in force
    int w = ds.width, h = ds.height;
    if (!flush) {
        int fw, fh;
        if (zuldec_frame_params(frame, size, &fw, &fh) == 1) {
            if (fw > ZULDEC_MAX_DIMENSION || fh > ZULDEC_MAX_DIMENSION)
                w = h = -1; // refused
            else
                w = fw, h = fh;
        }
    }
    const size_t need = promised(w, h);
    // no buffer (mode 2) is a buffer of no bytes
    const bool too_small = (mode == 1 || mode == 2) && need > 0;
    const size_t cap = mode == 2 ? 0 : (too_small ? need - 1 : need);

    int results[3];
    zuldec_frame_info info[3] = {};
    std::vector<uint8_t> pictures[3];
    for (int i = 0; i < 3; ++i) {
        block out(cap);
        uint8_t *o = mode == 2 ? nullptr : out.data();
        if (mode == 3) { // the plain calls
            results[i] = flush ? zuldec_flush(ds.d[i], o) : decode(ds.d[i], frame, size, o, fl);
            pictures[i].assign(out.mem.get(), out.mem.get() + out.size);
        } else if (flush) {
            results[i] = zuldec_flush_into(ds.d[i], o, cap, &info[i]);
        } else {
            results[i] = zuldec_decode_into(ds.d[i], frame, size, fl, o, cap, &info[i]);
        }
        const int r = results[i];
        if (flush)
            CHECK(r == ZULDEC_OK || r == ZULDEC_NO_PICTURE || r == ZULDEC_TOO_SMALL);
        else
            CHECK(r == ZULDEC_OK || r == ZULDEC_NO_PICTURE || r == ZULDEC_NOT_CONFIGURED ||
                  r == ZULDEC_NO_MEMORY || r == ZULDEC_TOO_SMALL);
        if (mode == 3) continue;
        CHECK(info[i].copied == 0 || info[i].copied == 1);
        if (r == ZULDEC_TOO_SMALL) {
            CHECK(too_small && info[i].picture_bytes > cap && info[i].copied == 0);
        }
        if (r != ZULDEC_OK) CHECK(info[i].copied == 0);
        if (info[i].copied) {
            // a picture of no bytes goes out into a null buffer too
            CHECK((o != nullptr || info[i].picture_bytes == 0) && info[i].picture_bytes <= cap);
            CHECK(info[i].coding_type >= 0 && info[i].coding_type <= 3);
            CHECK(info[i].concealed >= 0 && info[i].concealed <= info[i].slices);
            if (o) pictures[i].assign(o, o + info[i].picture_bytes);
        } else {
            CHECK(untouched(out, 0xA5));
        }
    }
    CHECK(results[0] == results[1] && results[1] == results[2]);
    if (mode != 3) {
        CHECK(same_report(info[0], info[1]) && same_report(info[1], info[2]));
        CHECK(pictures[0] == pictures[1]);
        if (info[0].copied) convert(pictures[0].data(), info[0].width, info[0].height);
        if (results[0] != ZULDEC_TOO_SMALL) {
            ds.width = info[0].width;
            ds.height = info[0].height;
        }
    } else {
        CHECK(pictures[0] == pictures[1]);
        // the plain call: follow the size from the frame
        if (results[0] == ZULDEC_NO_MEMORY)
            ds.width = ds.height = -1;
        else if (results[0] != ZULDEC_NOT_CONFIGURED)
            ds.width = w, ds.height = h;
    }
    if (results[0] == ZULDEC_NO_MEMORY) {
        // a fresh decoder now: nothing to flush, frames without a header refused
        for (zuldec_decoder *d : ds.d)
            CHECK(zuldec_flush_into(d, nullptr, 0, nullptr) == ZULDEC_NO_PICTURE);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    reader in{data, size};
    if (in.byte() < 0) return 0;
    auto ds = std::make_unique<decoders>();
    int calls = 0;
    for (int op; (op = in.byte()) >= 0 && calls < 64; ++calls) {
        const int mode = (op >> 4) & 3;
        switch (op & 3) {
        case 0: {
            const int len = in.u16();
            const int count = in.byte();
            if (len < 0 || count < 0) return 0;
            std::vector<fragment> frags;
            if (count < 254) {
                for (int i = 0; i < count; ++i) {
                    const int f = in.u16();
                    if (f < 0) return 0;
                    frags.push_back({uint32_t(f & 0x7FFF), uint32_t(f >> 15)});
                }
            }
            const uint8_t *frame;
            if (!in.take(size_t(len), frame)) return 0;
            // pictures above a megapixel make runs slow and add nothing here
            int fw, fh;
            if (zuldec_frame_params(frame, len, &fw, &fh) == 1 && fw <= ZULDEC_MAX_DIMENSION &&
                fh <= ZULDEC_MAX_DIMENSION && int64_t(fw) * fh > (1 << 20))
                continue;
            scan(frame, size_t(len));
            block copy{size_t(len)};
            if (len) std::memcpy(copy.data(), frame, size_t(len));
            const fragment_list fl = {uint32_t(frags.size()), frags.data()};
            one_call(*ds, mode, copy.data(), len, count == 255 ? nullptr : &fl, false);
            if (mode == 1 || mode == 2) // refused as too small: the same frame again with room
                one_call(*ds, 0, copy.data(), len, count == 255 ? nullptr : &fl, false);
            break;
        }
        case 1:
            one_call(*ds, mode, nullptr, 0, nullptr, true);
            break;
        case 2:
            ds = std::make_unique<decoders>();
            break;
        default: {
            static constexpr int sizes[][2] = {
                {16, 16}, {17, 9}, {1, 1},       {0, 0},     {264, 16},    {23, 17},
                {48, 32}, {2, 3},  {4097, 8},    {8, 4097},  {4096, 4097}, {65535, 65535},
                {16, 0},  {0, 16}, {1000, 1000}, {40, 2032}, {264, 264},   {7, 7}};
            const int index = in.byte(), sh = in.byte();
            if (index < 0 || sh < 0) return 0;
            const int *sz = sizes[size_t(index) % (sizeof sizes / sizeof sizes[0])];
            const uint8_t head[12] = {0xFF,
                                      0xFF,
                                      0xFF,
                                      0x08,
                                      uint8_t(sz[0] >> 8),
                                      uint8_t(sz[0]),
                                      uint8_t(sz[1] >> 8),
                                      uint8_t(sz[1]),
                                      uint8_t(sh),
                                      uint8_t(sh),
                                      uint8_t(sh),
                                      uint8_t(sh)};
            block copy{sizeof head};
            std::memcpy(copy.data(), head, sizeof head);
            one_call(*ds, mode, copy.data(), int(sizeof head), nullptr, false);
            if (mode == 1 || mode == 2)
                one_call(*ds, 0, copy.data(), int(sizeof head), nullptr, false);
            break;
        }
        }
    }
    return 0;
}
