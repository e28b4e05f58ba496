// zuldec info: the frames of a stream with their headers and slices, as text or JSON.
#include "commands.h"
#include "input.h"
#include "syntax.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zuldec::cli {

namespace {

// Reads the stream once and parses headers and slices without decoding a picture. Each frame goes
// from the reader through parse_frame() to frame_json() or print_frame_text(), then into
// add_to_totals(), and the totals close the output. Text rows are printed as frames arrive, while
// JSON is collected in memory and printed as one document at the end, so a read error midway
// leaves partial text but no JSON.
struct size_change {
    int64_t frame;
    int old_width, old_height, width, height;
};

struct info_totals {
    int64_t frames = 0;
    std::array<int64_t, 5> types{}; // unknown, intra, predicted, bidirectional, key-predicted
    uint64_t bytes = 0;
    // Starts at the largest value so that the first frame replaces it; it means nothing while
    // frames is 0.
    uint64_t min_bytes = UINT64_MAX;
    uint64_t max_bytes = 0;
    uint64_t leading = 0;
    int64_t sequence_headers = 0;
    // -1 until a sequence header has been seen; afterwards the size from the latest one.
    int width = -1;
    int height = -1;
    std::vector<size_change> changes;
};

// These four slots run intra, key-predicted, predicted, bidirectional, unlike the types array of
// the totals, where key-predicted comes last.
nlohmann::json slice_heights_json(const sequence_fields &s) {
    return {{"intra", s.slice_heights[0]},
            {"key_predicted", s.slice_heights[1]},
            {"predicted", s.slice_heights[2]},
            {"bidirectional", s.slice_heights[3]}};
}

nlohmann::json frame_json(int64_t index, const frame_span &f, const frame_fields &ff) {
    nlohmann::json j = {{"index", index},
                        {"offset", f.offset},
                        {"length", f.size},
                        {"leading_bytes", f.leading},
                        {"type", coding_type_name(ff.coding_type)}};
    if (ff.has_sequence) {
        j["sequence_header"] = {{"width", ff.sequence.width},
                                {"height", ff.sequence.height},
                                {"slice_heights", slice_heights_json(ff.sequence)}};
    } else {
        // The key is present in every frame, null where there is no header, so a reader need not
        // test for it.
        j["sequence_header"] = nullptr;
    }
    // Made an array explicitly: a frame without slices gives [] and not null.
    nlohmann::json slices = nlohmann::json::array();
    for (const slice_fields &s : ff.slices) {
        nlohmann::json js = {{"offset", s.offset},
                             {"start_row", s.start_row},
                             {"length", s.length},
                             {"truncated", s.truncated}};
        // A negative qp marks a slice without these values, and both keys are left out.
        if (s.qp >= 0) {
            js["type"] = coding_type_name(s.coding_type);
            js["qp"] = s.qp;
        }
        slices.push_back(std::move(js));
    }
    j["slices"] = std::move(slices);
    return j;
}

void print_frame_text(int64_t index, const frame_span &f, const frame_fields &ff) {
    // The dash stays when the frame has no header; otherwise the text looks like "640x480 I4 K4 P8
    // B8".
    char seq[64] = "-";
    if (ff.has_sequence) {
        const sequence_fields &s = ff.sequence;
        std::snprintf(seq, sizeof seq, "%dx%d I%d K%d P%d B%d", s.width, s.height,
                      s.slice_heights[0], s.slice_heights[1], s.slice_heights[2],
                      s.slice_heights[3]);
    }
    // The field widths match the heading that run_info() prints; change both together.
    std::printf("%6lld %10llu %8zu %6llu  %-13s  %-24s  %zu:", static_cast<long long>(index),
                static_cast<unsigned long long>(f.offset), f.size,
                static_cast<unsigned long long>(f.leading), coding_type_name(ff.coding_type), seq,
                ff.slices.size());
    // "3+120!" is a slice at block row 3 with length 120 that runs past the frame.
    for (const slice_fields &s : ff.slices)
        std::printf(" %d+%u%s", s.start_row, s.length, s.truncated ? "!" : "");
    std::printf("\n");
}

// Adds one frame to the running totals. The index is needed only to say where a size change
// happened.
void add_to_totals(info_totals &t, int64_t index, const frame_span &f, const frame_fields &ff) {
    ++t.frames;
    ++t.types[type_slot(ff.coding_type)];
    t.bytes += f.size;
    t.min_bytes = std::min<uint64_t>(t.min_bytes, f.size);
    t.max_bytes = std::max<uint64_t>(t.max_bytes, f.size);
    t.leading += f.leading;
    if (ff.has_sequence) {
        ++t.sequence_headers;
        const int w = ff.sequence.width;
        const int h = ff.sequence.height;
        // The first header sets the size without counting as a change, and a repeated size does
        // not count either: 640x480, 640x480, 320x240 gives three headers and one change.
        if (t.width >= 0 && (w != t.width || h != t.height))
            t.changes.push_back({index, t.width, t.height, w, h});
        t.width = w;
        t.height = h;
    }
}

} // namespace

