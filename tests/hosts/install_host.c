/* A host built against an installed ZulDec (through pkg-config or find_package): decodes a
 * stored stream to its end, with decode() and with the threaded interface, and checks the
 * picture counts and the interface table.
 *   install_host STREAM EXPECTED_PICTURES */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zuldec.h>
#include <zuldec_threads.h>

#include "stream_file.h"

/* Pictures of the stream through the threaded interface at two threads; -1 on a failure. */
static int threaded_pictures(const unsigned char *data, long size) {
    zuldec_settings settings;
    zuldec_context *c = NULL;
    zuldec_picture pic;
    long pos = 0;
    int pictures = 0;
    zuldec_default_settings(&settings);
    /* Two threads take the code through its threaded path; a failure to open returns -1, which no
       picture count can equal. */
    settings.threads = 2;
    if (zuldec_open(&c, &settings) != ZULDEC_SUCCESS) return -1;
    while (pos < size) {
        int leading = 0;
        int len = get_frame_length(data + pos, (int)(size - pos), &leading);
        int r;
        if (len <= 0) break;
        pos += leading;
        /* ZULDEC_AGAIN means the frame was not taken, so the same bytes are offered again after a
           try at fetching a picture. Each fetched picture is counted and given back at once. */
        while ((r = zuldec_send_frame(c, data + pos, len, NULL)) == ZULDEC_AGAIN) {
            if (zuldec_get_picture(c, &pic) == ZULDEC_SUCCESS) {
                ++pictures;
                zuldec_picture_unref(&pic);
            }
        }
        if (r != ZULDEC_SUCCESS) {
            zuldec_close(&c);
            return -1;
        }
        pos += len;
    }
    /* Pictures still held inside come out only after the drain; without this loop the count would
       fall short. */
    zuldec_drain(c);
    while (zuldec_get_picture(c, &pic) == ZULDEC_SUCCESS) {
        ++pictures;
        zuldec_picture_unref(&pic);
    }
    zuldec_close(&c);
    return pictures;
}

int main(int argc, char **argv) {
    long size = 0;
    unsigned char *data;
    void (*table[8])(void);
    zuldec_decoder *d;
    uint8_t *out;
    long pos = 0;
    int pictures = 0, threaded, width = 0, height = 0, expected;

    if (argc != 3) {
        fprintf(stderr, "usage: install_host STREAM EXPECTED_PICTURES\n");
        return 2;
    }
    expected = atoi(argv[2]);
    data = read_stream_file(argv[1], &size);
    if (!data) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    /* A return of 0 means all eight entries were filled. Entry 1 is get_decoder_version, cast back
       to its real type before the call, and it must give 0. */
    if (zop_get_decoder_api(table, sizeof table) != 0 || ((int (*)(void))table[1])() != 0) {
        fprintf(stderr, "interface table wrong\n");
        return 1;
    }
    d = create_decoder();
    /* Luma plus two quarter-size chroma planes make 3/2 bytes per pixel: 384 for 16x16. Sizing for
       the largest picture covers any size change in the stream. */
    out = (uint8_t *)malloc((size_t)ZULDEC_MAX_DIMENSION * ZULDEC_MAX_DIMENSION * 3 / 2);
    if (!d || !out) return 1;
    while (pos < size) {
        int leading = 0;
        int len = get_frame_length(data + pos, (int)(size - pos), &leading);
        if (len <= 0) break;
        pos += leading;
        /* Frames without a sequence header pass once width is set, so only a stream that starts
           without one is refused. */
        if (get_frame_params(data + pos, &width, &height) != 1 && width == 0) {
            fprintf(stderr, "no sequence header in front\n");
            return 1;
        }
        if (decode(d, data + pos, len, out, NULL) == ZULDEC_OK) ++pictures;
        pos += len;
    }
    /* Output runs one picture late: with three frames the first call gives none, the next two give
       one each, and the flush gives the third. */
    if (zuldec_flush(d, out) == ZULDEC_OK) ++pictures;
    free_decoder(d);
    free(out);
    /* The threaded run reads the same block from its start, so data is freed only afterwards. */
    threaded = threaded_pictures(data, size);
    free(data);
    printf("%dx%d, %d pictures, %d through the threaded interface\n", width, height, pictures,
           threaded);
    return pictures == expected && threaded == expected ? 0 : 1;
}
