// zulenc: encodes YUV4MPEG2 4:2:0 input (or a built-in synthetic sequence)
// into a ZulDec stream.
//
//   zulenc in.y4m -o out.zul [--qp 28 | --bitrate 800] [--bframes 2 --kpint 12]
//   zulenc --synthetic pan 640x360 --frames 60 -o pan.zul -v
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "encode/encoder.h"
#include "encode/synthetic.h"
#include "encode/y4m.h"

namespace {

using namespace zuldec;

// Lets file_ptr hold standard input or output next to files it owns: those two are left open. The
// result of fclose is dropped here, so write errors have to be looked for before the pointer goes.
struct file_closer {
    void operator()(std::FILE *f) const {
        if (f && f != stdin && f != stdout) std::fclose(f);
    }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// "-" stands for standard input or output, depending on write. A file that cannot be opened gives
// a null pointer, which the caller must test.
file_ptr open_file(const std::string &name, bool write) {
    if (name == "-") {
#ifdef _WIN32
        // pictures and streams go through standard input and output byte for byte
        _setmode(_fileno(write ? stdout : stdin), _O_BINARY);
#endif
        return file_ptr(write ? stdout : stdin);
    }
    return file_ptr(std::fopen(name.c_str(), write ? "wb" : "rb"));
}

// %n stores how many characters were read and does not add to the count sscanf returns. Comparing
// it with the length rejects trailing text: "640x360" reads 7 of 7, "640x360p" 7 of 8. w and h may
// have been changed even when the result is false.
bool parse_size(const std::string &s, int &w, int &h) {
    int consumed = 0;
    return std::sscanf(s.c_str(), "%dx%d%n", &w, &h, &consumed) == 2 && consumed == int(s.size()) &&
           w > 0 && h > 0;
}

bool parse_rate(const std::string &s, int &num, int &den) {
    int consumed = 0;
    // Two numbers that use up the text settle the matter here, so "25:0" is refused at once.
    // Anything else is tried as a plain number below, where "25:x" fails because only two of its
    // four characters are read.
    if (std::sscanf(s.c_str(), "%d:%d%n", &num, &den, &consumed) == 2 && consumed == int(s.size()))
        return num > 0 && den > 0;
    // A plain number means N:1. Without this, den would keep the caller's value, for example the
    // 1001 of an input at 30000:1001.
    den = 1;
    return std::sscanf(s.c_str(), "%d%n", &num, &consumed) == 1 && consumed == int(s.size()) &&
           num > 0;
}

// Sums over the coded pictures, per plane and per picture type.
struct totals {
    uint64_t bits = 0;
    // Squared errors and sample counts are summed for the PSNR of the whole sequence; the
    // per-picture PSNR values are summed apart for their mean, as neither figure can be derived
    // from the other.
    uint64_t sse[3] = {}, samples[3] = {};
    double psnr_sum[3] = {};
    int pictures = 0;
    int per_type[4] = {};
    uint64_t bits_per_type[4] = {};
    int mbs[int(mb_class::count)] = {};
    int fallbacks = 0;
};

void add(totals &t, const picture_report &r) {
    t.bits += r.bits;
    for (int p = 0; p < 3; ++p) {
        t.sse[p] += r.sse[p];
        t.samples[p] += r.samples[p];
        t.psnr_sum[p] += r.psnr[p];
    }
    t.pictures++;
    // The mask keeps the index within the four slots; print_summary() turns the slot number back
    // into a coding_type.
    t.per_type[int(r.type) & 3]++;
    t.bits_per_type[int(r.type) & 3] += r.bits;
    for (int i = 0; i < int(mb_class::count); ++i) t.mbs[i] += r.mb_count[i];
    t.fallbacks += r.fallbacks;
}

void print_picture(const picture_report &r) {
    std::fprintf(stderr,
                 "picture %4d (coded %4d) %s qp %2d  %8llu bits  PSNR Y %6.2f Cb %6.2f Cr %6.2f  "
                 "mb I%d S%d P%d/%d/%d F%d B%d D%d DS%d\n",
                 r.display, r.coded, picture_type_name(r.type), r.qp,
                 static_cast<unsigned long long>(r.bits), r.psnr[0], r.psnr[1], r.psnr[2],
                 r.mb_count[int(mb_class::intra)], r.mb_count[int(mb_class::skip)],
                 r.mb_count[int(mb_class::inter16x16)], r.mb_count[int(mb_class::inter16x8)],
                 r.mb_count[int(mb_class::inter8x16)], r.mb_count[int(mb_class::forward)],
                 r.mb_count[int(mb_class::backward)], r.mb_count[int(mb_class::direct)],
                 r.mb_count[int(mb_class::direct_skip)]);
}

// Writes to standard error, since standard output may be carrying the stream. seconds is the time
// of the whole loop, encoding the part of it spent inside the encoder.
void print_summary(const totals &t, double fps, double seconds, double encoding) {
    // Everything below divides by the number of pictures.
    if (t.pictures == 0) return;
    // Mean bits per picture times the picture rate: 2,400,000 bits over 60 pictures at 25
    // pictures/s are 40,000 * 25 / 1000 = 1000 kbit/s.
    const double kbps = double(t.bits) / t.pictures * fps / 1000.0;
    std::fprintf(stderr, "%d pictures, %llu bytes, %.1f kbit/s at %.3f pictures/s\n", t.pictures,
                 static_cast<unsigned long long>((t.bits + 7) / 8), kbps, fps);
    for (int ty = 0; ty < 4; ++ty) {
        if (t.per_type[ty] == 0) continue;
        std::fprintf(stderr, "  %s: %d pictures, %.0f bits each\n",
                     picture_type_name(coding_type(ty)), t.per_type[ty],
                     double(t.bits_per_type[ty]) / t.per_type[ty]);
    }
    std::fprintf(stderr, "PSNR (mean of pictures)  Y %.2f  Cb %.2f  Cr %.2f\n",
                 t.psnr_sum[0] / t.pictures, t.psnr_sum[1] / t.pictures,
                 t.psnr_sum[2] / t.pictures);
    // Pools the errors of all pictures before converting to decibels, so one nearly perfect
    // picture cannot lift the result the way it lifts the mean above.
    std::fprintf(stderr, "PSNR (whole sequence)    Y %.2f  Cb %.2f  Cr %.2f\n",
                 psnr_from_sse(t.sse[0], t.samples[0]), psnr_from_sse(t.sse[1], t.samples[1]),
                 psnr_from_sse(t.sse[2], t.samples[2]));
    std::fprintf(stderr,
                 "encoded in %.2f s, %.2f pictures/s (encoder alone %.2f s, %.2f pictures/s)\n",
                 seconds, seconds > 0 ? t.pictures / seconds : 0.0, encoding,
                 encoding > 0 ? t.pictures / encoding : 0.0);
    if (t.fallbacks)
        std::fprintf(stderr, "%d macroblocks simplified to keep start codes out of the data\n",
                     t.fallbacks);
}

} // namespace

// Checks the options, opens the source, creates the encoder, opens the outputs, then feeds
// pictures one at a time and writes whatever coded frames come back. Returns 2 for arguments or
// settings that are refused, 1 when a file or the encoding fails, and 0 at the end; errors found
// by CLI11_PARSE leave with the code the library chooses.
int main(int argc, char **argv) {
    CLI::App app{"zulenc: encodes 4:2:0 YUV4MPEG2 input into a ZulDec stream"};
    std::string input, output, recon_name, fps_text, gop_pattern;
    std::vector<std::string> synthetic;
    int frames = 0, qp = 28, bframes = 0, keyint = 0, kpint = 0, slice_height = 0, range = 32;
    // Supplies the default quantiser offsets, so that they are defined in encoder_config alone.
    encoder_config defaults;
    int intra_offset = defaults.intra_qp_offset, key_offset = defaults.key_qp_offset,
        bidir_offset = defaults.bidir_qp_offset;
    double bitrate_kbps = 0, lambda_scale = 1.0;
    bool verbose = false, aq = false, no_partitions = false;
    unsigned cpu_mask = ~0u;
    app.set_version_flag("--version", std::string("zulenc ") + ZULENC_VERSION);
    app.add_option("input", input, "YUV4MPEG2 file, - for standard input");
    app.add_option("-o,--output", output, "stream file to write, - for standard output")
        ->required();
    // expected(2) means the vector is either empty or holds kind and size, which the indexing
    // further down relies on.
    app.add_option("--synthetic", synthetic, "encode a built-in sequence: scene|pan|fractal WxH")
        ->expected(2);
    app.add_option("--frames", frames, "pictures to encode (synthetic: default 30)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--fps", fps_text, "picture rate N or N:D (default: the input's, or 25)");
    // The option is kept so that --bitrate can exclude it: a fixed quantiser and a target rate
    // together are a parse error.
    auto *qp_opt = app.add_option("--qp", qp, "quantiser of predicted pictures, 0..63")
                       ->check(CLI::Range(0, 63));
    app.add_option("--bitrate", bitrate_kbps, "target bit rate in kbit/s (rate control)")
        ->check(CLI::PositiveNumber)
        ->excludes(qp_opt);
    app.add_option("--intra-offset", intra_offset, "quantiser of intra pictures against --qp")
        ->check(CLI::Range(-63, 63));
    app.add_option("--key-offset", key_offset, "quantiser of key-predicted pictures against --qp")
        ->check(CLI::Range(-63, 63));
    app.add_option("--bidir-offset", bidir_offset,
                   "quantiser of bidirectional pictures against --qp")
        ->check(CLI::Range(-63, 63));
    app.add_option("--gop", gop_pattern, "display-order type pattern of I, P, B, K, repeated");
    app.add_option("--bframes", bframes, "bidirectional pictures between references")
        ->check(CLI::Range(0, 16));
    app.add_option("--keyint", keyint, "an intra picture every N pictures (0: first only)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--kpint", kpint, "a key-predicted picture every N pictures (0: none)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--slice-height", slice_height, "macroblock rows per slice (0: one slice)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--aq", aq, "adaptive quantiser: -2 / +2 for flat / busy macroblocks");
    app.add_option("--range", range, "motion search range in samples")->check(CLI::Range(4, 256));
    app.add_flag("--no-partitions", no_partitions, "no 16x8 / 8x16 macroblocks");
    app.add_option("--lambda", lambda_scale, "scale of the rate-distortion multiplier")
        ->check(CLI::PositiveNumber);
    app.add_option("--cpu-mask", cpu_mask,
                   "primitives of the reconstruction (0: reference routines)");
    app.add_option("--recon", recon_name, "write the reconstruction as YUV4MPEG2");
    app.add_flag("-v,--verbose", verbose, "report every picture");
    CLI11_PARSE(app, argc, argv);

    const bool synth = !synthetic.empty();
    // The two sides are equal when both sources are given (true, true) or neither is (false,
    // false); exactly one is wanted.
    if (synth == !input.empty()) {
        std::fprintf(stderr, "zulenc: give either an input file or --synthetic KIND WxH\n");
        return 2;
    }

    y4m_reader reader;
    file_ptr in;
    synthetic_kind kind{};
    y4m_info info;
    if (synth) {
        if (!parse_synthetic_kind(synthetic[0], kind) ||
            !parse_size(synthetic[1], info.width, info.height)) {
            std::fprintf(stderr, "zulenc: --synthetic wants scene|pan|fractal and WxH\n");
            return 2;
        }
        // A synthetic sequence has no end of its own, and a count of 0 would let the encoding loop
        // run for ever. For file input 0 stays and means up to the end of the input.
        if (frames == 0) frames = 30;
    } else {
        in = open_file(input, false);
        // The test of in comes first, so y4m_open() never gets a null file, and the message below
        // can tell the two failures apart.
        if (!in || !y4m_open(reader, in.get())) {
            std::fprintf(stderr, "zulenc: %s: %s\n", input.c_str(),
                         in ? reader.error.c_str() : "cannot open");
            return 1;
        }
        info = reader.info;
    }
    // Overwrites the rate in info, which then reaches the encoder, the header of the
    // reconstruction and the summary alike.
    if (!fps_text.empty() && !parse_rate(fps_text, info.fps_num, info.fps_den)) {
        std::fprintf(stderr, "zulenc: bad --fps %s\n", fps_text.c_str());
        return 2;
    }

    encoder_config cfg;
    cfg.width = info.width;
    cfg.height = info.height;
    cfg.fps_num = info.fps_num;
    cfg.fps_den = info.fps_den;
    cfg.qp = qp;
    cfg.intra_qp_offset = intra_offset;
    cfg.key_qp_offset = key_offset;
    cfg.bidir_qp_offset = bidir_offset;
    // From kbit/s to bit/s: 800 becomes 800000. Without --bitrate the value is 0.
    cfg.bitrate = bitrate_kbps * 1000.0;
    cfg.gop.pattern = gop_pattern;
    cfg.gop.bframes = bframes;
    cfg.gop.keyint = keyint;
    cfg.gop.kpint = kpint;
    cfg.slice_height = slice_height;
    cfg.adaptive_qp = aq;
    cfg.search_range = range;
    cfg.partitions = !no_partitions;
    cfg.cpu_mask = cpu_mask;
    cfg.lambda_scale = lambda_scale;
    // Reconstructions are requested only when there is a file to put them in.
    cfg.keep_reconstruction = !recon_name.empty();
    std::string error;
    // free_encoder is the deleter, so every return below releases the encoder.
    std::unique_ptr<encoder, void (*)(encoder *)> enc(create_encoder(cfg, &error), free_encoder);
    if (!enc) {
        std::fprintf(stderr, "zulenc: %s\n", error.c_str());
        return 2;
    }
    if (!encoder_notes(*enc).empty())
        std::fprintf(stderr, "zulenc: %s", encoder_notes(*enc).c_str());

    // Opened only after the encoder has accepted the settings: opening for writing empties an
    // existing file, which a mistyped option should not cost the user.
    file_ptr out = open_file(output, true);
    if (!out) {
        std::fprintf(stderr, "zulenc: cannot write %s\n", output.c_str());
        return 1;
    }
    file_ptr recon;
    if (!recon_name.empty()) {
        recon = open_file(recon_name, true);
        y4m_info ri = info;
        // The reconstruction has the encoder's coded size, which need not be the input's; the
        // picture rate is still taken from info.
        ri.width = encoder_coded_width(*enc);
        ri.height = encoder_coded_height(*enc);
        if (!recon || !y4m_write_header(recon.get(), ri)) {
            std::fprintf(stderr, "zulenc: cannot write %s\n", recon_name.c_str());
            return 1;
        }
    }

    totals sum;
    std::map<int, yuv_image> pending_recon; // reconstructions waiting for display order
    int next_shown = 0;
    bool write_ok = true;
    // Takes frames in the order the encoder returns them. The stream gets them in that order,
    // while reconstructions wait in pending_recon until their display number is due.
    auto emit = [&](std::vector<coded_frame> &frames_out) {
        for (coded_frame &f : frames_out) {
            // The write stands to the right of &=, so it is carried out even after an earlier
            // failure, and write_ok never turns true again. The failure is reported once, after
            // the loop.
            write_ok &= std::fwrite(f.bytes.data(), 1, f.bytes.size(), out.get()) == f.bytes.size();
            add(sum, f.report);
            if (verbose) print_picture(f.report);
            if (recon) {
                pending_recon[f.report.display] = std::move(f.recon);
                // Writes the run of pictures that is now complete. If display numbers arrive as 0,
                // 3, 1, 2, then 0 goes out at once, 3 waits, 1 goes out, and the arrival of 2
                // releases 2 and 3. This needs numbers that start at 0 and have no gaps: a missing
                // one would hold back all that follow.
                for (auto it = pending_recon.find(next_shown); it != pending_recon.end();
                     it = pending_recon.find(next_shown)) {
                    write_ok &= y4m_write_frame(recon.get(), it->second);
                    pending_recon.erase(it);
                    ++next_shown;
                }
            }
        }
        // The same vector goes back to the encoder for the next picture; emptying it keeps a frame
        // from being written twice.
        frames_out.clear();
    };

    using clock = std::chrono::steady_clock;
    // Covers reading, encoding and writing, whereas encoding adds up only the time of the encoder
    // calls.
    const auto t0 = clock::now();
    double encoding = 0; // seconds inside the encoder
    std::vector<coded_frame> coded;
    yuv_image img;
    for (int n = 0; frames == 0 || n < frames; ++n) {
        if (synth) {
            synthetic_frame(kind, info.width, info.height, n, img);
        } else if (!y4m_read_frame(reader, img)) {
            // An empty error text means the input simply ended. In both cases the loop is left and
            // the pictures read so far are still finished and written.
            if (!reader.error.empty()) std::fprintf(stderr, "zulenc: %s\n", reader.error.c_str());
            break;
        }
        const auto e0 = clock::now();
        const bool ok = encode_picture(*enc, img, coded);
        encoding += std::chrono::duration<double>(clock::now() - e0).count();
        if (!ok) {
            std::fprintf(stderr, "zulenc: encoding failed at picture %d\n", n);
            return 1;
        }
        // coded may hold no frame, one or several after a call, and emit() copes with each case.
        emit(coded);
    }
    const auto e0 = clock::now();
    // Collects what the encoder still holds after the last input picture; these frames need the
    // same emit() as the others, or the end of the stream would be missing.
    const bool finished = encode_finish(*enc, coded);
    encoding += std::chrono::duration<double>(clock::now() - e0).count();
    if (!finished) {
        std::fprintf(stderr, "zulenc: encoding failed at the end\n");
        return 1;
    }
    emit(coded);
    const double seconds = std::chrono::duration<double>(clock::now() - t0).count();
    // The flush pushes out what stdio still buffers, so that a full disk is noticed here, while
    // the exit code can still tell of it.
    if (!write_ok || std::fflush(out.get()) != 0) {
        std::fprintf(stderr, "zulenc: write error\n");
        return 1;
    }
    // The division is done in double: 30000 / 1001 gives 29.970, where integers would give 29.
    print_summary(sum, double(info.fps_num) / info.fps_den, seconds, encoding);
    return 0;
}
