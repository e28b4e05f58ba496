/*
 * Sends the tool's messages to standard error, which keeps them out of picture data going to
 * standard output.
 */
#include "status.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zuldec::cli {

void print_error(const std::string &message) {
    std::fprintf(stderr, "zuldec: error: %s\n", message.c_str());
}

void print_warning(const std::string &message) {
    std::fprintf(stderr, "zuldec: warning: %s\n", message.c_str());
}

void print_note(const std::string &message) {
    std::fprintf(stderr, "zuldec: %s\n", message.c_str());
}

void print_help_hint() {
    std::fputs("Run 'zuldec --help' or 'zuldec COMMAND --help' for the options.\n", stderr);
}

// Call this before anything else that can change errno.
std::string errno_text() { return std::strerror(errno); }

} // namespace zuldec::cli
