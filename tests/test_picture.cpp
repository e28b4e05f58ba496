// Picture buffers, picture queues and border extension.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "picture/border.h"
#include "picture/picture.h"
#include "picture/picture_queue.h"

using namespace zuldec;

namespace {

constexpr coding_type I = coding_type::intra, P = coding_type::predicted,
                      B = coding_type::bidirectional, K = coding_type::key_predicted;

// An address is a multiple of 64 exactly when its low six bits are zero.
bool aligned64(const void *p) { return (reinterpret_cast<uintptr_t>(p) & 63) == 0; }

// The origin is sample (0, 0), not the start of the buffer, so coordinates down to -picture_border
// are valid in both directions. Loops use rows_below as their exclusive upper bound.
struct plane_view {
    uint8_t *origin;
    int stride;
    int rows_below; // rows from row 0 down to the last border row, inclusive
};

// The geometry counts the rows of the top border too, so these are taken off to count from row 0.
// A height of 144 has 280 luma rows, which leaves 216: rows 0 to 215.
plane_view plane_of(const picture &p, int plane) {
    const plane_geometry g = picture_geometry(p.width, p.height);
    if (plane == 0) return {p.y, p.luma_stride, g.luma_rows - picture_border};
    return {plane == 1 ? p.cr : p.cb, p.chroma_stride, g.chroma_rows - picture_border};
}

// Frees every picture a test queue refers to.
struct owned_queue {
    picture_queue q{};
    // Running in the destructor, this also frees the pictures when a failed ASSERT leaves the test
    // early.
    ~owned_queue() { clear_queue(q); }
};

} // namespace

// The expected strides equal the plane width plus 64 samples on each side, rounded up to a
// multiple of 64. For width 250, luma gives 378 and so 384; chroma gives 129 + 128 = 257 and so
// 320, where 125 + 128 = 253 would have fitted in 256.
TEST(PictureGeometry, Examples) {
    struct {
        int w, h;
        int luma_stride, chroma_stride, chroma_width, chroma_height;
    } const cases[] = {
        {176, 144, 320, 256, 88, 72},
        {264, 216, 448, 320, 136, 112}, // 33 and 27 block columns and rows are odd
        {200, 120, 384, 256, 104, 64},  // 25 columns odd, 15 rows odd
        {250, 40, 384, 320, 129, 24},   // the +4 takes the chroma stride a step up
    };
    for (const auto &c : cases) {
        const plane_geometry g = picture_geometry(c.w, c.h);
        EXPECT_EQ(g.luma_stride, c.luma_stride) << c.w;
        EXPECT_EQ(g.chroma_stride, c.chroma_stride) << c.w;
        EXPECT_EQ(g.chroma_width, c.chroma_width) << c.w;
        EXPECT_EQ(g.chroma_height, c.chroma_height) << c.w;
        // The 136 extra rows are 64 above the picture and 72 below it, so the last row of the
        // buffer is h + 71.
        EXPECT_EQ(g.luma_rows, c.h + 136) << c.w;
        EXPECT_EQ(g.chroma_rows, c.chroma_height + 136) << c.w;
    }
}

