/* A host with functions of its own named like two of the library's (common names), linked
 * against the shared library.  The library must still hand out and call its own functions:
 * the interface table holds the library's entries, and decoding through them never reaches
 * the host's.
 *   own_symbols STREAM */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "zuldec.h"

#include "stream_file.h"

static int host_calls = 0;

/* The host's own functions (they stand for anything a program may call so). */
zuldec_decoder *create_decoder(void) {
    ++host_calls;
    return NULL;
}

int decode(zuldec_decoder *decoder, const uint8_t *data, int size, uint8_t *out,
           const fragment_list *fragments) {
    (void)decoder, (void)data, (void)size, (void)out, (void)fragments;
    ++host_calls;
    return 12345;
}

typedef zuldec_decoder *(*create_fn)(void);
typedef int (*decode_fn)(zuldec_decoder *, const uint8_t *, int, uint8_t *, const fragment_list *);
typedef void (*free_fn)(zuldec_decoder *);
typedef int (*length_fn)(const uint8_t *, int, int *);

int main(int argc, char **argv) {
    void (*table[8])(void);
    long size = 0, pos = 0;
    unsigned char *data;
    uint8_t *out;
    zuldec_decoder *d;
    int pictures = 0, frames = 0;
    create_fn create;
    decode_fn dec;

    if (argc != 2) return 2;
    data = read_stream_file(argv[1], &size);
    if (!data) return 2;
    if (zop_get_decoder_api(table, sizeof table) != 0) return 1;
    create = (create_fn)table[4];
    dec = (decode_fn)table[5];
    if (create == &create_decoder || dec == &decode) {
        fprintf(stderr, "the interface table hands out the host's functions\n");
        return 1;
    }
    d = create();
    out = (uint8_t *)malloc(ZULDEC_MAX_DIMENSION * ZULDEC_MAX_DIMENSION * 3 / 2);
    if (!d || !out) {
        fprintf(stderr, "the library's create_decoder gave no decoder\n");
        return 1;
    }
    while (pos < size) {
        int leading = 0;
        int len = ((length_fn)table[2])(data + pos, (int)(size - pos), &leading);
        int r;
        if (len <= 0) break;
        pos += leading;
        r = dec(d, data + pos, len, out, NULL);
        if (r == 12345) {
            fprintf(stderr, "decode through the table reached the host\n");
            return 1;
        }
        if (r == ZULDEC_OK) ++pictures;
        ++frames;
        pos += len;
    }
    ((free_fn)table[6])(d);
    free(out);
    free(data);
    printf("%d frames, %d pictures, %d calls of the host's functions\n", frames, pictures,
           host_calls);
    return host_calls == 0 && frames > 0 && pictures == frames - 1 ? 0 : 1;
}
