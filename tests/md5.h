// MD5 of byte ranges for the tests, through OpenSSL.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <string>

// Hashes the range in one EVP call and writes each digest byte as two lowercase hex digits,
// zero-padded, so 0x0a gives "0a" and the result has 32 characters.
inline std::string md5_hex(const uint8_t *data, size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, size, digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}
