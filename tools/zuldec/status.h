// Exit codes and the error value every step of the tool hands back (the tool uses no exceptions
// of its own; only the argument parser's are caught, in options.cpp).
#pragma once

#include <string>
#include <utility>

namespace zuldec::cli {

// Process exit codes, listed in --help.
enum exit_code : int {
    exit_ok = 0,
    exit_failure = 1, // cannot be written as asked (size change without --split), --strict overrun
    exit_usage = 2,   // unknown option, bad value, missing argument
    exit_input = 3,   // input missing, unreadable, empty, or without any frame
    exit_output = 4,  // output cannot be created or written
};

struct status {
    int code = exit_ok;
    std::string message; // what went wrong, without the program name; empty when ok

    bool ok() const { return code == exit_ok; }
};

inline status success() { return {}; }
inline status failure(int code, std::string message) { return {code, std::move(message)}; }

// "zuldec: error: MESSAGE" on standard error.
void print_error(const std::string &message);
// "zuldec: warning: MESSAGE" on standard error.
void print_warning(const std::string &message);
// "zuldec: MESSAGE" on standard error (notes that are not failures).
void print_note(const std::string &message);

// The line that ends every argument error: where to find the options.
void print_help_hint();

// strerror(errno) at the time of the call, for messages about files.
std::string errno_text();

} // namespace zuldec::cli
