// MSB-first bit reader over a buffer that is followed by at least
// bit_reader_padding zero bytes. Bits beyond the end read as 0 and nothing
// outside the buffer and its padding is ever touched.
#pragma once

#include <cstdint>

namespace zuldec {

inline constexpr int bit_reader_padding = 8;

struct bit_reader {
    const uint8_t *start; // first byte of the buffer
    const uint8_t *cur;   // next byte pair to load
    const uint8_t *end;   // one past the last data byte; zero padding follows
    int32_t bit_count;    // consumed bits beyond the last refill point
    uint32_t cache;       // unread bits, next bit at bit 31
};

// Preloads four bytes at p. [p, end) is data, [end, end + padding) zeros.
inline bit_reader make_bit_reader(const uint8_t *p, const uint8_t *end) {
    bit_reader br;
    br.start = p;
    br.cur = p + 4;
    br.end = end;
    br.bit_count = -16;
    br.cache = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return br;
}

inline void refill(bit_reader &br) {
    if (br.bit_count >= 0) {
        br.cache |= ((uint32_t(br.cur[0]) << 8) | br.cur[1]) << br.bit_count;
        // once the data is used up the reader stays on the zero padding
        br.cur += br.cur < br.end ? 2 : 0;
        br.bit_count -= 16;
    }
}

// n in 1..17 and at most the valid bits (call refill first)
inline uint32_t consume(bit_reader &br, int n) {
    uint32_t v = br.cache >> (32 - n);
    br.cache <<= n;
    br.bit_count += n;
    return v;
}

// top n bits without consuming them (call refill first)
inline uint32_t peek(const bit_reader &br, int n) { return br.cache >> (32 - n); }

inline uint32_t read_bits(bit_reader &br, int n) {
    refill(br);
    if (n > 16) {
        uint32_t high = consume(br, 16);
        refill(br);
        n -= 16;
        return (high << n) + consume(br, n);
    }
    return consume(br, n);
}

inline uint32_t read_bit(bit_reader &br) {
    refill(br);
    return consume(br, 1);
}

inline void skip_bits(bit_reader &br, int n) {
    while (n > 16) {
        read_bits(br, 16);
        n -= 16;
    }
    if (n > 0) read_bits(br, n);
}

// exp-Golomb code number; full runs of 16 zeros are dropped uncounted, and a
// reader with no 1 bit left answers 0 instead of searching forever
inline uint32_t read_ue(bit_reader &br) {
    refill(br);
    if (br.cache & 0x80000000u) {
        consume(br, 1);
        return 0;
    }
    // up to seven zeros: the whole code (at most 15 bits) is among the 17 valid
    // bits, one shift reads it
    if (br.cache >= 0x01000000u) {
        const int z = __builtin_clz(br.cache);
        return consume(br, 2 * z + 1) - 1;
    }
    while (br.cache < 0x8000u) {
        if (br.cache == 0 && br.cur >= br.end) return 0;
        consume(br, 16);
        refill(br);
    }
    int z = __builtin_clz(br.cache);
    consume(br, z);
    refill(br);
    uint32_t v = consume(br, z + 1);
    // a 17-bit read can use up the cache; top it up so that every refill
    // still leaves at least 17 valid bits
    if (br.bit_count >= 16) refill(br);
    return v - 1;
}

inline int32_t se_from_ue(uint32_t k) { return (k & 1) ? int32_t((k >> 1) + 1) : -int32_t(k >> 1); }

inline int32_t read_se(bit_reader &br) { return se_from_ue(read_ue(br)); }

// bits consumed since the preload; exact while the reader has not run past
// the end of its data
inline int32_t bits_consumed(const bit_reader &br) {
    return int32_t(br.cur - br.start) * 8 - 16 + br.bit_count;
}

} // namespace zuldec
