/* A Windows host of ZulDec.dll, as a program built by any compiler would use it: loads the
 * library by name, binds every export by name, checks the interface table and the version
 * resource, then replays every reference stream with its fragment lists, with the default and
 * with the reference routines, and compares each call's result and the MD5 of what it copied.
 * The same streams go through the threaded interface at 1, 2 and 4 threads, which must hand out
 * exactly the pictures decode() copied and zuldec_flush() ends with, in that order; the last
 * pictures taken stay referenced while decoding goes on and are checked after zuldec_close().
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
    /* Both fragment structs cross the DLL boundary by pointer, so field order and widths must
       match the library's. Here lost is 0 or 1, set from a trailing '!' in expected.txt. */
    uint32_t length;
    uint32_t lost;
} fragment;
/* A null pointer to this struct and a list whose count is 0 are different inputs to decode(), and
   the streams tell them apart: "-" gives the null pointer, "none" the empty list. */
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
typedef unsigned(__cdecl *version_fn)(void);
typedef const char *(__cdecl *version_string_fn)(void);
typedef const char *(__cdecl *strerror_fn)(int);

/* The threaded interface (zuldec_threads.h). */
#define ZULDEC_SUCCESS 0
#define ZULDEC_AGAIN -11
#define ZULDEC_INVALID_ARGUMENT -22
typedef struct zuldec_settings {
    int threads;
    int max_frame_delay;
    unsigned cpu_mask;
    int reserved[8];
} zuldec_settings;
typedef struct zuldec_picture {
    const uint8_t *data[3];
    int stride[3];
    int width, height;
    int coding_type;
    int concealed_slices;
    int64_t frame_index;
    void *internal;
} zuldec_picture;
typedef void(__cdecl *default_settings_fn)(zuldec_settings *);
typedef int(__cdecl *open_fn)(void **, const zuldec_settings *);
typedef void(__cdecl *close_fn)(void **);
typedef int(__cdecl *send_frame_fn)(void *, const uint8_t *, int, const fragment_list *);
typedef int(__cdecl *get_picture_fn)(void *, zuldec_picture *);
typedef void(__cdecl *picture_unref_fn)(zuldec_picture *);
typedef int(__cdecl *drain_fn)(void *);
typedef int(__cdecl *thread_count_fn)(const void *);
typedef int(__cdecl *frame_delay_fn)(const void *);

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
    version_fn zuldec_version;
    version_string_fn zuldec_version_string;
    strerror_fn zuldec_strerror;
    default_settings_fn zuldec_default_settings;
    open_fn zuldec_open;
    close_fn zuldec_close;
    send_frame_fn zuldec_send_frame;
    get_picture_fn zuldec_get_picture;
    picture_unref_fn zuldec_picture_unref;
    drain_fn zuldec_drain;
    thread_count_fn zuldec_thread_count;
    frame_delay_fn zuldec_frame_delay;
} api;

/* Counts of checks, not of decoded calls: a whole stream in one mode and one interface is a single
   check. The failed count decides the exit status. */
static int passed = 0, failed = 0;

/* Records a result and goes on, so one run reports as many failures as it can. Callers that cannot
   continue after a failure have to test the condition again themselves. */
