// MD5 through OpenSSL's EVP interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct evp_md_ctx_st;

namespace zuldec::cli {

class md5_hasher {
  public:
    md5_hasher();
    md5_hasher(const md5_hasher &) = delete;
    md5_hasher &operator=(const md5_hasher &) = delete;
    ~md5_hasher();

    bool ok() const { return ctx_ != nullptr; }
    void update(const void *data, size_t size);
    // The digest as 32 lower-case hex digits; the hasher starts afresh afterwards.
    std::string hex_digest();

  private:
    evp_md_ctx_st *ctx_ = nullptr;
};

} // namespace zuldec::cli
