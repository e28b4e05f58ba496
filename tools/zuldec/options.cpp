/*
 * Turns argv into an options value with CLI11 and decides whether a command runs. parse_options()
 * binds options to the fields of opts, rejects an unknown command, lets CLI11 parse, then applies
 * the checks that need the whole command line: check_decode() for decode, parse_cpu_mask() for
 * bench. Text with a grammar of its own, such as the frame rate and the CPU mask, is first
 * collected in local strings and converted afterwards. Rejected arguments are reported on the spot
 * and lead to exit_usage, while --help and --version end with success.
 */
#include "options.h"

#include "output.h"
#include "status.h"
#include "zuldec.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace zuldec::cli {

namespace {

constexpr const char *exit_codes_text =
    "Exit codes: 0 success, 1 the stream cannot be written as asked (a picture size change\n"
    "without --split), with --strict a damaged stream (a slice running past its frame, a\n"
    "picture with concealed slices), or no memory, 2 bad arguments, 3 input missing,\n"
    "unreadable, empty or without frames, 4 output cannot be created or written, 128 + N\n"
    "stopped by signal N (SIGINT 130, SIGPIPE 141, SIGTERM 143): the outputs are finished\n"
    "or removed as after a failed write.";

constexpr const char *decode_footer =
    "Outputs (any combination; none: decode only):\n"
    "  -o FILE.y4m   YUV4MPEG2, 4:2:0; odd sizes get their chroma planes padded by one column\n"
    "                or row (copies of the last) as Y4M requires\n"
    "  -o FILE.yuv   raw planar 4:2:0 exactly as decoded: Y, then Cb, then Cr, rows packed\n"
    "  -o FILE.md5   the --md5 lines into a file\n"
    "  -o -          Y4M on standard output\n"
    "  --format F    the format of -o whatever its name: y4m, yuv, md5 or png (-o DIR):\n"
    "                -o /dev/null --format y4m, -o - --format yuv (raw YUV on standard output)\n"
    "  --png DIR     DIR/NNNNNN.png, one RGB picture per decoded picture\n"
    "  --md5         per picture: index, size and MD5 of its planes (and concealed=N when the\n"
    "                decoder concealed N of its slices); then one line for all\n"
    "A picture size change ends a .y4m or .yuv output with an error unless --split is given,\n"
    "which writes FILE-N-WxH.y4m for the N-th run of pictures of one size.  Every picture is\n"
    "written, the last one before each size change included.\n"
    "A slice that runs past its frame (a stream cut short, a damaged length) is decoded as\n"
    "far as it goes and counted in the summary as a warning; so are the pictures in which the\n"
    "decoder concealed slices (damaged or lost data), with the decoder's count of them.\n"
    "--strict makes both errors: the output then ends before the first damaged frame (every\n"
    "picture of the frames before it written) or before the first picture with concealed\n"
    "slices, the same pictures at every --threads count.\n"
    "\n"
    "Loss simulation: with --loss each frame is cut into fragments of --fragment bytes and\n"
    "each is dropped with probability RATE (a fixed pseudo-random sequence from --seed); the\n"
    "decoder gets the bytes that remain and the fragment list and conceals what is missing.\n"
    "Fragments holding a sequence header are never dropped.\n"
    "The summary counts lost fragments and lost slices.  A slice counts as lost when a byte of\n"
    "its start code lies in a dropped fragment, or a dropped fragment begins after its start\n"
    "code, up to and including the next slice's start code (the decoder then has no usable\n"
    "data for it).  This estimates what the decoder conceals; the decoder's own count of\n"
    "concealed slices follows it.\n";

// Base 0 lets strtoull take decimal, 0x hex and, after a leading 0, octal, so "010" is 8. A
// leading sign is refused up front because strtoull would accept "-1" and wrap it to a huge value.
// value may be overwritten even when the result is false.
bool parse_unsigned(const std::string &text, unsigned long long &value) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    // strtoull reports overflow only through errno and does not clear it on success, so an old
    // error would otherwise reject a good number.
    errno = 0;
    char *end = nullptr;
    value = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

// The checks CLI11 cannot express: combinations of outputs and the formats of text values.
bool check_decode(decode_options &d, const std::string &fps, const std::string &cpu,
                  std::string &message) {
    // An empty text means the option was not given, so the defaults of decode_options (25/1 and
    // the full mask) stay in place.
    if (!fps.empty() && !parse_frame_rate(fps, d.fps_num, d.fps_den)) {
        message = "--fps: '" + fps + "' is not a frame rate (use 25, 30000/1001 or 29.97)";
        return false;
    }
    if (!cpu.empty() && !parse_cpu_mask(cpu, d.cpu.mask)) {
        message = "--cpu: '" + cpu + "' is not ref, auto or a feature mask";
        return false;
    }
    d.cpu.given = !cpu.empty();
    // Stays unknown when there is no -o at all; with -o, --format takes precedence over the file
    // name.
    output_format kind = output_format::unknown;
    if (!d.format.empty()) {
        if (!parse_format(d.format, kind)) {
            message = "--format: '" + d.format + "' is not y4m, yuv, md5 or png";
            return false;
        }
        if (d.output.empty()) {
            message = "--format names the format of -o: give -o PATH (- for standard output)";
            return false;
        }
    } else if (!d.output.empty()) {
        kind = format_of(d.output);
        if (kind == output_format::unknown) {
            message = "cannot tell the format of output '" + d.output +
                      "': name it *.y4m, *.yuv or *.md5, use - for Y4M on standard output, "
                      "or give --format y4m|yuv|md5|png";
            return false;
        }
    }
    // PNG output is folded into png_dir, so -o DIR --format png and --png DIR look the same from
    // here on. Clearing d.output also means the checks below see no -o, while kind still says png.
    if (kind == output_format::png) {
        if (d.output == "-") {
            message = "--format png writes one file per picture into a folder: -o DIR, not "
                      "standard output";
            return false;
        }
        if (!d.png_dir.empty()) {
            message = "-o DIR --format png and --png DIR are the same output; give one of them";
            return false;
        }
        d.png_dir = d.output;
        d.output.clear();
    }
    d.output_kind = static_cast<int>(kind);
    // Must follow the PNG step above. Y4M, raw YUV and MD5 files sent to "-" are all refused
    // together with --md5, as the digest lines would mix with them.
    if (d.output == "-" && d.md5) {
        message = "-o - and --md5 would both write to standard output; give one of them, or "
                  "-o FILE.md5";
        return false;
    }
    // MD5 output has no per-size files, and PNG output is refused as well because its path has
    // already left d.output.
    if (d.split && (d.output.empty() || d.output == "-" || kind == output_format::md5)) {
        message = "--split needs -o FILE.y4m or -o FILE.yuv (a file can be split, standard "
                  "output cannot)";
        return false;
    }
    return true;
}

// A CLI11 check with a readable message.
CLI::Validator non_negative() {
    // A CLI11 validator returns an empty string to accept the text and an error message to reject
    // it. The upper limit is the largest int64_t, the type of the frames and skip fields.
    return CLI::Validator(
        [](std::string &text) {
            unsigned long long v = 0;
            return parse_unsigned(text, v) && v <= 0x7FFFFFFFFFFFFFFFull
                       ? std::string()
                       : "'" + text + "' is not a whole number of 0 or more";
        },
        "");
}

CLI::Validator probability() {
    return CLI::Validator(
        [](std::string &text) {
            char *end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            // The first test catches text without any number and the second trailing characters
            // such as "0.5x". "nan" parses but fails both range comparisons, so it is rejected
            // too.
            return end != text.c_str() && *end == '\0' && v >= 0.0 && v <= 1.0
                       ? std::string()
                       : "'" + text + "' is not a probability from 0 to 1";
        },
        "");
}

CLI::Validator positive_32() {
    return CLI::Validator(
        [](std::string &text) {
            unsigned long long v = 0;
            // The limit is the largest int because --repeat is stored in one; --fragment shares
            // the check although its field is unsigned. Zero is refused for both.
            return parse_unsigned(text, v) && v >= 1 && v <= 0x7FFFFFFFull
                       ? std::string()
                       : "'" + text + "' is not a whole number from 1 to 2147483647";
        },
        "");
}

} // namespace

