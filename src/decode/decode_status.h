// Results inside the decoder, and the one place where they become the codes
// of the exported interfaces: decode() and its extensions (zuldec.h), and the
// threaded interface (zuldec_threads.h).
#pragma once

#include "zuldec.h"
#include "zuldec_threads.h"

namespace zuldec {

enum class [[nodiscard]] decode_status{
    ok,
    bad_arguments,      // a bad size or pointer, or a frame refused for its size
    too_small,          // the picture does not fit the caller's buffer
    not_configured,     // no sequence header seen yet
    no_memory,          // a refused size, or memory could not be had
    no_picture_header,  // the frame does not open with a slice start code
    no_key_picture,     // a key-predicted picture while no key picture is held
    no_slices,          // the slice height leaves the picture without slices
    bad_slice_header,   // a slice start code whose header cannot be read
    missing_references, // a slice whose reference pictures are not held
};

// Whether the picture step ran (to its end or to where the frame stops it):
// such a frame is taken, and its own trouble is not reported as such.
constexpr bool picture_step_ran(decode_status s) {
    switch (s) {
    case decode_status::ok:
    case decode_status::no_picture_header:
    case decode_status::no_key_picture:
    case decode_status::no_slices:
    case decode_status::bad_slice_header:
    case decode_status::missing_references:
        return true;
    case decode_status::bad_arguments:
    case decode_status::too_small:
    case decode_status::not_configured:
    case decode_status::no_memory:
        break;
    }
    return false;
}

// decode()'s and zuldec_flush()'s result: failures of the call itself keep
// their own codes; after the picture step the caller learns only whether a
// picture is due (and then nothing may have been copied, see zuldec.h).
constexpr int public_result(decode_status s, bool picture_due) {
    switch (s) {
    case decode_status::bad_arguments:
    case decode_status::not_configured:
        return ZULDEC_NOT_CONFIGURED;
    case decode_status::no_memory:
        return ZULDEC_NO_MEMORY;
    case decode_status::too_small:
        return ZULDEC_TOO_SMALL;
    default:
        break;
    }
    return picture_due ? ZULDEC_OK : ZULDEC_NO_PICTURE;
}

// zuldec_send_frame()'s result for the same frame: taken, or refused for the
// same reason decode() refuses it (bad arguments and frames above the size
// limit are invalid arguments there).
constexpr int send_result(decode_status s) {
    switch (s) {
    case decode_status::bad_arguments:
        return ZULDEC_INVALID_ARGUMENT;
    case decode_status::not_configured:
        return ZULDEC_NOT_CONFIGURED;
    case decode_status::no_memory:
    case decode_status::too_small: // never asked: pictures are not copied
        return ZULDEC_NO_MEMORY;
    default:
        break;
    }
    return ZULDEC_SUCCESS;
}

} // namespace zuldec
