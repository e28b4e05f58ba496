// MSB-first bit writer into a growing byte vector.
#pragma once

#include <cstdint>
#include <vector>

namespace zuldec {

struct bit_writer {
    std::vector<uint8_t> bytes;
    uint64_t acc = 0; // pending bits, right-aligned
    int pending = 0;  // number of pending bits (< 8 between calls)

    // low n bits of value, n in 0..32
    void put(uint32_t value, int n) {
        if (n <= 0) return;
        uint64_t v = n == 32 ? value : (value & ((1u << n) - 1));
        acc = (acc << n) | v;
        pending += n;
        while (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<uint8_t>(acc >> pending));
        }
        acc &= (uint64_t(1) << pending) - 1;
    }
    void put_bit(int b) { put(b ? 1u : 0u, 1); }
    // exp-Golomb code number k
    void put_ue(uint64_t k) {
        uint64_t v = k + 1;
        int len = 64 - __builtin_clzll(v); // bits of v
        put(0, len - 1);
        if (len > 32) {
            put(static_cast<uint32_t>(v >> 32), len - 32);
            put(static_cast<uint32_t>(v), 32);
        } else {
            put(static_cast<uint32_t>(v), len);
        }
    }
    void put_se(int32_t s) {
        uint64_t k = s > 0 ? 2 * uint64_t(s) - 1 : 2 * uint64_t(-int64_t(s));
        put_ue(k);
    }
    // pads with zero bits to the next byte boundary
    void align() {
        if (pending) put(0, 8 - pending);
    }
    uint64_t bit_position() const { return uint64_t(bytes.size()) * 8 + pending; }
};

// bits of the exp-Golomb code of k
inline int ue_bits(uint32_t k) {
    uint64_t v = uint64_t(k) + 1;
    return 2 * (64 - __builtin_clzll(v)) - 1;
}

} // namespace zuldec
