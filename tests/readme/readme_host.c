/* Runs the README's host example (extracted from README.md at configure time)
 * on the streams named on the command line, intact and damaged: truncated,
 * bit-flipped, with junk inserted, and with sequence headers of awkward sizes
 * put in front of frames (odd sizes, one sample, above 4096, 4096x4096 followed
 * by 4097x0). Under the sanitizers any read or write outside a buffer fails the
 * test. The first stream, intact, must give the number of pictures given as
 * the second argument. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

long decode_all(const uint8_t *buf, size_t len, FILE *f, int rgb);

static uint8_t *read_file(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    uint8_t *buf = NULL;
    long n;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0 && (n = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
        buf = malloc((size_t)n);
        if (buf && fread(buf, 1, (size_t)n, f) != (size_t)n) {
            free(buf);
            buf = NULL;
        }
        *len = (size_t)n;
    }
    fclose(f);
    return buf;
}

static uint32_t rng_state = 12345u;
static uint32_t rnd(uint32_t n) {
    rng_state = rng_state * 1103515245u + 12345u;
    return n ? (rng_state >> 8) % n : 0;
}

/* Runs the example on len bytes in a heap block of exactly that size. */
static long run(const uint8_t *data, size_t len, int rgb) {
    uint8_t *copy = malloc(len ? len : 1);
    FILE *sink = fopen("/dev/null", "wb");
    long pictures;
    if (!copy || !sink) {
        fprintf(stderr, "readme_host: no memory or no /dev/null\n");
        exit(2);
    }
    memcpy(copy, data, len);
    pictures = decode_all(copy, len, sink, rgb);
    fclose(sink);
    free(copy);
    if (pictures < 0) {
        fprintf(stderr, "readme_host: decode_all failed\n");
        exit(1);
    }
    return pictures;
}

/* data with a sequence header of w x h put in front of the k-th picture start code */
static size_t with_header(const uint8_t *data, size_t len, uint8_t *dst, int w, int h, int k) {
    size_t i, o = 0;
    int seen = 0;
    const uint8_t head[12] = {
        0xFF, 0xFF, 0xFF, 0x08, (uint8_t)(w >> 8), (uint8_t)w, (uint8_t)(h >> 8), (uint8_t)h,
        2,    2,    2,    2};
    for (i = 0; i < len; ++i) {
        if (i + 4 <= len && data[i] == 0xFF && data[i + 1] == 0xFF && data[i + 2] == 0xFF &&
            data[i + 3] == 0x40 && seen++ == k) {
            memcpy(dst + o, head, sizeof head);
            o += sizeof head;
        }
        dst[o++] = data[i];
    }
    return o;
}

int main(int argc, char **argv) {
    static const int sizes[][2] = {{4097, 8}, {17, 9},    {1, 1}, {0, 0}, {264, 16},
                                   {23, 17},  {16, 4097}, {2, 3}, {9, 1}, {4097, 0}};
    int a, round;
    if (argc < 3) {
        fprintf(stderr, "usage: readme_host PICTURES STREAM...\n");
        return 2;
    }
    for (a = 2; a < argc; ++a) {
        size_t len = 0, n;
        uint8_t *data = read_file(argv[a], &len);
        uint8_t *work;
        if (!data) {
            fprintf(stderr, "readme_host: cannot read %s\n", argv[a]);
            return 2;
        }
        work = malloc(len + 4096);
        if (!work) return 2;
        if (a == 2) {
            const long want = atol(argv[1]);
            const long got = run(data, len, 0);
            if (got != want || run(data, len, 1) != want) {
                fprintf(stderr, "readme_host: %s gave %ld pictures, not %ld\n", argv[a], got, want);
                return 1;
            }
            /* 4096x4096, then 4097x0 on the next frame: the decoder forgets the
             * size and the host's buffer stays the one it allocated */
            n = with_header(data, len, work, 4096, 4096, 1);
            {
                uint8_t *twice = malloc(n + 12);
                size_t m;
                if (!twice) return 2;
                m = with_header(work, n, twice, 4097, 0, 2);
                run(twice, m, a & 1);
                free(twice);
            }
        }
        for (round = 0; round < 40; ++round) {
            size_t i;
            memcpy(work, data, len);
            n = len;
            switch (round % 4) {
            case 0: /* truncated */
                n = rnd((uint32_t)len + 1);
                break;
            case 1: /* bit flips */
                for (i = 0, n = len; i < 1 + rnd(40); ++i)
                    work[rnd((uint32_t)len)] ^= (uint8_t)(1u << rnd(8));
                break;
            case 2: { /* junk inserted */
                const size_t at = rnd((uint32_t)len), junk = 1 + rnd(64);
                memmove(work + at + junk, work + at, len - at);
                for (i = 0; i < junk; ++i)
                    work[at + i] = (uint8_t)rnd(3) == 0 ? 0xFF : (uint8_t)rnd(256);
                n = len + junk;
                break;
            }
            default: { /* a header of an awkward size before some frame */
                const int *s = sizes[rnd(sizeof sizes / sizeof sizes[0])];
                n = with_header(data, len, work, s[0], s[1], (int)rnd(8));
                break;
            }
            }
            run(work, n, round & 1);
        }
        free(work);
        free(data);
    }
    printf("readme host example: %d streams, intact and damaged\n", argc - 2);
    return 0;
}
