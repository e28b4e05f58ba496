#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/bit_writer.h"
#include "decode/residual.h"
#include "decode/residual_tables.h"
#include "encode/residual_writer.h"

using namespace zuldec;

namespace {

struct coder {
    const char *name;
    void (*read)(bit_reader &, int16_t *);
    void (*write)(bit_writer &, const int16_t *);
    int (*bits)(const int16_t *);
    std::span<const std::span<const residual_code>> codes;
    int max_context;
    bool chroma;
};

const coder coders[] = {
    {"intra luma", read_coeffs_intra_luma, write_coeffs_intra_luma, coeff_bits_intra_luma,
     intra_luma_codes, intra_luma_contexts - 1, false},
    {"inter luma", read_coeffs_inter_luma, write_coeffs_inter_luma, coeff_bits_inter_luma,
     inter_luma_codes, inter_luma_contexts - 1, false},
    {"chroma", read_coeffs_chroma, write_coeffs_chroma, coeff_bits_chroma, chroma_codes,
     chroma_contexts - 1, true},
};

// a stream from a string of 0 and 1 (other characters ignored), zero padded
std::vector<uint8_t> stream_of(const char *bits) {
    bit_writer bw;
    for (; *bits; ++bits)
        if (*bits == '0' || *bits == '1') bw.put_bit(*bits == '1');
    bw.align();
    bw.bytes.resize(bw.bytes.size() + bit_reader_padding, 0);
    return bw.bytes;
}

std::string ue_string(uint32_t k) {
    uint64_t v = uint64_t(k) + 1;
    int len = 64 - __builtin_clzll(v);
    std::string s(size_t(len - 1), '0');
    for (int i = len - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
}

bit_reader reader_over(const std::vector<uint8_t> &bytes) {
    return make_bit_reader(bytes.data(), bytes.data() + bytes.size() - bit_reader_padding);
}

} // namespace

TEST(ResidualTables, EveryListIsACompletePrefixCode) {
    const std::vector<int> counts[] = {
        {41, 40, 41, 42, 41, 38, 47}, {38, 41, 37, 27}, {31, 30, 21, 16}};
    for (int s = 0; s < 3; ++s) {
        const coder &cd = coders[s];
        ASSERT_EQ(cd.codes.size(), counts[s].size()) << cd.name;
        for (size_t ctx = 0; ctx < cd.codes.size(); ++ctx) {
            SCOPED_TRACE(std::string(cd.name) + " context " + std::to_string(ctx));
            std::span<const residual_code> list = cd.codes[ctx];
            EXPECT_EQ(int(list.size()), counts[s][ctx]);
            uint32_t kraft = 0; // in units of 2^-12
            int eobs = 0, escs = 0;
            std::vector<std::pair<int, int>> pairs;
            for (const residual_code &c : list) {
                ASSERT_GE(c.length, 1);
                ASSERT_LE(c.length, residual_max_code_length);
                ASSERT_LT(c.bits, 1u << c.length);
                kraft += 1u << (residual_max_code_length - c.length);
                eobs += c.kind == code_kind::eob;
                escs += c.kind == code_kind::esc;
                if (c.kind == code_kind::level) {
                    EXPECT_NE(c.level, 0);
                    if (!cd.chroma) {
                        EXPECT_GT(c.level, 0);
                    }
                    pairs.emplace_back(c.level, c.run);
                }
                for (const residual_code &d : list) {
                    if (&c == &d || d.length < c.length) continue;
                    EXPECT_NE(d.bits >> (d.length - c.length), c.bits)
                        << "code of length " << int(c.length) << " is a prefix";
                }
            }
            EXPECT_EQ(kraft, 1u << residual_max_code_length);
            EXPECT_EQ(eobs, ctx == 0 ? 0 : 1); // a coded block has at least one event
            EXPECT_EQ(escs, 1);
            std::sort(pairs.begin(), pairs.end());
            EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end());
        }
    }
}

// An escape codes run - base, so the runs below the base must all be table
// codes: the base of a level is one past the largest table run, with no gaps.
TEST(ResidualTables, EscapeBasesFollowTheTables) {
    for (int s = 0; s < 3; ++s) {
        const coder &cd = coders[s];
        for (size_t ctx = 0; ctx < cd.codes.size(); ++ctx) {
            for (int level = -40; level <= 40; ++level) {
                if (level == 0 || (!cd.chroma && level < 0)) continue;
                std::vector<bool> runs(64, false);
                for (const residual_code &c : cd.codes[ctx])
                    if (c.kind == code_kind::level && c.level == level) runs[c.run] = true;
                uint32_t m = uint32_t(level < 0 ? -level : level);
                std::span<const uint8_t> bases = s == 0   ? intra_luma_esc_bases[ctx]
                                                 : s == 1 ? inter_luma_esc_bases[ctx]
                                                          : chroma_esc_bases[ctx][level < 0];
                uint32_t base = escape_base(bases, m);
                for (uint32_t r = 0; r < 64; ++r)
                    EXPECT_EQ(runs[r], r < base)
                        << cd.name << " context " << ctx << " level " << level << " run " << r;
            }
        }
    }
}

