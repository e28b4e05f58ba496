/* A host as a user writes it from the README: the README's decode_all() (its example, extracted
 * beside this file by scripts/dist-test.sh), built against an installed ZulDec (the Debian
 * packages through pkg-config and CMake, a Windows zip through its import library), writes
 * every picture of a stream into a raw 4:2:0 file, to be compared with zuldec decode's.
 *   yuv_host STREAM OUT.yuv */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

long decode_all(const uint8_t *buf, size_t len, FILE *f, int rgb);

int main(int argc, char **argv) {
    FILE *in, *out;
    uint8_t *buf = NULL;
    size_t len = 0, room = 0, got;
    long pictures;
    if (argc != 3) {
        fprintf(stderr, "usage: yuv_host STREAM OUT.yuv\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (!in) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    do {
        if (len == room) {
            uint8_t *bigger = realloc(buf, room ? 2 * room : 65536);
            if (!bigger) return 1;
            buf = bigger;
            room = room ? 2 * room : 65536;
        }
        got = fread(buf + len, 1, room - len, in);
        len += got;
    } while (got > 0);
    fclose(in);
    out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "cannot create %s\n", argv[2]);
        return 2;
    }
    pictures = decode_all(buf, len, out, 0);
    free(buf);
    if (fclose(out) != 0 || pictures < 0) return 1;
    printf("%ld pictures\n", pictures);
    return 0;
}