int run_info(const info_options &o) {
    frame_reader reader;
    status st = reader.open(o.input);
    if (!st.ok()) {
        print_error(st.message);
        return st.code;
    }
    info_totals t;
    nlohmann::json frames = nlohmann::json::array();
    // -1 means no size found so far. Only the first header is kept here, while the totals follow
    // the latest.
    int first_size_frame = -1;
    int first_width = 0;
    int first_height = 0;
    for (;;) {
        frame_span f;
        const int r = reader.next(f, st);
        if (r < 0) {
            print_error(st.message);
            return st.code;
        }
        if (r == 0) break;
        const frame_fields ff = parse_frame(f.data, f.size);
        // Taken before add_to_totals() raises the counter, so frames are numbered from 0.
        const int64_t index = t.frames;
        if (ff.has_sequence && first_size_frame < 0) {
            first_size_frame = static_cast<int>(index);
            first_width = ff.sequence.width;
            first_height = ff.sequence.height;
        }
        if (o.json) {
            frames.push_back(frame_json(index, f, ff));
        } else {
            // The heading waits for the first frame, so an input without frames prints nothing but
            // the error.
            if (index == 0)
                std::printf("%6s %10s %8s %6s  %-13s  %-24s  %s\n", "frame", "offset", "length",
                            "skip", "type", "sequence header", "slices: row+length");
            print_frame_text(index, f, ff);
        }
        add_to_totals(t, index, f, ff);
    }
    // Has to come before the mean, which divides by the frame count, and before the minimum is
    // used.
    if (t.frames == 0) {
        print_error(no_frame_message(o.input, reader.bytes_read()));
        return exit_input;
    }
    // Three frames of 1000, 2000 and 3000 bytes give 8 * 6000 / 3 = 16000 bits.
    const double mean_bits = 8.0 * static_cast<double>(t.bytes) / static_cast<double>(t.frames);
    if (o.json) {
        nlohmann::json changes = nlohmann::json::array();
        for (const size_change &c : t.changes)
            changes.push_back({{"frame", c.frame},
                               {"from", {{"width", c.old_width}, {"height", c.old_height}}},
                               {"to", {{"width", c.width}, {"height", c.height}}}});
        nlohmann::json totals = {
            {"frames", t.frames},
            {"types",
             {{"intra", t.types[1]},
              {"predicted", t.types[2]},
              {"bidirectional", t.types[3]},
              {"key_predicted", t.types[4]},
              {"unknown", t.types[0]}}},
            {"bits_per_frame",
             {{"mean", mean_bits}, {"min", 8 * t.min_bytes}, {"max", 8 * t.max_bytes}}},
            {"sequence_headers", t.sequence_headers},
            {"size_changes", std::move(changes)},
            {"leading_bytes", t.leading},
            {"trailing_bytes", reader.trailing_bytes()}};
        if (first_size_frame >= 0)
            totals["first_size"] = {
                {"frame", first_size_frame}, {"width", first_width}, {"height", first_height}};
        else
            totals["first_size"] = nullptr;
        // The per-frame array can be large, so it is moved into the document; frames and totals
        // must not be used afterwards.
        const nlohmann::json doc = {{"input", o.input},
                                    {"bytes", reader.bytes_read()},
                                    {"frames", std::move(frames)},
                                    {"totals", std::move(totals)}};
        std::printf("%s\n", doc.dump(2).c_str());
    } else {
        std::printf("\n%lld frames in %llu bytes: %lld intra, %lld predicted, %lld bidirectional, "
                    "%lld key-predicted, %lld without a picture header\n",
                    static_cast<long long>(t.frames),
                    static_cast<unsigned long long>(reader.bytes_read()),
                    static_cast<long long>(t.types[1]), static_cast<long long>(t.types[2]),
                    static_cast<long long>(t.types[3]), static_cast<long long>(t.types[4]),
                    static_cast<long long>(t.types[0]));
        std::printf("bits per frame: mean %.0f, min %llu, max %llu\n", mean_bits,
                    static_cast<unsigned long long>(8 * t.min_bytes),
                    static_cast<unsigned long long>(8 * t.max_bytes));
        if (first_size_frame >= 0)
            std::printf("size: %dx%d from frame %d; %lld sequence headers, %zu size changes\n",
                        first_width, first_height, first_size_frame,
                        static_cast<long long>(t.sequence_headers), t.changes.size());
        else
            std::printf("size: unknown (no sequence header)\n");
        // Each line names the frame whose header brought the new size.
        for (const size_change &c : t.changes)
            std::printf("  frame %lld: %dx%d -> %dx%d\n", static_cast<long long>(c.frame),
                        c.old_width, c.old_height, c.width, c.height);
        std::printf("bytes outside frames: %llu skipped in front of frames, %llu at the end\n",
                    static_cast<unsigned long long>(t.leading),
                    static_cast<unsigned long long>(reader.trailing_bytes()));
        std::printf("('!' after a slice: its length runs past the frame)\n");
    }
    // Output is buffered, so a full disk may show only at the flush; ferror() also catches a write
    // that failed earlier. Without this check a cut-off listing would exit as a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        print_error("cannot write to standard output");
        return exit_output;
    }
    return exit_ok;
}

} // namespace zuldec::cli
