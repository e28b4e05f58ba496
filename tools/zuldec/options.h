// Command-line arguments of the three commands, parsed into plain values.
#pragma once

#include <cstdint>
#include <string>

namespace zuldec::cli {

// --cpu: which primitive set decoders may use (zuldec_set_cpu_mask).
struct cpu_choice {
    bool given = false;
    unsigned mask = 0xFFFFFFFFu; // ZULDEC_CPU_ALL
};

struct decode_options {
    std::string input;   // path or "-" for standard input
    std::string output;  // "" none, "-" standard output, else a path
    std::string format;  // --format as given: "" the format -o's name tells
    int output_kind = 0; // output_format of -o (y4m, yuv or md5), decided by parse_options
    std::string png_dir; // "" none (--png DIR, or -o DIR --format png)
    bool md5 = false;    // MD5 lines on standard output
    bool split = false;  // one file per picture size
    int fps_num = 25;
    int fps_den = 1;
    int64_t frames = -1; // pictures to write, -1 all
    int64_t skip = 0;    // pictures to leave out at the start
    cpu_choice cpu;
    double loss = 0.0;        // probability of dropping a fragment
    uint32_t fragment = 1200; // fragment size in bytes
    uint64_t seed = 1;
    bool quiet = false;
    bool strict = false; // slices running past their frame are an error
    int threads = 0;     // 0: one per processor; 1: decode() on this thread
    int frame_delay = 0; // frames in flight with threads; 0 the library's choice
};

struct info_options {
    std::string input;
    bool json = false;
};

struct bench_options {
    std::string input;
    cpu_choice cpu;
    int repeat = 3;
    std::string threads; // "" the primitive sets with decode(); else a list of thread counts
    int frame_delay = 0; // frames in flight with threads; 0 the library's choice
};

enum class command { none, decode, info, bench };

struct options {
    command cmd = command::none;
    decode_options decode;
    info_options info;
    bench_options bench;
};

// Parses argv.  Returns true when a command should run; otherwise exit_code holds what the
// process returns (0 after --help or --version, exit_usage after a bad argument, with the
// message already printed).
bool parse_options(int argc, char **argv, options &opts, int &exit_code);

// "ref", "auto" or a number (decimal or 0x hex) into a mask; false when it is none of these.
bool parse_cpu_mask(const std::string &text, unsigned &mask);
// "25", "30000/1001" or "29.97" into a reduced fraction; false when unusable.
bool parse_frame_rate(const std::string &text, int &num, int &den);

} // namespace zuldec::cli