static void check(int ok, const char *what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

/* A missing export counts as a failed check and comes back as NULL, which lets bind_all() go on
   and name every missing export in one run. */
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
    api.zuldec_version = (version_fn)bind_export(lib, "zuldec_version");
    api.zuldec_version_string = (version_string_fn)bind_export(lib, "zuldec_version_string");
    api.zuldec_strerror = (strerror_fn)bind_export(lib, "zuldec_strerror");
    api.zuldec_default_settings = (default_settings_fn)bind_export(lib, "zuldec_default_settings");
    api.zuldec_open = (open_fn)bind_export(lib, "zuldec_open");
    api.zuldec_close = (close_fn)bind_export(lib, "zuldec_close");
    api.zuldec_send_frame = (send_frame_fn)bind_export(lib, "zuldec_send_frame");
    api.zuldec_get_picture = (get_picture_fn)bind_export(lib, "zuldec_get_picture");
    api.zuldec_picture_unref = (picture_unref_fn)bind_export(lib, "zuldec_picture_unref");
    api.zuldec_drain = (drain_fn)bind_export(lib, "zuldec_drain");
    api.zuldec_thread_count = (thread_count_fn)bind_export(lib, "zuldec_thread_count");
    api.zuldec_frame_delay = (frame_delay_fn)bind_export(lib, "zuldec_frame_delay");
    return api.create_decoder && api.free_decoder && api.decode && api.get_frame_type &&
           api.get_frame_length && api.get_frame_params && api.get_decoder_version &&
           api.zop_get_decoder_api && api.convert_yv12_to_rgb32 && api.zuldec_set_cpu_mask &&
           api.zuldec_flush && api.zuldec_picture_bytes && api.zuldec_frame_params &&
           api.zuldec_decode_into && api.zuldec_flush_into && api.zuldec_default_settings &&
           api.zuldec_open && api.zuldec_close && api.zuldec_send_frame && api.zuldec_get_picture &&
           api.zuldec_picture_unref && api.zuldec_drain && api.zuldec_thread_count &&
           api.zuldec_version && api.zuldec_version_string && api.zuldec_strerror &&
           api.zuldec_frame_delay;
}

static void check_table(void) {
    /* One entry more than the interface has: the ninth stays zero unless the library writes beyond
       the size it was given. */
    any_fn table[9];
    const any_fn expected[8] = {(any_fn)api.get_frame_type,   (any_fn)api.get_decoder_version,
                                (any_fn)api.get_frame_length, (any_fn)api.get_frame_params,
                                (any_fn)api.create_decoder,   (any_fn)api.decode,
                                (any_fn)api.free_decoder,     (any_fn)api.convert_yv12_to_rgb32};
    int i, same = 1;
    memset(table, 0, sizeof table);
    /* The size argument is in bytes, so it follows the pointer width: 8 entries are 32 bytes on 32
       bits and 64 bytes on 64 bits. */
    check(api.zop_get_decoder_api(table, 8 * sizeof(any_fn)) == 0, "api table of full size: 0");
    for (i = 0; i < 8; ++i) same = same && table[i] == expected[i];
    check(same, "api table holds the exported functions in order");
    check(table[8] == NULL, "api table writes nothing past its end");
    /* Cleared again because the full table from the first call would otherwise make the check that
       the second entry stays untouched fail. */
    memset(table, 0, sizeof table);
    check(api.zop_get_decoder_api(table, sizeof(any_fn)) == 1 && table[0] == expected[0] &&
              table[1] == NULL,
          "api table of one entry: 1, one entry written");
    check(api.zop_get_decoder_api(table, 9 * sizeof(any_fn)) == 2, "api table too large: 2");
    check(api.get_decoder_version() == 0, "get_decoder_version: 0");
    /* Worked out: 176x144 is 25344 luma bytes plus 2 * 88 * 72 = 12672, together 38016. The odd
       size 17x33 shows that chroma halves round down: 561 + 2 * 8 * 16 = 817. */
    check(api.zuldec_picture_bytes(176, 144) == 38016 && api.zuldec_picture_bytes(17, 33) == 817,
          "zuldec_picture_bytes: luma and two quarter chroma planes");
}

/* The library's version as a number and as text is the project version; every result code
 * has a text. */
