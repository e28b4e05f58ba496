// Residual block readers: one table lookup per code, then escapes, contexts
// and the placement of the events in zigzag order.
#include "decode/residual.h"

#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/zero_fill.h"
#include "decode/residual_tables.h"

namespace zuldec {

const uint8_t zigzag_scan[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// Lookup tables. The first level is indexed by the next 8 bits; a code longer
// than that continues in a second-level table indexed by the following
// SecondBits bits. Luma level codes are entered together with their sign bit
// (one entry per sign), so a table step yields the signed level.
constexpr int first_bits = 8;

// vlc_entry::kind: below 0x80 a level, whose value is the next context
constexpr uint8_t entry_eob = 0x80;
constexpr uint8_t entry_esc = 0x81;
constexpr uint8_t entry_link = 0x82;
constexpr uint8_t entry_empty = 0xFF; // only while building

struct vlc_entry {
    uint8_t length; // bits to consume; 0 for a link
    uint8_t kind;
    int8_t level; // signed level
    uint8_t run;  // run of a level, second-level table of a link
};

// Subtables is chosen to make the size a power of two, so that a context's
// table is found with a shift; only the tables that codes need are filled.
template <int SecondBits, int Subtables> struct vlc_lut {
    vlc_entry first[1 << first_bits];
    vlc_entry second[Subtables << SecondBits];
};

template <int Contexts, int SecondBits, int Subtables> struct lut_set {
    vlc_lut<SecondBits, Subtables> ctx[Contexts];
    bool complete; // every bit string of every context decodes
};

template <int SecondBits, int Subtables> struct lut_builder {
    vlc_lut<SecondBits, Subtables> &t;
    int used = 0;
    bool ok = true;

    constexpr void fill(vlc_entry *dst, int count, vlc_entry e) {
        for (int i = 0; i < count; ++i) {
            if (dst[i].kind != entry_empty) ok = false; // codes overlap
            dst[i] = e;
        }
    }

    constexpr void place(uint32_t bits, int length, vlc_entry e) {
        e.length = static_cast<uint8_t>(length);
        if (length <= first_bits) {
            int shift = first_bits - length;
            fill(&t.first[bits << shift], 1 << shift, e);
            return;
        }
        int rest = length - first_bits;
        if (rest > SecondBits) {
            ok = false;
            return;
        }
        vlc_entry &link = t.first[bits >> rest];
        if (link.kind != entry_link) {
            if (link.kind != entry_empty || used == Subtables) {
                ok = false;
                return;
            }
            link = vlc_entry{0, entry_link, 0, static_cast<uint8_t>(used++)};
        }
        int shift = SecondBits - rest;
        uint32_t low = bits & ((1u << rest) - 1);
        fill(&t.second[(link.run << SecondBits) + (low << shift)], 1 << shift, e);
    }

    // a level entry and the context it leads to
    constexpr void place_level(uint32_t bits, int length, int level, int run, int max_context) {
        int m = level < 0 ? -level : level;
        uint8_t next = static_cast<uint8_t>(m < max_context ? m : max_context);
        place(bits, length,
              vlc_entry{0, next, static_cast<int8_t>(level), static_cast<uint8_t>(run)});
    }
};

template <int SecondBits, int Subtables>
constexpr bool build_lut(vlc_lut<SecondBits, Subtables> &t, std::span<const residual_code> codes,
                         bool sign_bit, int max_context) {
    for (vlc_entry &e : t.first) e = vlc_entry{0, entry_empty, 0, 0};
    for (vlc_entry &e : t.second) e = vlc_entry{0, entry_empty, 0, 0};
    lut_builder<SecondBits, Subtables> b{t};
    for (const residual_code &c : codes) {
        if (c.kind == code_kind::eob) {
            b.place(c.bits, c.length, vlc_entry{0, entry_eob, 0, 0});
        } else if (c.kind == code_kind::esc) {
            b.place(c.bits, c.length, vlc_entry{0, entry_esc, 0, 0});
        } else if (sign_bit) {
            b.place_level(c.bits << 1, c.length + 1, c.level, c.run, max_context);
            b.place_level((c.bits << 1) | 1u, c.length + 1, -c.level, c.run, max_context);
        } else {
            b.place_level(c.bits, c.length, c.level, c.run, max_context);
        }
    }
    bool full = b.ok;
    for (const vlc_entry &e : t.first) full = full && e.kind != entry_empty;
    for (int i = 0; i < (b.used << SecondBits); ++i) full = full && t.second[i].kind != entry_empty;
    return full;
}

template <int Contexts, int SecondBits, int Subtables>
constexpr lut_set<Contexts, SecondBits, Subtables>
build_luts(const std::span<const residual_code> (&codes)[Contexts], bool sign_bit) {
    lut_set<Contexts, SecondBits, Subtables> s{};
    s.complete = true;
    for (int c = 0; c < Contexts; ++c)
        s.complete = build_lut(s.ctx[c], codes[c], sign_bit, Contexts - 1) && s.complete;
    return s;
}

// Second-level widths cover the longest code (with its sign bit).
constexpr auto intra_luma_luts = build_luts<intra_luma_contexts, 4, 16>(intra_luma_codes, true);
constexpr auto inter_luma_luts = build_luts<inter_luma_contexts, 5, 24>(inter_luma_codes, true);
constexpr auto chroma_luts = build_luts<chroma_contexts, 3, 32>(chroma_codes, false);
static_assert(intra_luma_luts.complete && inter_luma_luts.complete && chroma_luts.complete,
              "residual code lists must be complete prefix codes");
static_assert((sizeof(intra_luma_luts.ctx[0]) & (sizeof(intra_luma_luts.ctx[0]) - 1)) == 0 &&
              (sizeof(inter_luma_luts.ctx[0]) & (sizeof(inter_luma_luts.ctx[0]) - 1)) == 0 &&
              (sizeof(chroma_luts.ctx[0]) & (sizeof(chroma_luts.ctx[0]) - 1)) == 0);

struct intra_luma_set : intra_luma_kind {
    static constexpr const auto &luts = intra_luma_luts;
};

struct inter_luma_set : inter_luma_kind {
    static constexpr const auto &luts = inter_luma_luts;
};

struct chroma_set : chroma_kind {
    static constexpr const auto &luts = chroma_luts;
};

template <int SecondBits, int Subtables>
inline vlc_entry lookup(const bit_reader &br, const vlc_lut<SecondBits, Subtables> &t) {
    vlc_entry e = t.first[peek(br, first_bits)];
    if (e.kind == entry_link) {
        uint32_t low = (br.cache >> (32 - first_bits - SecondBits)) & ((1u << SecondBits) - 1);
        e = t.second[(uint32_t(e.run) << SecondBits) | low];
    }
    return e;
}

#if defined(__SSE2__)
// Events that cover only scan positions 0..2 (positions 0, 1 of row 0 and 0 of
// row 1), which is most blocks: rows 0 and 1 of the cleared block are rewritten
// whole. The transform loads each row in one piece right afterwards, and a load
// takes its data straight from one earlier store of the same bytes but has to
// wait for narrower stores to reach the cache.
//
// An event span - 1 - k positions from the start has its level in field k of
// back (each event lies one position beyond the run after the next): the
// fields reversed and shifted down give the levels by scan position.
inline void place_first_three(int16_t *block, uint64_t back, uint32_t span) {
    uint64_t x = __builtin_bswap64(back); // fields reversed, their bytes too
    x = ((x >> 8) & 0x00ff00ff00ff00ffu) | ((x & 0x00ff00ff00ff00ffu) << 8);
    // 16 bits per scan position (no event at all: back and the shift are 0)
    const uint64_t scan = x >> ((16 * (4 - span)) & 63);
    __m128i *rows = reinterpret_cast<__m128i *>(block);
    _mm_storeu_si128(rows, _mm_cvtsi32_si128(static_cast<int>(static_cast<uint32_t>(scan))));
    _mm_storeu_si128(rows + 1, _mm_cvtsi32_si128(static_cast<int>((scan >> 32) & 0xffff)));
}
#endif

template <class Set> void read_block(bit_reader &stream, int16_t *block) {
    zero_fill<64 * sizeof(int16_t)>(block);
    bit_reader br = stream; // a local copy stays in registers
    uint32_t runs[64];
    int16_t levels[64];
    int n = 0;
    uint32_t ctx = 0;
    // Scan positions the events cover (runs beyond 64 counted as 64), and the
    // levels of the events in the last four positions of that span, 16 bits
    // each, counted back from its end (see place_first_three; events further
    // back wrap around and spoil it, but then the span is longer than three).
    uint32_t span = 0;
    uint64_t back = 0;
    do {
        refill(br); // at least 17 bits: a code and its sign bit take at most 13
        vlc_entry e = lookup(br, Set::luts.ctx[ctx]);
        consume(br, e.length);
        if (e.kind < entry_eob) [[likely]] {
            levels[n] = e.level;
            runs[n] = e.run;
            back |= uint64_t(static_cast<uint16_t>(e.level)) << ((16 * span) & 63);
            span += e.run + 1u;
            ctx = e.kind;
        } else if (e.kind == entry_eob) {
            break;
        } else {
            uint32_t m = read_ue(br) + 1u;
            uint32_t negative, r;
            if constexpr (Set::chroma) {
                negative = read_bit(br);
                r = read_ue(br);
            } else {
                r = read_ue(br);
                negative = read_bit(br);
            }
            const uint32_t run = Set::base(ctx, negative, m) + r;
            const uint16_t level = static_cast<uint16_t>(negative ? 0u - m : m);
            runs[n] = run;
            levels[n] = static_cast<int16_t>(level);
            back |= uint64_t(level) << ((16 * span) & 63);
            span += (run < 64u ? run : 64u) + 1u;
            ctx = m < Set::max_context ? m : Set::max_context;
        }
        ++n;
    } while (n < 64);
    stream = br;

#if defined(__SSE2__)
    if (span <= 3) {
        place_first_three(block, back, span);
        return;
    }
#else
    static_cast<void>(back); // rows are rewritten whole only with vector stores
#endif
    // The last event is the first in scan order; next is the scan position a
    // run of 0 would give (at most 64).
    uint32_t next = 0;
    for (int i = n - 1; i >= 0; --i) {
        if (runs[i] >= 64u - next) break;
        uint32_t p = next + runs[i];
        block[zigzag_scan[p]] = levels[i];
        next = p + 1;
    }
}

} // namespace

void read_coeffs_intra_luma(bit_reader &br, int16_t *block) {
    read_block<intra_luma_set>(br, block);
}

void read_coeffs_inter_luma(bit_reader &br, int16_t *block) {
    read_block<inter_luma_set>(br, block);
}

void read_coeffs_chroma(bit_reader &br, int16_t *block) { read_block<chroma_set>(br, block); }

} // namespace zuldec
