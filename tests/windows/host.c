/* A Windows host of ZulDec.dll, as a program built by any compiler would use it: loads the
 * library by name, binds every export by name, checks the interface table and the version
 * resource, then replays every reference stream with its fragment lists, with the default and
 * with the reference routines, and compares each call's result and the MD5 of what it copied.
 * On 32 bits every stream is decoded with the stack 4 bytes off a 16-byte boundary.
 *   zuldec_windows_host CONFORMANCE_DIR VERSION
 * Ends with the line "N passed, M failed" (checks) and exit status 0 when none failed. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "md5.h"

/* The interface, spelled out as a host without the header would. */
typedef struct fragment {
    uint32_t length;
    uint32_t lost;
} fragment;
typedef struct fragment_list {
    uint32_t count;
    const fragment *fragments;
} fragment_list;

/* Any code address; converting through void (*)(void) is how C passes them around. */
typedef void (*any_fn)(void);

typedef void *(__cdecl *create_decoder_fn)(void);
typedef void(__cdecl *free_decoder_fn)(void *);
typedef int(__cdecl *decode_fn)(void *, const uint8_t *, int, uint8_t *, const fragment_list *);
typedef int(__cdecl *get_frame_type_fn)(const uint8_t *);
typedef int(__cdecl *get_frame_length_fn)(const uint8_t *, int, int *);
typedef int(__cdecl *get_frame_params_fn)(const uint8_t *, int *, int *);
typedef int(__cdecl *get_decoder_version_fn)(void);
typedef int(__cdecl *zop_get_decoder_api_fn)(void *, uint32_t);
typedef int(__cdecl *convert_fn)(const uint8_t *, uint8_t *, int, int, int, int, int);
typedef unsigned(__cdecl *set_cpu_mask_fn)(unsigned);
typedef int(__cdecl *flush_fn)(void *, uint8_t *);
typedef uint64_t(__cdecl *picture_bytes_fn)(int, int);
typedef int(__cdecl *frame_params_fn)(const uint8_t *, int, int *, int *);

static struct {
    create_decoder_fn create_decoder;
    free_decoder_fn free_decoder;
    decode_fn decode;
    get_frame_type_fn get_frame_type;
    get_frame_length_fn get_frame_length;
    get_frame_params_fn get_frame_params;
    get_decoder_version_fn get_decoder_version;
    zop_get_decoder_api_fn zop_get_decoder_api;
    convert_fn convert_yv12_to_rgb32;
    set_cpu_mask_fn zuldec_set_cpu_mask;
    flush_fn zuldec_flush;
    picture_bytes_fn zuldec_picture_bytes;
    frame_params_fn zuldec_frame_params;
    any_fn zuldec_decode_into;
    any_fn zuldec_flush_into;
} api;

static int passed = 0, failed = 0;

