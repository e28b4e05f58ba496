// The library's version at run time: zuldec_version() and zuldec_version_string().
// The build passes the project version; it must be the header's, or this file does not
// compile.
#include "zuldec.h"

#if !defined(ZULDEC_PROJECT_VERSION_MAJOR) || !defined(ZULDEC_PROJECT_VERSION_MINOR) ||            \
    !defined(ZULDEC_PROJECT_VERSION_PATCH) || !defined(ZULDEC_PROJECT_VERSION)
#error "the build passes the project version (ZULDEC_PROJECT_VERSION_*)"
#endif

static_assert(ZULDEC_PROJECT_VERSION_MAJOR == ZULDEC_VERSION_MAJOR &&
                  ZULDEC_PROJECT_VERSION_MINOR == ZULDEC_VERSION_MINOR &&
                  ZULDEC_PROJECT_VERSION_PATCH == ZULDEC_VERSION_PATCH,
              "zuldec.h's ZULDEC_VERSION_* differ from the version in project()");

namespace {

constexpr bool same_text(const char *a, const char *b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

static_assert(same_text(ZULDEC_PROJECT_VERSION, ZULDEC_VERSION_STRING),
              "zuldec.h's ZULDEC_VERSION_STRING differs from the version in project()");

} // namespace

extern "C" {

ZULDEC_API unsigned ZULDEC_CALL zuldec_version(void) { return ZULDEC_VERSION_NUMBER; }

ZULDEC_API const char *ZULDEC_CALL zuldec_version_string(void) { return ZULDEC_VERSION_STRING; }

} // extern "C"
