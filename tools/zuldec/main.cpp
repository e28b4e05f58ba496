// zuldec: command-line front end of the decoder library.
#include "commands.h"
#include "options.h"
#include "status.h"

#include <exception>
#include <new>
#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv) {
    using namespace zuldec::cli;
#ifdef _WIN32
    // Streams and pictures go through standard input and output byte for byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // No exception ends the tool unreported (decode deals with its outputs itself first).
    try {
        options opts;
        int code = exit_ok;
        if (!parse_options(argc, argv, opts, code)) return code;
        switch (opts.cmd) {
        case command::decode:
            return run_decode(opts.decode);
        case command::info:
            return run_info(opts.info);
        case command::bench:
            return run_bench(opts.bench);
        case command::none:
            break;
        }
        return exit_usage;
    } catch (const std::bad_alloc &) {
        print_error("out of memory");
    } catch (const std::exception &e) {
        print_error(e.what());
    }
    return exit_failure;
}
