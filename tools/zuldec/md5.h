// MD5 (RFC 1321) of a stream of bytes, for the per-picture checksums: the tool's own, so that
// it needs no cryptographic library on any platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zuldec::cli {

class md5_hasher {
  public:
    md5_hasher();

    void update(const void *data, size_t size);
    // The digest as 32 lower-case hex digits; the hasher starts afresh afterwards.
    std::string hex_digest();

  private:
    void reset();
    void block(const uint8_t *p);

    std::array<uint32_t, 4> state_{};
    std::array<uint8_t, 64> pending_{};
    size_t pending_size_ = 0;
    uint64_t total_ = 0; // bytes hashed since the last digest
};

} // namespace zuldec::cli
