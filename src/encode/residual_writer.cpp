// Residual block writer: the (level, run) events of a block, from the highest
// scan position down, each coded in the context its predecessor left.
#include "encode/residual_writer.h"

#include <span>

#include "decode/residual.h"
#include "decode/residual_tables.h"

namespace zuldec {

namespace {

struct code_ref {
    uint16_t bits;
    uint8_t length; // 0: not in the table
};

// Table codes by context, level index and run. Luma levels are indexed by
// magnitude - 1, chroma levels by magnitude - 1, plus Magnitudes when negative.
template <int Contexts, int Magnitudes, int Runs, bool Signed> struct code_map {
    static constexpr int levels = Signed ? 2 * Magnitudes : Magnitudes;
    code_ref code[Contexts][levels][Runs];
    code_ref esc[Contexts];
    code_ref eob[Contexts]; // length 0 where the context has none
    bool fits;              // every table level and run has its slot
};

template <int Contexts, int Magnitudes, int Runs, bool Signed>
constexpr code_map<Contexts, Magnitudes, Runs, Signed>
build_map(const std::span<const residual_code> (&codes)[Contexts]) {
    code_map<Contexts, Magnitudes, Runs, Signed> map{};
    map.fits = true;
    for (int ctx = 0; ctx < Contexts; ++ctx) {
        for (const residual_code &c : codes[ctx]) {
            code_ref ref{c.bits, c.length};
            if (c.kind == code_kind::esc) {
                map.esc[ctx] = ref;
            } else if (c.kind == code_kind::eob) {
                map.eob[ctx] = ref;
            } else {
                int m = c.level < 0 ? -c.level : c.level;
                int index = m - 1 + (c.level < 0 ? Magnitudes : 0);
                if (m > Magnitudes || (!Signed && c.level < 0) || c.run >= Runs) {
                    map.fits = false;
                    continue;
                }
                map.code[ctx][index][c.run] = ref;
            }
        }
        map.fits = map.fits && map.esc[ctx].length != 0 && (ctx == 0) == (map.eob[ctx].length == 0);
    }
    return map;
}

constexpr auto intra_luma_map = build_map<intra_luma_contexts, 33, 28, false>(intra_luma_codes);
constexpr auto inter_luma_map = build_map<inter_luma_contexts, 12, 33, false>(inter_luma_codes);
constexpr auto chroma_map = build_map<chroma_contexts, 7, 10, true>(chroma_codes);

// A level is coded from its table exactly when its run lies below the
// escape base, so the bases must match the tables: every run below the base
// present, none at or above it.
template <int Contexts, int Magnitudes, int Runs, bool Signed>
constexpr bool bases_match(const code_map<Contexts, Magnitudes, Runs, Signed> &map,
                           std::span<const uint8_t> bases, int ctx, int level_offset) {
    for (int m = 1; m <= Magnitudes; ++m) {
        uint32_t base = escape_base(bases, static_cast<uint32_t>(m));
        if (base > Runs) return false;
        for (uint32_t run = 0; run < Runs; ++run) {
            bool coded = map.code[ctx][m - 1 + level_offset][run].length != 0;
            if (coded != (run < base)) return false;
        }
    }
    return bases.size() <= static_cast<size_t>(Magnitudes);
}

constexpr bool intra_luma_bases_match() {
    bool ok = intra_luma_map.fits;
    for (int ctx = 0; ctx < intra_luma_contexts; ++ctx)
        ok = ok && bases_match(intra_luma_map, intra_luma_esc_bases[ctx], ctx, 0);
    return ok;
}
constexpr bool inter_luma_bases_match() {
    bool ok = inter_luma_map.fits;
    for (int ctx = 0; ctx < inter_luma_contexts; ++ctx)
        ok = ok && bases_match(inter_luma_map, inter_luma_esc_bases[ctx], ctx, 0);
    return ok;
}
constexpr bool chroma_bases_match() {
    bool ok = chroma_map.fits;
    for (int ctx = 0; ctx < chroma_contexts; ++ctx) {
        ok = ok && bases_match(chroma_map, chroma_esc_bases[ctx][0], ctx, 0);
        ok = ok && bases_match(chroma_map, chroma_esc_bases[ctx][1], ctx, chroma_map.levels / 2);
    }
    return ok;
}
static_assert(intra_luma_bases_match() && inter_luma_bases_match() && chroma_bases_match(),
              "escape run bases must follow the code tables");

struct intra_luma_set : intra_luma_kind {
    static constexpr const auto &map = intra_luma_map;
};

struct inter_luma_set : inter_luma_kind {
    static constexpr const auto &map = inter_luma_map;
};

struct chroma_set : chroma_kind {
    static constexpr const auto &map = chroma_map;
};

struct stream_sink {
    bit_writer &bw;
    void put(uint32_t bits, int n) { bw.put(bits, n); }
    void put_ue(uint32_t k) { bw.put_ue(k); }
};

struct count_sink {
    int bits = 0;
    void put(uint32_t, int n) { bits += n; }
    void put_ue(uint32_t k) { bits += ue_bits(k); }
};

template <class Set, class Sink> void code_block(const int16_t *block, Sink &sink) {
    // scan positions of the nonzero coefficients, ascending
    uint8_t pos[64];
    int count = 0;
    for (int p = 0; p < 64; ++p) {
        pos[count] = static_cast<uint8_t>(p);
        count += block[zigzag_scan[p]] != 0;
    }
    uint32_t ctx = 0;
    for (int k = count - 1; k >= 0; --k) {
        int32_t level = block[zigzag_scan[pos[k]]];
        uint32_t run = pos[k] - (k > 0 ? pos[k - 1] + 1u : 0u);
        uint32_t negative = level < 0;
        uint32_t m = negative ? 0u - uint32_t(level) : uint32_t(level);
        uint32_t base = Set::base(ctx, negative, m);
        if (run < base) {
            // a run below the base implies a level inside the map
            uint32_t index = m - 1 + (Set::chroma && negative ? Set::map.levels / 2 : 0);
            code_ref c = Set::map.code[ctx][index][run];
            sink.put(c.bits, c.length);
            if constexpr (!Set::chroma) sink.put(negative, 1);
        } else {
            code_ref c = Set::map.esc[ctx];
            sink.put(c.bits, c.length);
            sink.put_ue(m - 1);
            if constexpr (Set::chroma) {
                sink.put(negative, 1);
                sink.put_ue(run - base);
            } else {
                sink.put_ue(run - base);
                sink.put(negative, 1);
            }
        }
        ctx = m < Set::max_context ? m : Set::max_context;
    }
    // no end of block after a full block; an empty block writes nothing
    if (count > 0 && count < 64) {
        code_ref c = Set::map.eob[ctx];
        sink.put(c.bits, c.length);
    }
}

template <class Set> void write_block(bit_writer &bw, const int16_t *block) {
    stream_sink sink{bw};
    code_block<Set>(block, sink);
}

template <class Set> int count_block(const int16_t *block) {
    count_sink sink;
    code_block<Set>(block, sink);
    return sink.bits;
}

} // namespace

void write_coeffs_intra_luma(bit_writer &bw, const int16_t *block) {
    write_block<intra_luma_set>(bw, block);
}
void write_coeffs_inter_luma(bit_writer &bw, const int16_t *block) {
    write_block<inter_luma_set>(bw, block);
}
void write_coeffs_chroma(bit_writer &bw, const int16_t *block) {
    write_block<chroma_set>(bw, block);
}

int coeff_bits_intra_luma(const int16_t *block) { return count_block<intra_luma_set>(block); }
int coeff_bits_inter_luma(const int16_t *block) { return count_block<inter_luma_set>(block); }
int coeff_bits_chroma(const int16_t *block) { return count_block<chroma_set>(block); }

} // namespace zuldec
