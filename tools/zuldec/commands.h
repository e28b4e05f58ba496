// The three commands; each returns the process exit code and prints its own messages.
#pragma once

#include "options.h"

namespace zuldec::cli {

int run_decode(const decode_options &opts);
int run_info(const info_options &opts);
int run_bench(const bench_options &opts);

} // namespace zuldec::cli