static void check_version_functions(const char *version) {
    char text[64];
    const unsigned v = api.zuldec_version();
    const char *s = api.zuldec_version_string();
    snprintf(text, sizeof text, "%u.%u.%u", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
    check(strcmp(text, version) == 0, "zuldec_version: the project version");
    check(s != NULL && strcmp(s, version) == 0, "zuldec_version_string: the project version");
    check(api.zuldec_strerror(-11) != NULL && api.zuldec_strerror(-2) != NULL &&
              strcmp(api.zuldec_strerror(-11), api.zuldec_strerror(-2)) != 0 &&
              strcmp(api.zuldec_strerror(999), "unknown result code") == 0,
          "zuldec_strerror: a text for every code");
}

static void check_version_resource(HMODULE lib, const char *version) {
    char path[MAX_PATH], text[64];
    DWORD ignored = 0, size;
    VS_FIXEDFILEINFO *info = NULL;
    UINT info_size = 0;
    void *block;
    int ok = 0;
    /* The path is taken from the loaded module, so the resource examined belongs to the very file
       the loader picked by name. */
    GetModuleFileNameA(lib, path, sizeof path);
    size = GetFileVersionInfoSizeA(path, &ignored);
    block = size ? malloc(size) : NULL;
    if (block && GetFileVersionInfoA(path, 0, size, block) &&
        VerQueryValueA(block, "\\", (void **)&info, &info_size) && info) {
        /* The fixed version packs four 16-bit parts into two DWORDs. With MS 0x00010002 and LS
           0x00030000 the text is "1.2.3"; the fourth part, the low word of LS, is not compared. */
        snprintf(text, sizeof text, "%lu.%lu.%lu", (unsigned long)HIWORD(info->dwFileVersionMS),
                 (unsigned long)LOWORD(info->dwFileVersionMS),
                 (unsigned long)HIWORD(info->dwFileVersionLS));
        ok = strcmp(text, version) == 0;
        if (!ok) printf("version resource says %s\n", text);
    }
    /* info points into block, so it must not be used after this. A missing resource leaves block
       null, ok stays 0 and the check below fails. */
    free(block);
    check(ok, "version resource carries the project version");
}

/* The threaded interface's answers to bad arguments and its defaults. */
static void check_threaded_arguments(void) {
    zuldec_settings s;
    zuldec_picture p;
    /* Starts as a non-null pointer so that the refused zuldec_open() below can be seen to clear
       it. */
    void *c = (void *)&s;
    int i, zero = 1;
    /* The pattern makes sure the defaults checked next were written by the library and were not
       there by chance. */
    memset(&s, 0x5A, sizeof s);
    api.zuldec_default_settings(&s);
    for (i = 0; i < 8; ++i) zero = zero && s.reserved[i] == 0;
    check(s.threads == 0 && s.max_frame_delay == 0 && s.cpu_mask == 0xFFFFFFFFu && zero,
          "zuldec_default_settings: every processor, delay chosen, all features, reserved zero");
    s.threads = -1;
    check(api.zuldec_open(&c, &s) == ZULDEC_INVALID_ARGUMENT && c == NULL,
          "zuldec_open refuses a negative thread count and clears the context");
    check(api.zuldec_open(NULL, &s) == ZULDEC_INVALID_ARGUMENT,
          "zuldec_open refuses a null context pointer");
    check(api.zuldec_send_frame(NULL, NULL, 0, NULL) == ZULDEC_INVALID_ARGUMENT &&
              api.zuldec_get_picture(NULL, &p) == ZULDEC_INVALID_ARGUMENT &&
              api.zuldec_drain(NULL) == ZULDEC_INVALID_ARGUMENT,
          "a null context: invalid argument");
    /* Restores valid settings after the negative thread count; only the thread count is then
       changed. */
    api.zuldec_default_settings(&s);
    s.threads = 2;
    check(api.zuldec_open(&c, &s) == ZULDEC_SUCCESS && c != NULL, "zuldec_open at 2 threads");
    /* p has not been initialised here, so a null internal shows that the call clears the picture
       even when it has none to give. */
    check(api.zuldec_get_picture(c, &p) == ZULDEC_AGAIN && p.internal == NULL,
          "a new context has no picture");
    /* Releasing an empty picture must be harmless, as must closing an already cleared context and
       a null pointer below. These calls have no check of their own; a crash would end the program
       before its summary line. */
    api.zuldec_picture_unref(&p);
    api.zuldec_close(&c);
    check(c == NULL, "zuldec_close clears the context pointer");
    api.zuldec_close(&c);
    api.zuldec_close(NULL);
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

/* Matches the 8191 characters kept of a fragment field: the shortest entries, one digit each with
   commas between, take 4096 * 2 - 1 = 8191 characters, so such a list just fits. */
enum { max_fragments = 4096 };
/* Room for the largest picture accepted, 4096x4096 in 4:2:0: 16777216 + 2 * 4194304 = 25165824
   bytes. The size limits in replay_stream() and picture_md5() keep writes within it and must
   change together with it. */
#define OUT_BYTES ((size_t)4096 * 4096 * 3 / 2)

/* One line of expected.txt: a decode() call, or zuldec_flush() after the last. */
struct call_line {
    int flush;
    unsigned long offset, size; /* the call's bytes in calls.bin */
    int whole;                  /* "-": a null fragment list */
    /* An index, not a pointer, because the fragment array may move each time add_fragment()
       enlarges it. */
    size_t first_fragment;      /* into the stream's fragments */
    uint32_t fragment_count;
    /* Both pairs are indexed by the mode of a run: 0 for the default routines, 1 for the reference
       routines. */
    int result[2];   /* with the default routines, with the reference routines */
    char md5[2][33]; /* of what the call copied; "-": nothing */
};

/* name and calls are borrowed from replay_all() and must outlive the replay; lines and fragments
   are owned and released by free_stream(). All lines share the one fragment array, each using a
   run of consecutive entries. */
struct stream {
    const char *name;
    const uint8_t *calls;
    long calls_size;
    struct call_line *lines;
    int line_count;
    fragment *fragments;
    size_t fragment_count, fragment_room;
};

/* Capacity goes 256, 512, 1024 and so on. When realloc fails the old array stays in s, so
   free_stream() can still release it. */
static int add_fragment(struct stream *s, uint32_t length, uint32_t lost) {
    if (s->fragment_count == s->fragment_room) {
        size_t room = s->fragment_room ? 2 * s->fragment_room : 256;
        fragment *more = (fragment *)realloc(s->fragments, room * sizeof(fragment));
        if (!more) return 0;
        s->fragments = more;
        s->fragment_room = room;
    }
    s->fragments[s->fragment_count].length = length;
    s->fragments[s->fragment_count].lost = lost;
    ++s->fragment_count;
    return 1;
}

/* Rejects text that does not fit the 33-byte field. parse_expected() scans up to 39 characters, so
   a digest that is slightly too long is seen here as an error and not cut to a plausible one. */
static int copy_md5(char to[33], const char *from) {
    if (strlen(from) > 32) return 0;
    strcpy(to, from);
    return 1;
}

/* Reads expected.txt (modified while parsed) into s->lines; 0 when a line does not parse. */
static int parse_expected(struct stream *s, char *text) {
    char *line, *next;
    int room = 0;
    s->lines = NULL;
    s->line_count = 0;
    s->fragments = NULL;
    s->fragment_count = s->fragment_room = 0;
    if (!add_fragment(s, 0, 0)) return 0; /* the fragment array is never null */
    /* Resetting the count keeps the allocation but lets the first real entry overwrite the
       placeholder. Lines with an empty list thereby get a non-null fragments pointer with a count
       of 0. */
    s->fragment_count = 0;
    for (line = text; line && *line; line = next) {
        char word[16], frags[8192], res[2][40], md5[2][40], mode_word[2][16];
        struct call_line *c;
        int n;
        /* The line is cut at its newline and next moved behind it before anything can skip to the
           next round; the loop step relies on next being set. */
        next = strchr(line, '\n');
        if (next) *next++ = 0;
        if (!*line) continue;
        if (s->line_count == room) {
            struct call_line *more;
            room = room ? 2 * room : 64;
            more = (struct call_line *)realloc(s->lines, (size_t)room * sizeof *more);
            if (!more) return 0;
            s->lines = more;
        }
        /* c points into s->lines and holds only until the next growth of that array, which happens
           no earlier than the next round. add_fragment() moves a different array and does not
           disturb it. */
        c = &s->lines[s->line_count++];
        memset(c, 0, sizeof *c);
        if (strncmp(line, "flush", 5) == 0) {
            c->flush = 1;
            /* A flush line has no offset, size or fragments, so it yields 7 fields where a decode
               line yields 10. The mode words are read but not compared: the first group goes to
               index 0, the second to index 1. */
            n = sscanf(line, "%15s | %15s %39s %39s | %15s %39s %39s", word, mode_word[0], res[0],
                       md5[0], mode_word[1], res[1], md5[1]);
            if (n != 7) return 0;
        } else {
            n = sscanf(line, "%15s %lu %lu %8191s | %15s %39s %39s | %15s %39s %39s", word,
                       &c->offset, &c->size, frags, mode_word[0], res[0], md5[0], mode_word[1],
                       res[1], md5[1]);
            if (n != 10 || c->offset + c->size > (unsigned long)s->calls_size) return 0;
            /* Three forms are told apart: "-" passes a null list, "none" a list with count 0,
               anything else is a comma-separated list of lengths. */
            c->whole = strcmp(frags, "-") == 0;
            c->first_fragment = s->fragment_count;
            if (!c->whole && strcmp(frags, "none") != 0) {
                char *p = frags;
                /* Example: "1400,200!,33" gives lengths 1400, 200 and 33 with only the second
                   marked lost. After 200, end stands on '!', which sets lost and is stepped over,
                   and then the comma is skipped to reach 33. */
                while (*p && c->fragment_count < max_fragments) {
                    char *end;
                    uint32_t length = (uint32_t)strtoul(p, &end, 10);
                    if (!add_fragment(s, length, *end == '!')) return 0;
                    ++c->fragment_count;
                    if (*end == '!') ++end;
                    p = *end == ',' ? end + 1 : end;
                }
            }
        }
        c->result[0] = atoi(res[0]);
        c->result[1] = atoi(res[1]);
        if (!copy_md5(c->md5[0], md5[0]) || !copy_md5(c->md5[1], md5[1])) return 0;
    }
    return s->line_count > 0;
}

static void free_stream(struct stream *s) {
    free(s->lines);
    free(s->fragments);
}

/* The host's own size formula, independent of the library's export. It expects non-negative sizes,
   because the casts would turn a negative one into a huge value; 0x0 gives 0. */
static size_t picture_bytes(int width, int height) {
    return (size_t)width * (size_t)height + 2 * (size_t)(width / 2) * (size_t)(height / 2);
}

static const char *mode_name(int mode) { return mode == 0 ? "16bit" : "ref"; }

/* Arguments and result in one struct, because call_misaligned() passes a single pointer. The
   caller zeroes it, so mismatches starts at 0. */
struct stream_run {
    const struct stream *stream;
    int mode; /* 0: default routines, 1: reference routines */
    uint8_t *out;
    int mismatches;
};

/* One stream through decode() with one routine set; returns the number of mismatching calls. */
static int replay_stream(void *arg) {
    struct stream_run *run = (struct stream_run *)arg;
    const struct stream *s = run->stream;
    /* The mask is global to the library, so it is changed only around create_decoder() and put
       back at once. The replay relies on a decoder keeping the routines chosen when it was
       created. */
    unsigned old = api.zuldec_set_cpu_mask(run->mode == 0 ? 0xFFFFFFFFu : 0u);
    void *d = api.create_decoder();
    int width = 0, height = 0, i;
    api.zuldec_set_cpu_mask(old);
    if (!d) return ++run->mismatches;
    for (i = 0; i < s->line_count; ++i) {
        const struct call_line *c = &s->lines[i];
        char got[33];
        int r, copied, new_width, new_height;
        size_t bytes;
        uint8_t head[16];
        /* The output buffer is filled with a pattern first: a call copied a picture when any
         * byte of the picture size differs from it afterwards. */
        bytes = picture_bytes(width, height);
        if (c->flush) {
            memset(run->out, 0xA5, bytes);
            r = api.zuldec_flush(d, run->out);
        } else {
            fragment_list list;
            list.count = c->fragment_count;
            list.fragments = s->fragments + c->first_fragment;
            /* A sequence header in front sets the size (its missing bytes read as 0), unless
             * the decoder refuses it. */
            memset(head, 0, sizeof head);
            memcpy(head, s->calls + c->offset, c->size < sizeof head ? c->size : sizeof head);
            new_width = width;
            new_height = height;
            /* Sizes out of range are treated like a missing header, which keeps the fill below
               within the output buffer. Negative values must be caught before picture_bytes()
               converts them to size_t. */
            if (api.get_frame_params(head, &new_width, &new_height) != 1 || new_width < 0 ||
                new_height < 0 || new_width > 4096 || new_height > 4096) {
                new_width = width;
                new_height = height;
            }
            /* The larger of the old and new sizes is filled, because it is not known before the
               call whether the decoder will accept the new header. Otherwise leftovers of an
               earlier picture could pass for a fresh copy. */
            if (picture_bytes(new_width, new_height) > bytes)
                bytes = picture_bytes(new_width, new_height);
            memset(run->out, 0xA5, bytes);
            r = api.decode(d, s->calls + c->offset, (int)c->size, run->out,
                           c->whole ? NULL : &list);
            /* Result -2 is taken as a refused call, so the old size stays in force; with any other
               result the header's size counts from here on, including for the MD5 of this call. */
            if (r != -2) {
                width = new_width;
                height = new_height;
            }
        }
        /* Computed again because the settled size may be smaller than the filled area; the digest
           must cover exactly one picture. */
        bytes = picture_bytes(width, height);
        copied = 0;
        if (bytes) {
            size_t k;
            for (k = 0; k < bytes && !copied; ++k) copied = run->out[k] != 0xA5;
        }
        if (copied)
            md5_hex(run->out, bytes, got);
        else
            strcpy(got, "-");
        /* Both the return value and the output must match. The number printed counts parsed lines,
           so empty lines in expected.txt are not included. */
        if (r != c->result[run->mode] || strcmp(got, c->md5[run->mode]) != 0) {
            printf("%s (%s) line %d: got %d %s, expected %d %s\n", s->name, mode_name(run->mode),
                   i + 1, r, got, c->result[run->mode], c->md5[run->mode]);
            ++run->mismatches;
            break; /* later lines follow from this one */
        }
    }
    api.free_decoder(d);
    return run->mismatches;
}

/* ---------------------------------------------------------------- the threaded interface */

enum { held_pictures = 4 };

/* taken counts every picture received, held_count those among them not yet compared, so the oldest
   one held is number taken - held_count. sent counts frames handed over, including those answered
   with an error. */
struct threaded_run {
    const struct stream *stream;
    int mode, threads;
    uint8_t *out;          /* room to pack a picture's rows */
    const int *want_lines; /* the lines whose call copied a picture, in order */
    int wanted, taken, sent;
    zuldec_picture held[held_pictures]; /* taken, not yet compared, oldest first */
    int held_count;
    int mismatches;
};

/* Counts every problem but prints only the first of a run, since one lost picture shifts all later
   comparisons. */
static void problem(struct threaded_run *run, const char *text) {
    if (run->mismatches++ == 0)
        printf("%s (%s, %d threads): %s\n", run->stream->name, mode_name(run->mode), run->threads,
               text);
}

/* MD5 of a picture's planes packed as decode() writes them: Y, Cb, Cr, rows back to back. */
static int picture_md5(uint8_t *packed, const zuldec_picture *p, char hex[33]) {
    size_t n = 0;
    int plane;
    if (p->width <= 0 || p->height <= 0 || p->width > 4096 || p->height > 4096) return 0;
    for (plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? p->width : p->width / 2;
        const int h = plane == 0 ? p->height : p->height / 2;
        int r;
        for (r = 0; r < h; ++r) {
            /* Rows are copied one by one because a stride may differ from the row width, and any
               bytes between rows must stay out of the digest. The ptrdiff_t cast makes the offset
               in pointer width. */
            memcpy(packed + n, p->data[plane] + (ptrdiff_t)r * p->stride[plane], (size_t)w);
            n += (size_t)w;
        }
    }
    md5_hex(packed, n, hex);
    return 1;
}

/* Compares the oldest picture held with what decode() copied, then releases it. */
static void settle_oldest(struct threaded_run *run) {
    zuldec_picture *p = &run->held[0];
    /* With 6 pictures taken and 4 held, the oldest is number 2, counted from 0. It is compared
       with the third line that copied a picture. */
    const int index = run->taken - run->held_count;
    char got[33], text[160];
    if (!picture_md5(run->out, p, got)) {
        snprintf(text, sizeof text, "picture %d is %dx%d", index, p->width, p->height);
        problem(run, text);
    } else if (index >= run->wanted) {
        snprintf(text, sizeof text, "picture %d, but decode() copied %d", index, run->wanted);
        problem(run, text);
    } else if (strcmp(got, run->stream->lines[run->want_lines[index]].md5[run->mode]) != 0) {
        snprintf(text, sizeof text, "picture %d (frame %ld): %s, decode() copied %s on line %d",
                 index, (long)p->frame_index, got,
                 run->stream->lines[run->want_lines[index]].md5[run->mode],
                 run->want_lines[index] + 1);
        problem(run, text);
    }
    /* Released only after the digest and the message are done, since both read the picture. This
       is the one release for each picture taken. */
    api.zuldec_picture_unref(p);
    if (p->internal != NULL) problem(run, "zuldec_picture_unref leaves the reference");
    memmove(run->held, run->held + 1, (size_t)(run->held_count - 1) * sizeof *p);
    --run->held_count;
}

/* Takes the next picture when one is ready; the last few taken stay referenced. */
static int take_picture(struct threaded_run *run, void *c) {
    zuldec_picture p;
    const int r = api.zuldec_get_picture(c, &p);
    if (r != ZULDEC_SUCCESS) {
        if (r != ZULDEC_AGAIN) problem(run, "zuldec_get_picture failed");
        return 0;
    }
    /* Frame numbers start at 0 and count the frames sent, so after 3 sends 0, 1 and 2 are valid. A
       picture that fails this test is still held and compared, which keeps the numbering in step. */
    if (p.frame_index < 0 || p.frame_index >= run->sent || p.coding_type < 0 || p.coding_type > 3 ||
        p.concealed_slices < 0 || p.internal == NULL)
        problem(run, "a picture with a bad frame index, coding type or concealed count");
    /* Makes room before storing, and must come before taken is raised: with 4 taken and 4 held the
       oldest is number 0, as settle_oldest() computes. Storing p hands its reference to the array;
       the local copy is not released. */
    if (run->held_count == held_pictures) settle_oldest(run);
    run->held[run->held_count++] = p;
    ++run->taken;
    return 1;
}

/* One stream through the threaded interface; returns the number of problems. */
static int replay_threaded(void *arg) {
    struct threaded_run *run = (struct threaded_run *)arg;
    const struct stream *s = run->stream;
    zuldec_settings settings;
    void *c = NULL;
    char text[160];
    int i, r, drained = 0;
    api.zuldec_default_settings(&settings);
    settings.threads = run->threads;
    settings.cpu_mask = run->mode == 0 ? 0xFFFFFFFFu : 0u;
    if (api.zuldec_open(&c, &settings) != ZULDEC_SUCCESS || !c) {
        problem(run, "zuldec_open failed");
        return run->mismatches;
    }
    r = api.zuldec_thread_count(c);
    if (r != (run->threads == 1 ? 0 : run->threads)) {
        snprintf(text, sizeof text, "zuldec_thread_count says %d", r);
        problem(run, text);
    }
    r = api.zuldec_frame_delay(c);
    if (r < 1) {
        snprintf(text, sizeof text, "zuldec_frame_delay says %d", r);
        problem(run, text);
    }
    for (i = 0; i < s->line_count; ++i) {
        const struct call_line *k = &s->lines[i];
        drained = k->flush;
        if (k->flush) {
            if (api.zuldec_drain(c) != ZULDEC_SUCCESS) problem(run, "zuldec_drain failed");
        } else {
            fragment_list list;
            list.count = k->fragment_count;
            list.fragments = s->fragments + k->first_fragment;
            while ((r = api.zuldec_send_frame(c, s->calls + k->offset, (int)k->size,
                                              k->whole ? NULL : &list)) == ZULDEC_AGAIN) {
                if (!take_picture(run, c)) break;
            }
            if (r == ZULDEC_AGAIN) {
                problem(run, "zuldec_send_frame is full, but no picture can be taken");
                break;
            }
            ++run->sent;
            if (r != ZULDEC_SUCCESS && r != -1 && r != -2) {
                snprintf(text, sizeof text, "zuldec_send_frame on line %d: %d", i + 1, r);
                problem(run, text);
            }
        }
        while (take_picture(run, c)) {
        }
    }
    if (!drained) {
        api.zuldec_drain(c);
        while (take_picture(run, c)) {
        }
    }
    api.zuldec_close(&c);
    if (c != NULL) problem(run, "zuldec_close leaves the context pointer");
    /* The pictures still referenced outlive the context, unchanged. */
    while (run->held_count > 0) settle_oldest(run);
    if (run->taken != run->wanted) {
        snprintf(text, sizeof text, "%d pictures, decode() copied %d", run->taken, run->wanted);
        problem(run, text);
    }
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

static const int thread_counts[] = {1, 2, 4};

/* One stream: decode() with both routine sets, then the threaded interface at every count. */
static void replay_one(const struct stream *s, uint8_t *out) {
    char what[MAX_PATH + 64];
    /* One entry per line is the upper bound; parse_expected() has made sure there is at least one
       line. */
    int *want_lines = (int *)malloc((size_t)s->line_count * sizeof(int));
    int mode;
    check(want_lines != NULL, "memory");
    if (!want_lines) return;
    for (mode = 0; mode < 2; ++mode) {
        struct stream_run run;
        int i, wanted = 0;
        size_t t;
        memset(&run, 0, sizeof run);
        run.stream = s;
        run.mode = mode;
        run.out = out;
        call_misaligned(replay_stream, &run);
        snprintf(what, sizeof what, "%s (%s): every call matches", s->name, mode_name(mode));
        check(run.mismatches == 0, what);
        /* Built from expected.txt and not from the replay above, so the threaded runs are judged
           fully even when decode() mismatched. It is rebuilt for each mode because the digests are
           kept per mode. */
        for (i = 0; i < s->line_count; ++i)
            if (strcmp(s->lines[i].md5[mode], "-") != 0) want_lines[wanted++] = i;
        for (t = 0; t < sizeof thread_counts / sizeof thread_counts[0]; ++t) {
            struct threaded_run threaded;
            memset(&threaded, 0, sizeof threaded);
            threaded.stream = s;
            threaded.mode = mode;
            threaded.threads = thread_counts[t];
            /* All runs share this buffer; they follow one another, and each uses it only as
               scratch space. */
            threaded.out = out;
            threaded.want_lines = want_lines;
            threaded.wanted = wanted;
            call_misaligned(replay_threaded, &threaded);
            snprintf(what, sizeof what, "%s (%s, %d threads): the pictures of decode()", s->name,
                     mode_name(mode), thread_counts[t]);
            check(threaded.mismatches == 0, what);
        }
    }
    free(want_lines);
}

static void replay_all(const char *dir) {
    char pattern[MAX_PATH], path[MAX_PATH], what[MAX_PATH + 64];
    WIN32_FIND_DATAA found;
    HANDLE h;
    uint8_t *out = (uint8_t *)malloc(OUT_BYTES);
    int streams = 0;
    snprintf(pattern, sizeof pattern, "%s\\*", dir);
    h = FindFirstFileA(pattern, &found);
    check(h != INVALID_HANDLE_VALUE && out, "reference streams found");
    if (h == INVALID_HANDLE_VALUE || !out) return;
    do {
        long calls_size = 0, expected_size = 0;
        uint8_t *calls, *expected;
        struct stream s;
        int parsed;
        /* Skips plain files, and through the leading dot also the "." and ".." entries. continue
           in a do-while jumps to the condition, so the search still advances. */
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || found.cFileName[0] == '.')
            continue;
        snprintf(path, sizeof path, "%s\\%s\\calls.bin", dir, found.cFileName);
        calls = read_file(path, &calls_size);
        snprintf(path, sizeof path, "%s\\%s\\expected.txt", dir, found.cFileName);
        expected = read_file(path, &expected_size);
        snprintf(what, sizeof what, "%s: files read", found.cFileName);
        check(calls && expected, what);
        if (!calls || !expected) continue;
        memset(&s, 0, sizeof s);
        /* Points into found, which the next FindNextFileA() overwrites, so s must not be used
           beyond this round. */
        s.name = found.cFileName;
        s.calls = calls;
        s.calls_size = calls_size;
        parsed = parse_expected(&s, (char *)expected);
        snprintf(what, sizeof what, "%s: expected.txt parsed", found.cFileName);
        check(parsed, what);
        if (parsed) {
            ++streams;
            replay_one(&s, out);
        }
        /* Runs after a failed parse as well, to release what was built until then. calls is freed
           only now because the replay reads the frames directly from it. */
        free_stream(&s);
        free(calls);
        free(expected);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    printf("%d reference streams replayed with both routine sets, through decode() and at 1, 2 "
           "and 4 threads\n",
           streams);
    /* Without this a directory with no usable stream would end with no failure at all. */
    check(streams > 0, "at least one reference stream");
    free(out);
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
        check_version_functions(argv[2]);
        check_threaded_arguments();
        replay_all(argv[1]);
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