// "ref" is the empty mask, and "all" is accepted as another word for "auto". mask is written only
// on success.
bool parse_cpu_mask(const std::string &text, unsigned &mask) {
    if (text == "ref") {
        mask = 0;
        return true;
    }
    if (text == "auto" || text == "all") {
        mask = ZULDEC_CPU_ALL;
        return true;
    }
    unsigned long long v = 0;
    // The limit keeps the cast below from dropping high bits: 0x100000000 would otherwise silently
    // become 0, which means ref.
    if (!parse_unsigned(text, v) || v > 0xFFFFFFFFull) return false;
    mask = static_cast<unsigned>(v);
    return true;
}

// Brings all three notations to a fraction n/d, then checks and reduces it in one place. "29.97"
// gives 2997/100, and "23.976" gives 23976/1000, reduced by 8 to 2997/125. num and den are written
// only on success, so a failed call leaves the caller's values alone.
bool parse_frame_rate(const std::string &text, int &num, int &den) {
    long long n = 0;
    long long d = 1;
    const size_t slash = text.find('/');
    const size_t dot = text.find('.');
    unsigned long long a = 0;
    unsigned long long b = 0;
    if (slash != std::string::npos) {
        // Both sides must be complete numbers: "30/" fails on the empty part, and a second slash
        // stays in the right-hand part and fails there.
        if (!parse_unsigned(text.substr(0, slash), a) || !parse_unsigned(text.substr(slash + 1), b))
            return false;
        n = static_cast<long long>(a);
        d = static_cast<long long>(b);
    } else if (dot != std::string::npos) {
        const std::string whole = text.substr(0, dot);
        const std::string frac = text.substr(dot + 1);
        // Six digits at most keep d within 1000000; with the whole part capped at 1000000 below, n
        // stays near 10^12 and cannot overflow.
        if (frac.empty() || frac.size() > 6) return false;
        for (char c : frac)
            if (c < '0' || c > '9') return false;
        // The whole part may be missing: ".5" leaves a at 0 and becomes 5/10, then 1/2.
        if (!whole.empty() && !parse_unsigned(whole, a)) return false;
        if (a > 1000000) return false;
        d = 1;
        for (size_t i = 0; i < frac.size(); ++i) d *= 10;
        n = static_cast<long long>(a) * d + std::atoll(frac.c_str());
    } else {
        if (!parse_unsigned(text, a)) return false;
        n = static_cast<long long>(a);
    }
    // Zero on either side is refused before the division by the gcd. The numerator may exceed an
    // int here because reducing can bring it back: "2500.000000" is 2500000000/1000000 at this
    // point and 2500/1 afterwards.
    if (n <= 0 || d <= 0 || n > 0x7FFFFFFFLL * 1000 || d > 0x7FFFFFFFLL) return false;
    const long long g = std::gcd(n, d);
    n /= g;
    d /= g;
    // The reduced values must fit the int results, or the casts below would change them.
    if (n > 0x7FFFFFFF || d > 0x7FFFFFFF) return false;
    num = static_cast<int>(n);
    den = static_cast<int>(d);
    return true;
}