static void check(int ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

static any_fn bind_export(HMODULE lib, const char *name) {
    any_fn p = (any_fn)GetProcAddress(lib, name);
    char what[128];
    snprintf(what, sizeof what, "export %s", name);
    check(p != NULL, what);
    return p;
}

/* ---------------------------------------------------------------- the library as a whole */

static int bind_all(HMODULE lib) {
    api.create_decoder = (create_decoder_fn)bind_export(lib, "create_decoder");
    api.free_decoder = (free_decoder_fn)bind_export(lib, "free_decoder");
    api.decode = (decode_fn)bind_export(lib, "decode");
    api.get_frame_type = (get_frame_type_fn)bind_export(lib, "get_frame_type");
    api.get_frame_length = (get_frame_length_fn)bind_export(lib, "get_frame_length");
    api.get_frame_params = (get_frame_params_fn)bind_export(lib, "get_frame_params");
    api.get_decoder_version = (get_decoder_version_fn)bind_export(lib, "get_decoder_version");
    api.zop_get_decoder_api = (zop_get_decoder_api_fn)bind_export(lib, "zop_get_decoder_api");
    api.convert_yv12_to_rgb32 = (convert_fn)bind_export(lib, "convert_yv12_to_rgb32");
    api.zuldec_set_cpu_mask = (set_cpu_mask_fn)bind_export(lib, "zuldec_set_cpu_mask");
    api.zuldec_flush = (flush_fn)bind_export(lib, "zuldec_flush");
    api.zuldec_picture_bytes = (picture_bytes_fn)bind_export(lib, "zuldec_picture_bytes");
    api.zuldec_frame_params = (frame_params_fn)bind_export(lib, "zuldec_frame_params");
    api.zuldec_decode_into = bind_export(lib, "zuldec_decode_into");
    api.zuldec_flush_into = bind_export(lib, "zuldec_flush_into");
    return api.create_decoder && api.free_decoder && api.decode && api.get_frame_type &&
           api.get_frame_length && api.get_frame_params && api.get_decoder_version &&
           api.zop_get_decoder_api && api.convert_yv12_to_rgb32 && api.zuldec_set_cpu_mask &&
           api.zuldec_flush && api.zuldec_picture_bytes && api.zuldec_frame_params &&
           api.zuldec_decode_into && api.zuldec_flush_into;
}

static void check_table(void) {
    any_fn table[9];
    const any_fn expected[8] = {(any_fn)api.get_frame_type,   (any_fn)api.get_decoder_version,
                                (any_fn)api.get_frame_length, (any_fn)api.get_frame_params,
                                (any_fn)api.create_decoder,   (any_fn)api.decode,
                                (any_fn)api.free_decoder,     (any_fn)api.convert_yv12_to_rgb32};
    int i, same = 1;
    memset(table, 0, sizeof table);
    check(api.zop_get_decoder_api(table, 8 * sizeof(any_fn)) == 0, "api table of full size: 0");
    for (i = 0; i < 8; ++i) same = same && table[i] == expected[i];
    check(same, "api table holds the exported functions in order");
    check(table[8] == NULL, "api table writes nothing past its end");
    memset(table, 0, sizeof table);
    check(api.zop_get_decoder_api(table, sizeof(any_fn)) == 1 && table[0] == expected[0] &&
              table[1] == NULL,
          "api table of one entry: 1, one entry written");
    check(api.zop_get_decoder_api(table, 9 * sizeof(any_fn)) == 2, "api table too large: 2");
    check(api.get_decoder_version() == 0, "get_decoder_version: 0");
    check(api.zuldec_picture_bytes(176, 144) == 38016 && api.zuldec_picture_bytes(17, 33) == 817,
          "zuldec_picture_bytes: luma and two quarter chroma planes");
}

static void check_version_resource(HMODULE lib, const char *version) {
    char path[MAX_PATH], text[64];
    DWORD ignored = 0, size;
    VS_FIXEDFILEINFO *info = NULL;
    UINT info_size = 0;
    void *block;
    int ok = 0;
    GetModuleFileNameA(lib, path, sizeof path);
    size = GetFileVersionInfoSizeA(path, &ignored);
    block = size ? malloc(size) : NULL;
    if (block && GetFileVersionInfoA(path, 0, size, block) &&
        VerQueryValueA(block, "\\", (void **)&info, &info_size) && info) {
        snprintf(text, sizeof text, "%lu.%lu.%lu", (unsigned long)HIWORD(info->dwFileVersionMS),
                 (unsigned long)LOWORD(info->dwFileVersionMS),
                 (unsigned long)HIWORD(info->dwFileVersionLS));
        ok = strcmp(text, version) == 0;
        if (!ok) printf("version resource says %s\n", text);
    }
    free(block);
    check(ok, "version resource carries the project version");
}

/* ---------------------------------------------------------------- reference streams */

static uint8_t *read_file(const char *path, long *size) {
    FILE *f = fopen(path, "rb");
    uint8_t *data = NULL;
    long n = 0;
    if (!f) return NULL;
    if (fseek(f, 0, SEEK_END) == 0) n = ftell(f);
    if (n >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data = (uint8_t *)malloc((size_t)n + 1);
        if (data && fread(data, 1, (size_t)n, f) != (size_t)n) {
            free(data);
            data = NULL;
        }
        if (data) data[n] = 0;
    }
    fclose(f);
    *size = n;
    return data;
}

enum { max_fragments = 4096 };
#define OUT_BYTES ((size_t)4096 * 4096 * 3 / 2)

struct stream_run {
    const char *name;
    const uint8_t *calls;
    long calls_size;
    char *expected; /* expected.txt, modified while parsed */
    int mode;       /* 0: default routines, 1: reference routines */
    uint8_t *out;
    fragment *fragments;
    int lines, mismatches;
};

static size_t picture_bytes(int width, int height) {
    return (size_t)width * (size_t)height + 2 * (size_t)(width / 2) * (size_t)(height / 2);
}

/* One stream with one routine set; returns the number of mismatching calls. */
static int replay_stream(void *arg) {
    struct stream_run *run = (struct stream_run *)arg;
    unsigned old = api.zuldec_set_cpu_mask(run->mode == 0 ? 0xFFFFFFFFu : 0u);
    void *d = api.create_decoder();
    char *line = run->expected, *next;
    int width = 0, height = 0;
    api.zuldec_set_cpu_mask(old);
    if (!d) return ++run->mismatches;
    for (; line && *line; line = next) {
        char word[16], frags[8192], res[2][40], md5[2][40], mode_word[2][16], got[33];
        unsigned long offset = 0, size = 0;
        int result[2], r, n, copied, new_width, new_height;
        size_t bytes;
        uint8_t head[16];
        next = strchr(line, '\n');
        if (next) *next++ = 0;
        if (!*line) continue;
        ++run->lines;
        /* The output buffer is filled with a pattern first: a call copied a picture when any
         * byte of the picture size differs from it afterwards. */
        bytes = picture_bytes(width, height);
        if (strncmp(line, "flush", 5) == 0) {
            memset(run->out, 0xA5, bytes);
            n = sscanf(line, "%15s | %15s %39s %39s | %15s %39s %39s", word, mode_word[0], res[0],
                       md5[0], mode_word[1], res[1], md5[1]);
            if (n != 7) return ++run->mismatches;
            r = api.zuldec_flush(d, run->out);
        } else {
            fragment_list list;
            const fragment_list *list_arg = &list;
            n = sscanf(line, "%15s %lu %lu %8191s | %15s %39s %39s | %15s %39s %39s", word, &offset,
                       &size, frags, mode_word[0], res[0], md5[0], mode_word[1], res[1], md5[1]);
            if (n != 10 || offset + size > (unsigned long)run->calls_size) return ++run->mismatches;
            list.count = 0;
            list.fragments = run->fragments;
            if (strcmp(frags, "-") == 0) {
                list_arg = NULL;
            } else if (strcmp(frags, "none") != 0) {
                char *p = frags;
                while (*p && list.count < max_fragments) {
                    char *end;
                    run->fragments[list.count].length = (uint32_t)strtoul(p, &end, 10);
                    run->fragments[list.count].lost = *end == '!';
                    if (*end == '!') ++end;
                    ++list.count;
                    p = *end == ',' ? end + 1 : end;
                }
            }
            /* A sequence header in front sets the size (its missing bytes read as 0), unless
             * the decoder refuses it. */
            memset(head, 0, sizeof head);
            memcpy(head, run->calls + offset, size < sizeof head ? size : sizeof head);
            new_width = width;
            new_height = height;
            if (api.get_frame_params(head, &new_width, &new_height) != 1 || new_width < 0 ||
                new_height < 0 || new_width > 4096 || new_height > 4096) {
                new_width = width;
                new_height = height;
            }
            if (picture_bytes(new_width, new_height) > bytes)
                bytes = picture_bytes(new_width, new_height);
            memset(run->out, 0xA5, bytes);
            r = api.decode(d, run->calls + offset, (int)size, run->out, list_arg);
            if (r != -2) {
                width = new_width;
                height = new_height;
            }
        }
        result[0] = atoi(res[0]);
        result[1] = atoi(res[1]);
        bytes = picture_bytes(width, height);
        copied = 0;
        if (bytes) {
            size_t i;
            for (i = 0; i < bytes && !copied; ++i) copied = run->out[i] != 0xA5;
        }
        if (copied)
            md5_hex(run->out, bytes, got);
        else
            strcpy(got, "-");
        if (r != result[run->mode] || strcmp(got, md5[run->mode]) != 0) {
            printf("%s (%s) line %d: got %d %s, expected %d %s\n", run->name,
                   run->mode == 0 ? "16bit" : "ref", run->lines, r, got, result[run->mode],
                   md5[run->mode]);
            ++run->mismatches;
            break; /* later lines follow from this one */
        }
    }
    api.free_decoder(d);
    return run->mismatches;
}

#if defined(__i386__)
/* Calls fn(arg) with the stack pointer 4 bytes off a 16-byte boundary on entry, as a host that
 * keeps only the 4-byte alignment of the 32-bit Windows convention may call. */
static int call_misaligned(int (*fn)(void *), void *arg) {
    int result;
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "andl $-16, %%esp\n\t"
                     "subl $8, %%esp\n\t"
                     "pushl %[arg]\n\t"
                     "call *%[fn]\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=a"(result)
                     : [fn] "r"(fn), [arg] "r"(arg)
                     : "esi", "ecx", "edx", "memory", "cc");
    return result;
}
#else
static int call_misaligned(int (*fn)(void *), void *arg) { return fn(arg); }
#endif

