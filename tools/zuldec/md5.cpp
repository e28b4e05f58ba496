/*
 * Wraps one OpenSSL digest context that is started on construction, fed by update() and restarted
 * by each hex_digest(). A null ctx_ marks a failed setup: update() then does nothing and the
 * digest is 32 question marks.
 */
#include "md5.h"

#include <openssl/evp.h>

namespace zuldec::cli {

md5_hasher::md5_hasher() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

md5_hasher::~md5_hasher() { EVP_MD_CTX_free(ctx_); }

void md5_hasher::update(const void *data, size_t size) {
    if (ctx_ != nullptr && size > 0) EVP_DigestUpdate(ctx_, data, size);
}

std::string md5_hasher::hex_digest() {
    if (ctx_ == nullptr) return std::string(32, '?');
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    // A finished context takes no more data until it is initialised again.
    EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
        s.push_back(hex[digest[i] >> 4]);
        s.push_back(hex[digest[i] & 15]);
    }
    return s;
}

} // namespace zuldec::cli