TEST(ResidualReader, DecodesHandBuiltBlocks) {
    const std::string huge_run = "0000101 1 " + ue_string(65536 - 16) + " 0 101";
    const std::string big_level = "10000101 " + ue_string(65540) + " 1 0  0101 0  11";
    const std::string big_negative = "10000101 " + ue_string(65540) + " 1 1  0101 0  11";
    struct example {
        const char *what;
        int coder;
        std::string bits;
        std::vector<std::pair<int, int>> coeffs; // raster index, value
    };
    const example examples[] = {
        // level 1 with sign 1, level 1 with sign 0, EOB: the second event lands first
        {"two events", 0, "0 1  11 0  101", {{0, 1}, {1, -1}}},
        {"signed chroma level", 2, "01  1", {{0, -1}}},
        // ESC, L = 1, R = 0, sign 0: magnitude 2 with run 1 + 1; then EOB of context 2
        {"inter escape", 1, "10110 010 1 0  1", {{zigzag_scan[2], 2}}},
        // ESC, L = 0, sign 1, R = 0: level -1 with run 10
        {"chroma escape", 2, "1000100 1 1 1  1", {{zigzag_scan[10], -1}}},
        // chroma order L, sign, R: L = 0, sign 0, R = 2 gives +1 with run 8 + 2
        {"chroma escape order", 2, "1000100 1 0 011  1", {{zigzag_scan[10], 1}}},
        // runs 0, 3, 60 in decoding order: 60 is placed, 60 + 1 + 3 reaches 64
        {"run sum reaches 64",
         2,
         "00  000000110  0000100 1 0 " + ue_string(54) + "  1",
         {{zigzag_scan[60], 1}}},
        // runs 0, 2, 60: 60 and 63 are placed, then 64 is reached
        {"run sum reaches 64 later",
         2,
         "00  0000110  0000100 1 0 " + ue_string(54) + "  1",
         {{zigzag_scan[60], 1}, {zigzag_scan[63], 1}}},
        // an escaped run of 65536 is past the block, not 0
        {"huge escaped run", 0, "0 0  " + huge_run, {}},
        // magnitude 65541 keeps its low 16 bits and selects context 6, where
        // 0101 is level 3 (context 5 would give 2)
        {"escaped level past 16 bits", 0, big_level, {{0, 3}, {1, 5}}},
        {"negative escaped level past 16 bits", 0, big_negative, {{0, 3}, {1, -5}}},
    };
    for (const example &ex : examples) {
        SCOPED_TRACE(ex.what);
        std::string with_sentinel = ex.bits + " 1011 0011 1000 1111";
        std::vector<uint8_t> bytes = stream_of(with_sentinel.c_str());
        bit_reader br = reader_over(bytes);
        int16_t block[64];
        std::memset(block, 0x55, sizeof block);
        coders[ex.coder].read(br, block);
        int16_t expected[64] = {};
        for (auto [index, value] : ex.coeffs) expected[index] = int16_t(value);
        for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], expected[i]) << "index " << i;
        EXPECT_EQ(read_bits(br, 16), 0xB38Fu) << "bits consumed";
    }
}

TEST(ResidualReader, SixtyFourEventsFillTheBlockWithoutEob) {
    std::string bits = "0 0";                     // context 0: level +1, run 0
    for (int i = 1; i < 64; ++i) bits += " 11 0"; // context 1: level +1, run 0
    bits += " 1011 0101 0110 1010";               // opens with an EOB that must stay unread
    std::vector<uint8_t> bytes = stream_of(bits.c_str());
    bit_reader br = reader_over(bytes);
    int16_t block[64];
    read_coeffs_intra_luma(br, block);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 1) << "index " << i;
    EXPECT_EQ(read_bits(br, 16), 0xB56Au);
}

TEST(ResidualReader, BitsPastTheDataReadAsZero) {
    // zeros: +1 in context 0, +9 in context 1, then +33 in context 6 up to 64 events
    std::vector<uint8_t> bytes(bit_reader_padding, 0);
    bit_reader br = make_bit_reader(bytes.data(), bytes.data());
    int16_t block[64];
    read_coeffs_intra_luma(br, block);
    for (int p = 0; p < 62; ++p) EXPECT_EQ(block[zigzag_scan[p]], 33);
    EXPECT_EQ(block[zigzag_scan[62]], 9);
    EXPECT_EQ(block[zigzag_scan[63]], 1);
}

// Arbitrary bytes always decode, and the reader stays inside the data and
// its padding (checked by the sanitizer build).
TEST(ResidualReader, ArbitraryBytesDecode) {
    std::mt19937 rng(99);
    for (const coder &cd : coders) {
        for (int i = 0; i < 300; ++i) {
            std::vector<uint8_t> bytes(size_t(rng() % 48) + bit_reader_padding, 0);
            for (size_t k = 0; k + bit_reader_padding < bytes.size(); ++k)
                bytes[k] = uint8_t(rng());
            bit_reader br = reader_over(bytes);
            int16_t block[64];
            for (int b = 0; b < 6; ++b) {
                cd.read(br, block);
                ASSERT_LE(br.cur + 2, br.end + bit_reader_padding) << cd.name;
            }
        }
    }
}

