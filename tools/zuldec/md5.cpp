/*
 * Hashes a byte stream with MD5, taking input in pieces of any length. update() runs each full
 * 64-byte block through block(), which mixes it into state_, and keeps the remainder in pending_
 * for the next call. hex_digest() feeds the padding and the length through the same update() path,
 * prints state_ and resets, so one hasher can serve several messages in turn.
 */
#include "md5.h"

#include <cstring>

namespace zuldec::cli {

namespace {

constexpr uint32_t sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The left rotations of each round, four per round.
constexpr int shifts[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; shifts holds 4 to 23.
constexpr uint32_t rotate_left(uint32_t x, int n) { return x << n | x >> (32 - n); }

} // namespace

md5_hasher::md5_hasher() { reset(); }

void md5_hasher::reset() {
    state_ = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    pending_size_ = 0;
    total_ = 0;
}

void md5_hasher::block(const uint8_t *p) {
    uint32_t w[16];
    // Words are assembled low byte first with shifts, so the result does not depend on the byte
    // order of the host.
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
               static_cast<uint32_t>(p[4 * i + 2]) << 16 |
               static_cast<uint32_t>(p[4 * i + 3]) << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0:
            f = (b & c) | (~b & d);
            g = i;
            break;
        case 1:
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        // Step 21, for example, is in round 1 and uses shifts[1 * 4 + 1] = 9 and word (5 * 21 + 1)
        // % 16 = 10.
        const uint32_t next = b + rotate_left(a + f + sines[i] + w[g], shifts[i / 16 * 4 + i % 4]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void md5_hasher::update(const void *data, size_t size) {
    const auto *p = static_cast<const uint8_t *>(data);
    total_ += size;
    // A partial block must be completed first, or bytes would be hashed out of order; if the new
    // data does not fill it, nothing is hashed yet.
    if (pending_size_ > 0) {
        const size_t take = size < 64 - pending_size_ ? size : 64 - pending_size_;
        std::memcpy(pending_.data() + pending_size_, p, take);
        pending_size_ += take;
        p += take;
        size -= take;
        if (pending_size_ < 64) return;
        block(pending_.data());
        pending_size_ = 0;
    }
    for (; size >= 64; p += 64, size -= 64) block(p);
    if (size > 0) std::memcpy(pending_.data(), p, size);
    pending_size_ = size;
}

std::string md5_hasher::hex_digest() {
    // Taken before padding, because update() adds the padding to total_ as well.
    const uint64_t bits = total_ * 8;
    static constexpr uint8_t pad[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes: 3 pending bytes get 53
    // more, while 60 pending get 60, which spills into a second block.
    update(pad, pending_size_ < 56 ? 56 - pending_size_ : 120 - pending_size_);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (8 * i));
    update(length, 8);
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(32);
    for (uint32_t word : state_)
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<uint8_t>(word >> (8 * i));
            s.push_back(hex[byte >> 4]);
            s.push_back(hex[byte & 15]);
        }
    reset();
    return s;
}

} // namespace zuldec::cli