// Every plane sample from (-64, -64) to (stride - 65, last border row) and
// every side-array record is inside its buffer (the sanitizer checks the
// writes), zero at allocation, and rows start on 64-byte boundaries.
TEST(Picture, AllocationCoversTheWholeGeometry) {
    // The sizes include odd block counts, a single block and an empty picture, which has to be
    // allocated like the others instead of being refused.
    for (auto [w, h] : {std::pair{176, 144}, {264, 216}, {200, 120}, {8, 8}, {0, 0}}) {
        picture *p = alloc_picture(w, h);
        ASSERT_NE(p, nullptr) << w;
        EXPECT_EQ(p->coding_type, unset_coding_type);
        EXPECT_EQ(p->serial, 0u);
        EXPECT_EQ(p->width, w);
        EXPECT_EQ(p->height, h);
        EXPECT_EQ(p->W8, w / 8);
        EXPECT_EQ(p->H8, h / 8);
        const plane_geometry g = picture_geometry(w, h);
        EXPECT_EQ(p->luma_stride, g.luma_stride);
        EXPECT_EQ(p->chroma_stride, g.chroma_stride);
        for (int plane = 0; plane < 3; ++plane) {
            const plane_view pv = plane_of(*p, plane);
            for (int y = -picture_border; y < pv.rows_below; ++y) {
                uint8_t *row = pv.origin + y * pv.stride;
                // Aligned rows need both an aligned origin and a stride that is a multiple of 64;
                // checking each row covers the two together.
                ASSERT_TRUE(aligned64(row)) << plane << " " << y;
                ASSERT_TRUE(aligned64(row - picture_border));
                for (int x = -picture_border; x < pv.stride - picture_border; ++x) {
                    // Each sample is checked just before it is overwritten. If two rows or two
                    // planes shared memory, the later check would find 0x5A instead of zero.
                    ASSERT_EQ(row[x], 0);
                    row[x] = 0x5A;
                }
            }
        }
        // The record count comes from side_array_records and not from W8 * H8, because the arrays
        // extend past the last block of the picture.
        const int records = side_array_records(p->W8, p->H8);
        for (int i = 0; i < records; ++i) {
            block_record &r = p->block_info[i];
            ASSERT_EQ(r.kind, kind_inter);
            ASSERT_EQ(r.mv_x, 0);
            ASSERT_EQ(r.mv_y, 0);
            r = {kind_intra, -1, -1};
            ASSERT_EQ(p->block_ref[i], 0);
            p->block_ref[i] = -1;
        }
        free_picture(p);
    }
}

TEST(Picture, SideArraysReachPastOddBlockCounts) {
    // the last macroblock of odd counts writes column W8 and row H8; vector
    // prediction reads two records right of the block above
    for (auto [W8, H8] : {std::pair{33, 27}, {22, 18}, {1, 1}, {160, 90}}) {
        const int records = side_array_records(W8, H8);
        // The bound is the index of row H8, column W8: for 33 x 27 blocks that is 27 * 33 + 33 =
        // 924, so at least 925 records are needed.
        EXPECT_GT(records, H8 * W8 + W8) << W8;
        // This is the index two records right of the last row's end. It is the stricter bound only
        // for very narrow pictures: 1 x 1 blocks give 3 here against 2 above.
        EXPECT_GT(records, (H8 - 1) * W8 + W8 + 2) << W8;
    }
}

// Negative sizes and a width of 4104 give a null pointer, while 4096 is still accepted in both
// directions. Freeing a null pointer must do nothing.
TEST(Picture, RejectsUnusableSizes) {
    EXPECT_EQ(alloc_picture(-8, 16), nullptr);
    EXPECT_EQ(alloc_picture(16, -8), nullptr);
    EXPECT_EQ(alloc_picture(4104, 16), nullptr);
    picture *big = alloc_picture(4096, 4096);
    ASSERT_NE(big, nullptr);
    // The write lands in the last picture column of row 4166, which is 71 rows below the last
    // picture row, to show that the bottom border exists at the largest size tried.
    big->y[4095 + ptrdiff_t(4095 + 71) * big->luma_stride] = 1;
    free_picture(big);
    free_picture(nullptr);
}

TEST(PictureQueue, TrimKeepsFourNewestAndOlderKeyPictures) {
    struct {
        const char *types; // oldest first: I intra, K key-predicted, P predicted, B
        const char *kept;
    } const cases[] = {
        {"PPIPPP", "IPPP"},  {"IPPPP", "IPPPP"},  {"PPPP", "PPPP"},  {"PKPPPP", "KPPPP"},
        {"PPPPPPP", "PPPP"}, {"IPIPPP", "IIPPP"}, {"PPPPK", "PPPK"},
    };
    for (const auto &c : cases) {
        // The records live on the stack, so the queue is a plain picture_queue: owned_queue would
        // hand them to clear_queue, which frees what it finds.
        picture pics[queue_slots] = {};
        picture_queue q{};
        const int n = int(std::strlen(c.types));
        for (int i = 0; i < n; ++i) {
            const char t = c.types[i];
            pics[i].coding_type = t == 'I' ? I : t == 'P' ? P : t == 'B' ? B : K;
            pics[i].width = i; // identity for the messages
            q.slot[i] = &pics[i];
        }
        q.count = n;
        trim_queue(q);
        std::string kept;
        // The width set above is the index into the type string, so it names the picture wherever
        // trimming has moved it.
        for (int i = 0; i < q.count; ++i) kept += c.types[q.slot[i]->width];
        EXPECT_EQ(kept, c.kept) << c.types;
        // released pictures stay in the spare slots
        for (int i = 0; i < n; ++i) {
            // A pointer that dropped out of the slots could no longer be reused or freed through
            // the queue.
            EXPECT_TRUE(std::find(q.slot, q.slot + n, &pics[i]) != q.slot + n) << c.types;
        }
    }
}

