// zuldec_strerror(): a text for every result code of zuldec.h and zuldec_threads.h.  The two
// schemes share -1 and -2 and otherwise use different numbers, so one table serves both.
#include "zuldec.h"
#include "zuldec_threads.h"

extern "C" {

ZULDEC_API const char *ZULDEC_CALL zuldec_strerror(int code) {
    switch (code) {
    case ZULDEC_OK:
        return "a picture is due for output";
    case ZULDEC_SUCCESS:
        return "success";
    case ZULDEC_NOT_CONFIGURED:
        return "frame refused: no sequence header accepted yet, a bad argument, or a frame "
               "above 256 MiB";
    case ZULDEC_NO_MEMORY:
        return "picture size refused (above 4096) or out of memory";
    case ZULDEC_NO_PICTURE:
        return "no picture ready yet";
    case ZULDEC_TOO_SMALL:
        return "output buffer too small for the picture";
    case ZULDEC_AGAIN:
        return "not now: take a picture first, or send more frames";
    case ZULDEC_INVALID_ARGUMENT:
        return "invalid argument";
    default:
        return "unknown result code";
    }
}

} // extern "C"
