// The SSE2 and AVX2 deblocking filters against the portable one, byte for byte over whole bordered
// planes, and the choice between them by the cpu mask.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "accel_support.h"
#include "deblock/deblock.h"
#include "decode/decoder_instance.h"
#include "dsp/cpu.h"
#include "encode/encoder_recon.h"

namespace zuldec {
namespace {

// The SSE2 filter and what its tests need exist only where the SSE2 routines are built.
#if defined(ZULDEC_HAVE_SSE2)

constexpr int margin = 8;

// A plane of w x h samples inside a margin of fixed samples on every side.
struct plane {
    int width, height, stride;
    std::vector<uint8_t> samples;

    plane(int w, int h)
        : width(w), height(h), stride(w + 2 * margin),
          samples(size_t(stride) * size_t(h + 2 * margin), 0x5A) {}
    uint8_t *origin() { return samples.data() + margin * stride + margin; }
    uint8_t &at(int x, int y) { return origin()[y * stride + x]; }
};

enum class content { noise, flat, steps, extremes };

// Sample (x, y) of a plane: noise over the whole range (most lines fail the tests), near-flat
// (most pass), blocks of their own level with small noise (steps across the edges), and blocks
// near 0 or 255 (the clipping of the strength-1 rule).
int sample_at(content c, rng_t &rng, int block_level) {
    switch (c) {
    case content::noise:
        return uniform(rng, 0, 255);
    case content::flat:
        return 128 + uniform(rng, -2, 2);
    case content::steps:
        return block_level + uniform(rng, -3, 3);
    case content::extremes:
        return block_level < 128 ? uniform(rng, 0, 4) : uniform(rng, 250, 255);
    }
    return 0;
}

void fill(plane &p, content c, int block, rng_t &rng) {
    const int cols = (p.width + block - 1) / block;
    const int rows = (p.height + block - 1) / block;
    std::vector<int> level(size_t(cols) * size_t(rows));
    for (int &l : level) l = uniform(rng, 10, 245);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const int v = sample_at(c, rng, level[size_t(y / block * cols + x / block)]);
            p.at(x, y) = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

// Block kinds as the macroblock layer stores them, plus values it never stores.
std::vector<block_record> random_block_info(int W8, int H8, rng_t &rng) {
    constexpr block_kind kinds[] = {kind_inter, kind_inter_16x8, kind_inter_8x16, kind_skip,
                                    kind_intra, kind_intra,      block_kind(-1),  block_kind(3)};
    constexpr int32_t extreme[] = {INT_MIN, INT_MAX, -4, 4, 0};
    const auto component = [&] {
        return uniform(rng, 0, 15) == 0 ? extreme[uniform(rng, 0, 4)] : uniform(rng, -6, 6);
    };
    std::vector<block_record> info;
    for (int i = 0; i < W8 * H8; ++i) {
        block_record r{};
        r.kind = kinds[uniform(rng, 0, 7)];
        r.mv_x = component();
        r.mv_y = component();
        info.push_back(r);
    }
    return info;
}

struct picture_case {
    int W8, H8;
    int slice_height;
};

// Odd block counts leave a column or row of blocks outside every macroblock. The strengths are
// decided for runs of up to 32 macroblocks, four at a time: the wide pictures end a row in a
// run of 1 and of 3 macroblocks.
constexpr picture_case picture_cases[] = {
    {2, 2, 2}, {5, 3, 3}, {6, 7, 4}, {4, 8, 2}, {9, 6, 3}, {12, 5, 4}, {66, 4, 2}, {71, 5, 3},
};

struct test_picture {
    int W8, H8;
    plane y, cr, cb;

    test_picture(int w8, int h8)
        : W8(w8), H8(h8), y(8 * w8, 8 * h8), cr(4 * w8, 4 * h8), cb(4 * w8, 4 * h8) {}
};

using deblock_fn = decltype(&deblock_picture);

void run(deblock_fn fn, test_picture &p, int slice_height, int coding_type,
         const std::vector<block_record> &info, const std::vector<block_record> *a,
         const std::vector<block_record> *b, int qp) {
    fn(p.H8, p.y.origin(), p.cr.origin(), p.cb.origin(), p.y.stride, p.cr.stride, p.W8,
       slice_height, coding_type, info.data(), a ? a->data() : nullptr, b ? b->data() : nullptr,
       qp);
}

TEST(DeblockAccel, MatchesPortableOnRandomPictures) {
    REQUIRE_SSE2();
    const bool have_avx2 = (detect_cpu_features() & cpu_avx2) != 0;
    rng_t rng(7);
    int filtered = 0; // cases in which the filter changed something: the test is not vacuous
    int total = 0;
    for (const picture_case &pc : picture_cases)
        for (content c : {content::noise, content::flat, content::steps, content::extremes})
            for (int coding_type = 0; coding_type < 4; ++coding_type)
                for (int qp = 0; qp < 64; ++qp) {
                    SCOPED_TRACE(testing::Message()
                                 << pc.W8 << "x" << pc.H8 << " content " << int(c) << " type "
                                 << coding_type << " qp " << qp);
                    test_picture src(pc.W8, pc.H8);
                    // Luma blocks of 8 make steps on every edge, chroma blocks of 4 on every
                    // macroblock edge and on the lines between its segments.
                    fill(src.y, c, 8, rng);
                    fill(src.cr, c, 4, rng);
                    fill(src.cb, c, 4, rng);
                    const std::vector<block_record> info = random_block_info(pc.W8, pc.H8, rng);
                    const std::vector<block_record> ref_a = random_block_info(pc.W8, pc.H8, rng);
                    const std::vector<block_record> ref_b = random_block_info(pc.W8, pc.H8, rng);
                    // References present or missing as the coding type allows.
                    const bool refs = uniform(rng, 0, 3) != 0;
                    const std::vector<block_record> *a =
                        coding_type != 0 && refs ? &ref_a : nullptr;
                    const std::vector<block_record> *b =
                        coding_type == 2 && refs ? &ref_b : nullptr;

                    test_picture portable = src, sse2 = src, avx2 = src;
                    run(deblock_picture, portable, pc.slice_height, coding_type, info, a, b, qp);
                    run(deblock_picture_sse2, sse2, pc.slice_height, coding_type, info, a, b, qp);
                    ASSERT_EQ(sse2.y.samples, portable.y.samples);
                    ASSERT_EQ(sse2.cr.samples, portable.cr.samples);
                    ASSERT_EQ(sse2.cb.samples, portable.cb.samples);
                    if (have_avx2) {
                        run(deblock_picture_avx2, avx2, pc.slice_height, coding_type, info, a, b,
                            qp);
                        ASSERT_EQ(avx2.y.samples, portable.y.samples) << "AVX2";
                        ASSERT_EQ(avx2.cr.samples, portable.cr.samples) << "AVX2";
                        ASSERT_EQ(avx2.cb.samples, portable.cb.samples) << "AVX2";
                    }
                    ++total;
                    if (portable.y.samples != src.y.samples ||
                        portable.cr.samples != src.cr.samples)
                        ++filtered;
                }
    EXPECT_GT(filtered, total / 2);
}

#if defined(ZULDEC_TEST_GUARD_PAGES)

// Pages around a buffer that fault on any access.
struct guarded_buffer {
    size_t page = 0, size = 0;
    uint8_t *base = nullptr;

    explicit guarded_buffer(size_t bytes) {
        page = size_t(sysconf(_SC_PAGESIZE));
        size = (bytes + page - 1) / page * page;
        void *m = mmap(nullptr, size + 2 * page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return;
        base = static_cast<uint8_t *>(m);
        mprotect(base, page, PROT_NONE);
        mprotect(base + page + size, page, PROT_NONE);
    }
    ~guarded_buffer() {
        if (base) munmap(base, size + 2 * page);
    }
    guarded_buffer(const guarded_buffer &) = delete;
    guarded_buffer &operator=(const guarded_buffer &) = delete;
    uint8_t *first() { return base + page; }
    uint8_t *end() { return base + page + size; }
};

// Planes without any margin and block records, each flush against an inaccessible page at their
// start or their end: the filter touches nothing outside the picture and its side information.
TEST(DeblockAccel, StaysInsideThePicture) {
    REQUIRE_SSE2();
    rng_t rng(3);
    // 48x32 luma in runs of three macroblocks (no group of four complete); 128x32 and 136x40 in
    // whole groups, the last one reading the records up to the end of a row
    constexpr picture_case cases[] = {{6, 4, 4}, {16, 4, 4}, {17, 5, 2}};
    for (const picture_case &pc : cases)
        for (bool at_end : {false, true}) {
            SCOPED_TRACE(testing::Message() << pc.W8 << "x" << pc.H8 << " at end " << at_end);
            const size_t luma = size_t(64 * pc.W8 * pc.H8), chroma = luma / 4;
            const size_t blocks = size_t(pc.W8 * pc.H8), records = blocks * sizeof(block_record);
            guarded_buffer y(luma), cr(chroma), cb(chroma), info(records), ref_a(records),
                ref_b(records);
            ASSERT_TRUE(y.base && cr.base && cb.base && info.base && ref_a.base && ref_b.base);
            const auto place = [at_end](guarded_buffer &g, size_t n) {
                return at_end ? g.end() - n : g.first();
            };
            uint8_t *py = place(y, luma), *pcr = place(cr, chroma), *pcb = place(cb, chroma);
            for (size_t i = 0; i < luma; ++i)
                py[i] = static_cast<uint8_t>(100 + uniform(rng, 0, 3));
            for (size_t i = 0; i < chroma; ++i)
                pcr[i] = pcb[i] = static_cast<uint8_t>(uniform(rng, 99, 101));
            const auto records_in = [&](guarded_buffer &g) {
                const std::vector<block_record> r = random_block_info(pc.W8, pc.H8, rng);
                auto *p = reinterpret_cast<block_record *>(place(g, records));
                std::memcpy(static_cast<void *>(p), r.data(), records);
                return p;
            };
            const block_record *pi = records_in(info), *pa = records_in(ref_a),
                               *pb = records_in(ref_b);
            const int ls = 8 * pc.W8, cs = 4 * pc.W8;
            for (deblock_fn fn : {&deblock_picture_sse2, &deblock_picture_avx2}) {
                if (fn == &deblock_picture_avx2 && !(detect_cpu_features() & cpu_avx2)) continue;
                fn(pc.H8, py, pcr, pcb, ls, cs, pc.W8, pc.slice_height, 0, pi, nullptr, nullptr,
                   40);
                fn(pc.H8, py, pcr, pcb, ls, cs, pc.W8, pc.slice_height, 1, pi, pa, nullptr, 50);
                fn(pc.H8, py, pcr, pcb, ls, cs, pc.W8, pc.slice_height, 2, pi, pa, pb, 63);
                fn(pc.H8, py, pcr, pcb, ls, cs, pc.W8, pc.slice_height, 2, pi, nullptr, nullptr,
                   63);
            }
        }
}

#endif // ZULDEC_TEST_GUARD_PAGES

#endif // ZULDEC_HAVE_SSE2

// ---------------------------------------------------------------------------------------------
// Choice of the filter.

struct mask_guard {
    unsigned old;
    explicit mask_guard(unsigned mask) : old(set_cpu_mask(mask)) {}
    ~mask_guard() { set_cpu_mask(old); }
};

TEST(DeblockSelect, CpuMaskChoosesTheFilter) {
    const bool sse2 = (detect_cpu_features() & cpu_sse2) != 0;
    for (unsigned mask : {0u, ~0u, unsigned{cpu_sse2}, ~unsigned{cpu_sse2}}) {
        SCOPED_TRACE(mask);
        const bool accel = sse2 && (mask & cpu_sse2) != 0;
        {
            const mask_guard g(mask);
            decoder *d = create_decoder_instance(cpu_mask());
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->dsp.deblock != &deblock_ref, accel);
            free_decoder_instance(d);
        }
        // The encoder's reconstruction follows its own mask, not the process-wide one.
        const mask_guard g(mask ^ ~0u);
        recon_state r;
        ASSERT_TRUE(recon_create(r, mask));
        EXPECT_EQ(r.dec->dsp.deblock != &deblock_ref, accel);
        recon_destroy(r);
    }
}

} // namespace
} // namespace zuldec