TEST(PictureQueue, TrimOrderOfSpareSlots) {
    picture pics[6] = {};
    const coding_type types[6] = {P, P, I, P, P, P};
    picture_queue q{};
    for (int i = 0; i < 6; ++i) {
        pics[i].coding_type = types[i];
        q.slot[i] = &pics[i];
    }
    q.count = 6;
    trim_queue(q);
    ASSERT_EQ(q.count, 4);
    // This is the order that results from releasing the oldest first, each to the first spare
    // slot: pics[0] goes behind pics[5], then pics[1] takes the place in front of pics[0].
    const picture *want[6] = {&pics[2], &pics[3], &pics[4], &pics[5], &pics[1], &pics[0]};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(q.slot[i], want[i]) << i;
}

TEST(PictureQueue, ReleaseMovesPictureToFirstSpareSlot) {
    picture pics[5] = {};
    picture_queue q{};
    for (int i = 0; i < 5; ++i) q.slot[i] = &pics[i];
    q.count = 4; // pics[4] is a spare

    release_picture(q, &pics[1]);
    // The pictures still in use close the gap in their old order. The released one takes slot 3,
    // just past the new count, and the earlier spare keeps slot 4.
    const picture *want[5] = {&pics[0], &pics[2], &pics[3], &pics[1], &pics[4]};
    ASSERT_EQ(q.count, 3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(q.slot[i], want[i]) << i;

    // not in the in-use part, or none: nothing changes
    for (picture *p : {&pics[1], &pics[4], static_cast<picture *>(nullptr)}) {
        // A second release of the same picture must not lower the count again, since that would
        // drop a picture still in use.
        release_picture(q, p);
        ASSERT_EQ(q.count, 3);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(q.slot[i], want[i]) << i;
    }
}

TEST(PictureQueue, NewestKeyPicture) {
    picture pics[4] = {};
    const coding_type types[4] = {I, K, P, B};
    picture_queue q{};
    for (int i = 0; i < 4; ++i) {
        pics[i].coding_type = types[i];
        q.slot[i] = &pics[i];
    }
    q.count = 4;
    EXPECT_EQ(newest_key_picture(q), &pics[1]);
    q.count = 1;
    EXPECT_EQ(newest_key_picture(q), &pics[0]);
    pics[0].coding_type = P;
    EXPECT_EQ(newest_key_picture(q), nullptr);
    q.count = 0;
    EXPECT_EQ(newest_key_picture(q), nullptr);
}

TEST(PictureQueue, AcquireReusesTheReleasedRecord) {
    owned_queue oq;
    // The flag starts as true so that the test sees acquire_picture clear it on success.
    bool failed = true;
    picture *a = acquire_picture(oq.q, 176, 144, &failed);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(failed);
    picture *b = acquire_picture(oq.q, 176, 144);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(oq.q.count, 2);

    a->coding_type = K;
    a->y[5] = 77;
    uint8_t *a_y = a->y;
    // The slots now hold b and then a, with a count of 1, so the next request finds a in the first
    // spare slot.
    release_picture(oq.q, a);
    EXPECT_EQ(oq.q.count, 1);
    // reused as it is, whatever size is asked for
    picture *c = acquire_picture(oq.q, 352, 288, &failed);
    EXPECT_EQ(c, a);
    EXPECT_FALSE(failed);
    EXPECT_EQ(c->y, a_y);
    EXPECT_EQ(c->y[5], 77);
    EXPECT_EQ(c->coding_type, K);
    // The record keeps its 176 x 144 size although 352 x 288 was asked for, so a caller cannot
    // take the requested size for granted.
    EXPECT_EQ(c->width, 176);
    EXPECT_EQ(oq.q.slot[1], c);
}

// A null result has two meanings, told apart by the flag: it is false when the queue is full and
// true when the picture cannot be allocated. Neither case may change the count or leave a pointer
// in the slot.
TEST(PictureQueue, AcquireFailures) {
    owned_queue oq;
    bool failed = true;
    for (int i = 0; i < queue_slots - 1; ++i) ASSERT_NE(acquire_picture(oq.q, 16, 16), nullptr);
    EXPECT_EQ(acquire_picture(oq.q, 16, 16, &failed), nullptr); // the eighth slot stays empty
    EXPECT_FALSE(failed);
    EXPECT_EQ(oq.q.count, queue_slots - 1);
    EXPECT_EQ(oq.q.slot[queue_slots - 1], nullptr);

    owned_queue empty;
    EXPECT_EQ(acquire_picture(empty.q, 1 << 20, 16, &failed), nullptr); // cannot be had
    EXPECT_TRUE(failed);
    EXPECT_EQ(empty.q.count, 0);
    EXPECT_EQ(empty.q.slot[0], nullptr);
}

TEST(PictureQueue, ClearFreesSparesToo) {
    owned_queue oq;
    for (int i = 0; i < 3; ++i) ASSERT_NE(acquire_picture(oq.q, 32, 32), nullptr);
    // The release leaves two pictures in use and one spare, so a clear that stopped at the count
    // would miss the third. The destructor later clears the queue again, which must be harmless
    // when it is already empty.
    release_picture(oq.q, oq.q.slot[0]);
    clear_queue(oq.q); // the leak checker sees a missed spare
    EXPECT_EQ(oq.q.count, 0);
    for (picture *p : oq.q.slot) EXPECT_EQ(p, nullptr);
}

TEST(PictureQueue, SwapMovesSamplesTypeBlockInfoAndSerial) {
    picture *a = alloc_picture(64, 48);
    picture *b = alloc_picture(64, 48);
    ASSERT_TRUE(a && b);
    a->coding_type = I;
    b->coding_type = P;
    a->serial = 11;
    b->serial = 22;
    // These are copies of the records, not of the samples: they keep the old pointers and fields
    // for comparison after the swap.
    const picture a0 = *a, b0 = *b;
    swap_picture_buffers(a, b);
    EXPECT_EQ(a->y, b0.y);
    EXPECT_EQ(a->cr, b0.cr);
    EXPECT_EQ(a->cb, b0.cb);
    EXPECT_EQ(a->block_info, b0.block_info);
    EXPECT_EQ(a->coding_type, P);
    EXPECT_EQ(a->serial, 22u);
    EXPECT_EQ(b->y, a0.y);
    EXPECT_EQ(b->coding_type, I);
    EXPECT_EQ(b->serial, 11u);
    // the selectors, size and strides stay with their records
    EXPECT_EQ(a->block_ref, a0.block_ref);
    EXPECT_EQ(b->block_ref, b0.block_ref);
    EXPECT_EQ(a->luma_stride, a0.luma_stride);
    EXPECT_EQ(a->width, a0.width);

    // With either argument null the swap must leave the other record untouched.
    swap_picture_buffers(a, nullptr);
    swap_picture_buffers(nullptr, a);
    EXPECT_EQ(a->y, b0.y);
    free_picture(a);
    free_picture(b);
}

namespace {

// value written everywhere before extension: differs between neighbours
uint8_t pattern(int plane, int x, int y) { return uint8_t(x * 7 + y * 31 + plane * 101 + 3); }

} // namespace

// After extension every border sample within 64 of the extended area holds
// the nearest sample of the area; the area itself and everything farther out
// keep their values.
TEST(Border, ReplicatesTheExtendedArea) {
    struct {
        int w, h;
        int luma_w, luma_h, chroma_w, chroma_h;
    } const cases[] = {
        {176, 144, 176, 144, 88, 72},
        {264, 216, 272, 224, 136, 112},
        {264, 208, 272, 216, 136, 108},
        {200, 120, 200, 120, 100, 60},
        {8, 8, 8, 8, 4, 4},
    };
    // The extended size is not plain rounding to 16: 200 x 120 stays as it is, while 264 x 208
    // grows to 272 x 216. The chroma area is half the luma area in each case.
    for (const auto &c : cases) {
        picture *p = alloc_picture(c.w, c.h);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(extended_width(*p, false), c.luma_w);
        EXPECT_EQ(extended_height(*p, false), c.luma_h);
        EXPECT_EQ(extended_width(*p, true), c.chroma_w);
        EXPECT_EQ(extended_height(*p, true), c.chroma_h);
        for (int plane = 0; plane < 3; ++plane) {
            // The borders are filled as well, so a border sample that the extension fails to write
            // shows its own pattern value instead of the replicated one.
            const plane_view pv = plane_of(*p, plane);
            for (int y = -picture_border; y < pv.rows_below; ++y)
                for (int x = -picture_border; x < pv.stride - picture_border; ++x)
                    pv.origin[y * pv.stride + x] = pattern(plane, x, y);
        }
        extend_borders(*p);
        for (int plane = 0; plane < 3; ++plane) {
            const plane_view pv = plane_of(*p, plane);
            const int ew = plane ? c.chroma_w : c.luma_w, eh = plane ? c.chroma_h : c.luma_h;
            for (int y = -picture_border; y < pv.rows_below; ++y) {
                for (int x = -picture_border; x < pv.stride - picture_border; ++x) {
                    // Only the right and bottom limits need a test, as the loops start exactly 64
                    // samples before the origin. With width 176 and stride 320, columns up to 239
                    // are replicated and columns 240 to 255 must keep their values.
                    const bool near = x < ew + picture_border && y < eh + picture_border;
                    const uint8_t want =
                        near ? pattern(plane, std::clamp(x, 0, ew - 1), std::clamp(y, 0, eh - 1))
                             : pattern(plane, x, y);
                    ASSERT_EQ(pv.origin[y * pv.stride + x], want)
                        << c.w << "x" << c.h << " plane " << plane << " (" << x << ", " << y << ")";
                }
            }
        }
        free_picture(p);
    }
}

// The cases include the farthest replicated corner: for 176 x 144 it is (239, 207), 64 samples
// past (175, 143). For 264 x 216 the source column 271 lies beyond the picture width, in the
// extended area.
TEST(Border, Examples) {
    struct {
        int w, h, plane, x, y, src_x, src_y;
    } const cases[] = {
        {176, 144, 0, -1, -1, 0, 0},       {176, 144, 0, 200, 10, 175, 10},
        {176, 144, 0, -64, 150, 0, 143},   {176, 144, 0, 239, 207, 175, 143},
        {176, 144, 1, 100, -3, 87, 0},     {264, 216, 0, 272, 5, 271, 5},
        {264, 216, 0, 300, 220, 271, 220}, {264, 216, 0, 10, 224, 10, 223},
        {264, 216, 0, 335, 287, 271, 223}, {264, 216, 2, 199, 175, 135, 111},
        {264, 216, 1, 136, 30, 135, 30},   {200, 120, 0, 203, 50, 199, 50},
        {200, 120, 0, 263, 119, 199, 119},
    };
    for (const auto &c : cases) {
        picture *p = alloc_picture(c.w, c.h);
        ASSERT_NE(p, nullptr);
        // decoded samples everywhere the macroblocks reach, distinct per sample
        for (int plane = 0; plane < 3; ++plane) {
            // The filled part reaches past the picture but leaves the outer borders at zero. For
            // 176 x 144 luma it covers 192 columns and 152 rows, so the extension has to replace
            // columns 176 to 191 as well.
            const plane_view pv = plane_of(*p, plane);
            for (int y = 0; y < pv.rows_below - picture_border; ++y)
                for (int x = 0; x < pv.stride - 2 * picture_border; ++x)
                    pv.origin[y * pv.stride + x] = pattern(plane, x, y);
        }
        extend_borders(*p);
        const plane_view pv = plane_of(*p, c.plane);
        EXPECT_EQ(pv.origin[c.y * pv.stride + c.x], pattern(c.plane, c.src_x, c.src_y))
            << c.w << "x" << c.h << " plane " << c.plane << " (" << c.x << ", " << c.y << ")";
        free_picture(p);
    }
}
