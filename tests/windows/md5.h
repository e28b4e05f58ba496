/* MD5 of a byte range as 32 lower-case hex digits, for the Windows host (no libraries there). */
#ifndef ZULDEC_TEST_MD5_H
#define ZULDEC_TEST_MD5_H

#include <stddef.h>
#include <stdint.h>

void md5_hex(const uint8_t *data, size_t size, char hex[33]);

#endif