bool parse_options(int argc, char **argv, options &opts, int &exit_code) {
    CLI::App app{"zuldec: decode, inspect and benchmark ZulDec video streams", "zuldec"};
    app.set_version_flag("--version", std::string("zuldec ") + ZULDEC_TOOL_VERSION +
                                          " (library version " + zuldec_version_string() + ")");
    // Exactly one command is required; without one, app.parse() throws and the catch block below
    // reports it.
    app.require_subcommand(1);
    app.footer(exit_codes_text);

    const char *input_help = "coded stream as stored, or - for standard input";

    // add_option() keeps references to these fields and to the local strings, which CLI11 fills
    // during app.parse(). They must therefore outlive that call, and an option that is not given
    // keeps its default from options.h.
    decode_options &d = opts.decode;
    std::string fps;
    std::string decode_cpu;
    CLI::App *dec = app.add_subcommand("decode", "decode a stream into pictures");
    dec->add_option("IN", d.input, input_help)->required();
    dec->add_option("-o,--output", d.output,
                    "FILE.y4m, FILE.yuv, FILE.md5, or - for Y4M on "
                    "standard output");
    dec->add_option("--format", d.format,
                    "format of -o whatever its name: y4m, yuv, md5 or png (-o DIR)")
        ->type_name("F");
    dec->add_option("--png", d.png_dir, "write one RGB PNG per picture into DIR")->type_name("DIR");
    dec->add_flag("--md5", d.md5, "print index, size and MD5 of every picture, then of all");
    dec->add_flag("--split", d.split, "one output file per picture size");
    dec->add_option("--fps", fps, "frame rate written into Y4M headers (default 25)")
        ->type_name("RATE");
    // The check refuses negative numbers, so the default of -1, which stands for all pictures, can
    // only mean that the option was left out.
    dec->add_option("--frames", d.frames, "write at most N pictures")
        ->type_name("N")
        ->check(non_negative());
    dec->add_option("--skip", d.skip, "leave out the first N pictures")
        ->type_name("N")
        ->check(non_negative());
    dec->add_option("--cpu", decode_cpu,
                    "primitives: ref, auto (default) or a ZULDEC_CPU_* bit mask")
        ->type_name("SET");
    dec->add_option("--loss", d.loss, "drop each fragment with this probability (0..1)")
        ->type_name("RATE")
        ->check(probability());
    dec->add_option("--fragment", d.fragment, "fragment size in bytes for --loss (default 1200)")
        ->type_name("SIZE")
        ->check(positive_32());
    dec->add_option("--seed", d.seed, "seed of the loss pattern (default 1)")->type_name("S");
    dec->add_option("--threads", d.threads,
                    "decoding threads (default 0: one per processor; 1: no thread, decode() "
                    "on this one)")
        ->type_name("N")
        ->check(CLI::Range(0, 1024));
    dec->add_option("--frame-delay", d.frame_delay,
                    "frames in flight with threads (default 0: chosen from --threads; 1: one "
                    "frame at a time, its rows on several threads, the least latency)")
        ->type_name("N")
        ->check(CLI::Range(0, 256));
    dec->add_flag("-q,--quiet", d.quiet, "no progress line and no summary");
    dec->add_flag("--strict", d.strict,
                  "a damaged stream is an error, exit 1: a slice running past its frame (or a "
                  "stream ending inside a frame), a picture with concealed slices");
    dec->footer(std::string(decode_footer) + "\n" + exit_codes_text);

    info_options &in = opts.info;
    CLI::App *info = app.add_subcommand("info", "list the frames, headers and slices of a stream");
    info->add_option("IN", in.input, input_help)->required();
    info->add_flag("--json", in.json, "print JSON instead of text");
    info->footer(exit_codes_text);

    bench_options &b = opts.bench;
    std::string bench_cpu;
    CLI::App *bench =
        app.add_subcommand("bench", "time decoding in memory with each primitive set");
    bench->add_option("IN", b.input, input_help)->required();
    bench->add_option("--cpu", bench_cpu, "time only this set (ref, auto or a mask)")
        ->type_name("SET");
    bench->add_option("--repeat", b.repeat, "decode the stream N times per set (default 3)")
        ->type_name("N")
        ->check(positive_32());
    // Kept as text here, unlike the --threads of decode, because it holds a list of counts; no
    // check is attached to it.
    bench
        ->add_option("--threads", b.threads,
                     "time the threaded interface at these thread counts (e.g. 1,2,4,8) "
                     "beside decode() with a copy and as many independent single-thread "
                     "decoders at once (the machine's ceiling), instead of the primitive sets")
        ->type_name("LIST");
    bench
        ->add_option("--frame-delay", b.frame_delay,
                     "frames in flight with --threads (default 0: chosen from the count)")
        ->type_name("N")
        ->check(CLI::Range(0, 256));
    bench->footer(exit_codes_text);

    // Catches a mistyped command before CLI11 does, so the message can name the valid ones.
    // Arguments starting with '-' pass through, which keeps --help and --version working. A new
    // command must be added to this list as well as through add_subcommand(), or it is refused
    // here.
    if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "decode" &&
        std::string(argv[1]) != "info" && std::string(argv[1]) != "bench") {
        print_error(std::string("unknown command '") + argv[1] + "': use decode, info or bench");
        print_help_hint();
        exit_code = exit_usage;
        return false;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // CLI11 signals --help and --version by throwing too, with a success code; app.exit()
        // prints their text and returns the code for the process.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            exit_code = app.exit(e); // --help, --version
            return false;
        }
        // Called without arguments, the tool shows the whole help, on stderr and with the usage
        // exit code since nothing was asked for.
        if (argc <= 1) {
            std::fputs(app.help().c_str(), stderr);
        } else {
            print_error(e.what());
            print_help_hint();
        }
        // CLI11 has its own number for each kind of error; they are all mapped to the one
        // documented code for bad arguments.
        exit_code = exit_usage;
        return false;
    }

    std::string message;
    // These checks can run only now, when every option has its final value, because they compare
    // options with each other regardless of their order on the command line.
    if (dec->parsed()) {
        opts.cmd = command::decode;
        if (!check_decode(d, fps, decode_cpu, message)) {
            print_error(message);
            print_help_hint();
            exit_code = exit_usage;
            return false;
        }
    } else if (info->parsed()) {
        opts.cmd = command::info;
    } else if (bench->parsed()) {
        opts.cmd = command::bench;
        // Without --cpu, given stays false, which keeps "not asked for" distinct from an explicit
        // "auto" that yields the same mask.
        if (!bench_cpu.empty()) {
            if (!parse_cpu_mask(bench_cpu, b.cpu.mask)) {
                print_error("--cpu: '" + bench_cpu + "' is not ref, auto or a feature mask");
                print_help_hint();
                exit_code = exit_usage;
                return false;
            }
            b.cpu.given = true;
        }
    }
    exit_code = exit_ok;
    return true;
}

} // namespace zuldec::cli