static void replay_all(const char *dir) {
    char pattern[MAX_PATH], path[MAX_PATH], what[MAX_PATH + 64];
    WIN32_FIND_DATAA found;
    HANDLE h;
    uint8_t *out = (uint8_t *)malloc(OUT_BYTES);
    fragment *fragments = (fragment *)malloc(max_fragments * sizeof(fragment));
    int streams = 0;
    snprintf(pattern, sizeof pattern, "%s\\*", dir);
    h = FindFirstFileA(pattern, &found);
    check(h != INVALID_HANDLE_VALUE && out && fragments, "reference streams found");
    if (h == INVALID_HANDLE_VALUE || !out || !fragments) return;
    do {
        long calls_size = 0, expected_size = 0;
        uint8_t *calls, *expected;
        int mode;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || found.cFileName[0] == '.')
            continue;
        snprintf(path, sizeof path, "%s\\%s\\calls.bin", dir, found.cFileName);
        calls = read_file(path, &calls_size);
        snprintf(path, sizeof path, "%s\\%s\\expected.txt", dir, found.cFileName);
        expected = read_file(path, &expected_size);
        snprintf(what, sizeof what, "%s: files read", found.cFileName);
        check(calls && expected, what);
        if (!calls || !expected) continue;
        ++streams;
        for (mode = 0; mode < 2; ++mode) {
            struct stream_run run;
            char *copy = (char *)malloc((size_t)expected_size + 1);
            memcpy(copy, expected, (size_t)expected_size + 1);
            memset(&run, 0, sizeof run);
            run.name = found.cFileName;
            run.calls = calls;
            run.calls_size = calls_size;
            run.expected = copy;
            run.mode = mode;
            run.out = out;
            run.fragments = fragments;
            call_misaligned(replay_stream, &run);
            snprintf(what, sizeof what, "%s (%s): every call matches", found.cFileName,
                     mode == 0 ? "16bit" : "ref");
            check(run.mismatches == 0 && run.lines > 0, what);
            free(copy);
        }
        free(calls);
        free(expected);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    printf("%d reference streams replayed with both routine sets\n", streams);
    check(streams > 0, "at least one reference stream");
    free(out);
    free(fragments);
}

int main(int argc, char **argv) {
    HMODULE lib;
    if (argc != 3) {
        fprintf(stderr, "usage: zuldec_windows_host CONFORMANCE_DIR VERSION\n");
        return 2;
    }
    lib = LoadLibraryA("ZulDec.dll");
    check(lib != NULL, "ZulDec.dll loads by name");
    if (lib && bind_all(lib)) {
        check_table();
        check_version_resource(lib, argv[2]);
        replay_all(argv[1]);
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
