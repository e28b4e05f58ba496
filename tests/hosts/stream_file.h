/* Reading a stored stream and cutting it into frames, for the small C hosts of the tests. */
#ifndef ZULDEC_TEST_STREAM_FILE_H
#define ZULDEC_TEST_STREAM_FILE_H

#include <stdio.h>
#include <stdlib.h>

/* The whole file in one heap block, or NULL; *size receives its length. */
static unsigned char *read_stream_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    unsigned char *data = NULL;
    long n = 0;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    if (n > 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = (unsigned char *)malloc((size_t)n);
        if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    *size = n;
    return data;
}

#endif
