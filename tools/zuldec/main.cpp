// zuldec: command-line front end of the decoder library.
#include "commands.h"
#include "options.h"
#include "status.h"

// A false return from parse_options also covers --help and --version, where code is a success;
// opts.cmd is meaningful only after a true return.
int main(int argc, char **argv) {
    using namespace zuldec::cli;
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
}