namespace {

// Writes every block followed by a 32-bit sentinel, then reads them back.
void round_trip(const coder &cd, const std::vector<std::vector<int16_t>> &blocks) {
    bit_writer bw;
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint64_t before = bw.bit_position();
        cd.write(bw, blocks[i].data());
        ASSERT_EQ(int(bw.bit_position() - before), cd.bits(blocks[i].data())) << "block " << i;
        bw.put(0x9E3779B9u ^ uint32_t(i), 32);
    }
    bw.align();
    bw.bytes.resize(bw.bytes.size() + bit_reader_padding, 0);
    bit_reader br =
        make_bit_reader(bw.bytes.data(), bw.bytes.data() + bw.bytes.size() - bit_reader_padding);
    for (size_t i = 0; i < blocks.size(); ++i) {
        int16_t block[64];
        cd.read(br, block);
        ASSERT_EQ(std::vector<int16_t>(block, block + 64), blocks[i]) << cd.name << " block " << i;
        ASSERT_EQ(read_bits(br, 32), 0x9E3779B9u ^ uint32_t(i)) << cd.name << " block " << i;
    }
}

} // namespace

// Every (level, run) pair in every context: the context is set by a
// coefficient of that magnitude just above the one under test.
TEST(ResidualWriter, CodesEveryLevelAndRunInEveryContext) {
    std::vector<int> levels;
    for (int m = 1; m <= 40; ++m) levels.insert(levels.end(), {m, -m});
    levels.insert(levels.end(), {255, -256, 4096, 32767, -32767, -32768});
    for (const coder &cd : coders) {
        for (int ctx = 0; ctx <= cd.max_context; ++ctx) {
            std::vector<std::vector<int16_t>> blocks;
            for (int level : levels) {
                for (int run = 0; run < (ctx == 0 ? 64 : 63); ++run) {
                    std::vector<int16_t> b(64, 0);
                    b[zigzag_scan[run]] = int16_t(level);
                    if (ctx > 0) b[zigzag_scan[run + 1]] = int16_t(ctx);
                    blocks.push_back(std::move(b));
                }
            }
            SCOPED_TRACE(std::string(cd.name) + " context " + std::to_string(ctx));
            round_trip(cd, blocks);
        }
    }
}

// Blocks whose levels lie in scan positions 0..2 only (most blocks): every
// choice of positions, small and extreme levels, escapes among them.
TEST(ResidualWriter, FirstThreeScanPositionsRoundTrip) {
    const int16_t values[] = {1, -1, 2, -3, 17, -40, 32767, -32768};
    for (const coder &cd : coders) {
        std::vector<std::vector<int16_t>> blocks;
        for (int used = 1; used < 8; ++used) {
            for (int16_t a : values) {
                for (int16_t b : {int16_t(1), int16_t(-5), int16_t(-32768)}) {
                    std::vector<int16_t> blk(64, 0);
                    int k = 0;
                    for (int p = 0; p < 3; ++p)
                        if (used & (1 << p)) blk[zigzag_scan[p]] = k++ % 2 ? b : a;
                    blocks.push_back(std::move(blk));
                }
            }
        }
        SCOPED_TRACE(cd.name);
        round_trip(cd, blocks);
    }
}

TEST(ResidualWriter, RandomBlocksRoundTrip) {
    std::mt19937 rng(20240611);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto nonzero = [&](int magnitude) {
        int v = uniform(1, magnitude);
        return int16_t(uniform(0, 1) ? -v : v);
    };
    const int16_t extremes[] = {-32768, 32767, -32767, 1, -1};
    std::vector<std::vector<int16_t>> blocks;
    for (int i = 0; i < 3000; ++i) {
        std::vector<int16_t> b(64, 0);
        switch (i % 5) {
        case 0: // sparse, small levels, mostly low frequencies
            for (int k = uniform(1, 6); k > 0; --k)
                b[zigzag_scan[uniform(0, uniform(0, 63))]] = nonzero(4);
            break;
        case 1: // dense
            for (int p = 0; p < 64; ++p) b[p] = nonzero(uniform(0, 3) ? 3 : 40);
            break;
        case 2: // large levels anywhere
            for (int k = uniform(1, 20); k > 0; --k) b[uniform(0, 63)] = nonzero(32767);
            break;
        case 3: // extremes, any density
            for (int p = 0; p < 64; ++p)
                if (uniform(0, 3) == 0) b[p] = extremes[uniform(0, 4)];
            break;
        default: // the last scan position and a few others
            b[63] = nonzero(uniform(0, 1) ? 2 : 300);
            for (int k = uniform(0, 3); k > 0; --k) b[uniform(0, 63)] = nonzero(10);
            break;
        }
        if (std::all_of(b.begin(), b.end(), [](int16_t v) { return v == 0; })) b[0] = 1;
        blocks.push_back(std::move(b));
    }
    for (const coder &cd : coders) round_trip(cd, blocks);
}
