/*
 * Encodes pictures in display order into coded frames, each with its bytes, a report and, on
 * request, its reconstruction. encode_picture queues a copy of the source and lets the group
 * planner decide which waiting pictures can be coded now; encode_finish codes those left at the
 * end. For a planned picture a quantiser is chosen, then macroblock by macroblock a mode is
 * decided, written to the slice and reconstructed from the bits just written. The encoder struct
 * carries the references, rate model, group state and work buffers from picture to picture, so
 * calls on one encoder must follow each other. create_encoder comes first and free_encoder last.
 */
#include "encode/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>

#include "common/int_math.h"
#include "encode/encoder_mode.h"
#include "encode/encoder_rate.h"
#include "encode/encoder_recon.h"
#include "encode/encoder_transform.h"
#include "encode/stream_writer.h"
#include "picture/picture.h"
#include "zuldec.h"

namespace zuldec {

namespace {

// The slice start field has six bits and the slice height eight: one slice
// of 254 block rows is the tallest picture coded completely (with an even
// slice height).
constexpr int max_coded_height = 8 * 254;
constexpr int max_coded_width = ZULDEC_MAX_DIMENSION;

// Longest run of one bits the slice data may hold: 24 of them could form the
// three 0xFF bytes of a start code.
constexpr int max_one_run = 23;

// Multiples of 8 stay as they are: 1080 gives 1080, while 1081 gives 1088.
int round_up8(int v) { return (v + 7) / 8 * 8; }

// Source picture padded to whole macroblocks by edge replication; chroma
// planes in the order the macroblocks carry them (Cr first, then Cb).
struct padded_source {
    // Macroblock-aligned size, set once by create_encoder; pad_source takes its buffer sizes from
    // it.
    int w16 = 0, h16 = 0;
    std::vector<uint8_t> y, c[2];
};

// Source rows are packed with stride sw. Rows from sh on repeat the last source row, and columns
// from sw on repeat the last sample of their row, so sw and sh must be at least 1.
void pad_plane(const uint8_t *src, int sw, int sh, uint8_t *dst, int dw, int dh) {
    for (int y = 0; y < dh; ++y) {
        const uint8_t *row = src + size_t(std::min(y, sh - 1)) * size_t(sw);
        uint8_t *out = dst + size_t(y) * size_t(dw);
        const int n = std::min(sw, dw);
        std::memcpy(out, row, size_t(n));
        if (dw > n) std::memset(out + n, row[sw - 1], size_t(dw - n));
    }
}

void pad_source(const yuv_image &img, padded_source &p) {
    p.y.resize(size_t(p.w16) * size_t(p.h16));
    pad_plane(img.y.data(), img.width, img.height, p.y.data(), p.w16, p.h16);
    const int cw = img.chroma_width(), ch = img.chroma_height();
    for (int k = 0; k < 2; ++k) {
        p.c[k].resize(size_t(p.w16 / 2) * size_t(p.h16 / 2));
        pad_plane(k == 0 ? img.cr.data() : img.cb.data(), cw, ch, p.c[k].data(), p.w16 / 2,
                  p.h16 / 2);
    }
}

// Keeps the low planes of recent references, so a reference used by several pictures is built
// once. A miss overwrites the slot filled longest ago, even if it was read recently, and a
// returned pointer describes its picture only until that slot is refilled.
struct low_cache {
    low_plane planes[6];
    int next = 0;

    const low_plane *get(const picture *p) {
        if (!p) return nullptr;
        // An unfilled slot is told apart by its empty data, because its initial key could equal a
        // real serial.
        for (const low_plane &l : planes)
            if (l.key == p->serial && !l.data.empty()) return &l;
        low_plane &l = planes[next];
        next = (next + 1) % 6;
        build_low_plane(l, p->y, p->luma_stride, extended_width(*p, false),
                        extended_height(*p, false));
        l.key = p->serial;
        return &l;
    }
};

// Where the slice writer stands, to take a macroblock back.
struct writer_mark {
    // The slice writer's own position plus the modes of the macroblock's four 8x8 blocks. Those
    // live in the picture writer, so restoring the slice writer alone would leave the modes of the
    // rejected attempt behind.
    size_t bytes;
    uint64_t acc;
    int pending;
    int cursor;
    uint32_t pending_skips;
    bool run_due;
    int modes[4];
};

writer_mark mark_writer(const slice_writer &sw, int mbx, int mby) {
    writer_mark m{sw.data.bytes.size(), sw.data.acc, sw.data.pending, sw.cursor, sw.pending_skips,
                  sw.run_due,           {}};
    for (int k = 0; k < 4; ++k)
        m.modes[k] = sw.pic->modes.get(2 * mbx + (k & 1), 2 * mby + (k >> 1));
    return m;
}

// Valid only for a mark taken earlier on the same slice writer and macroblock: the byte vector is
// cut back to its old length, which cannot bring back bytes that were already removed.
void rewind_writer(slice_writer &sw, const writer_mark &m, int mbx, int mby) {
    sw.data.bytes.resize(m.bytes);
    sw.data.acc = m.acc;
    sw.data.pending = m.pending;
    sw.cursor = m.cursor;
    sw.pending_skips = m.pending_skips;
    sw.run_due = m.run_due;
    for (int k = 0; k < 4; ++k)
        sw.pic->modes.set(2 * mbx + (k & 1), 2 * mby + (k >> 1), m.modes[k]);
}

// Run of one bits after [from, to), starting with run; -1 when it grows
// beyond max_one_run on the way.
int follow_run(const bit_writer &bw, uint64_t from, uint64_t to, int run) {
    for (uint64_t p = from; p < to; ++p) {
        run = writer_bit(bw, p) ? run + 1 : 0;
        // Tested at each bit, so a long run counts even when a zero ends it inside the range. With
        // run = 20 on entry, the bits 1 1 0 1 return 1, but 1 1 1 1 reach 24 and return -1.
        if (run > max_one_run) return -1;
    }
    return run;
}

// Grows with the square of the quantiser step, so doubling the step quadruples lambda.
// Bidirectional pictures get 1.8 times the weight of the other types.
double lambda_for(int qp, coding_type type, double scale) {
    const double s = quant_step(qp);
    return (type == coding_type::bidirectional ? 0.18 : 0.1) * s * s * scale;
}

// The sum needs 64 bits: one difference squared can be 65025, and a 4096x2032 plane could reach
// about 5.4e11.
uint64_t plane_sse(const uint8_t *a, int as, const uint8_t *b, int bs, int w, int h) {
    uint64_t s = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int d = int(a[y * as + x]) - int(b[size_t(y) * size_t(bs) + size_t(x)]);
            s += uint64_t(d * d);
        }
    return s;
}

} // namespace

struct encoder {
    encoder_config cfg;
    sequence_header seq{};
    // Coded size in samples, a multiple of 8 and possibly larger than cfg.width x cfg.height, then
    // the same size in 8x8 blocks.
    int W = 0, H = 0, W8 = 0, H8 = 0;
    int slice_rows = 0;
    std::string notes;
    recon_state recon;
    // While false, the next picture carries the sequence header. code_picture sets it on success,
    // and code_planned clears it to start over after the trial coding.
    bool seq_sent = false;
    gop_state gop;
    bool rate = false;
    rate_control rc;
    std::deque<std::pair<int, yuv_image>> waiting; // source pictures by display index
    int coded_count = 0;
    padded_source src;
    low_plane src_low;
    low_cache ref_low;
    std::vector<int> mb_delta; // quantiser change per macroblock
    mode_options modes;
    bit_writer scratch;
    int last_ref_display[2] = {-1, -1}; // display index of the newest reference, the one before
};

namespace {

// Works in block rows of 8 lines, with sh always even. The last slice starts at (n - 1) * sh,
// which must not exceed 63, and a larger sh does not always lower it, hence the step-by-step
// search. For H8 = 90 and mb_rows = 4, sh = 8 would start the last slice at 88; the search ends at
// 30, with three slices and the last at 60. Without a requested height, one slice covers the
// picture.
int choose_slice_rows(int H8, int mb_rows, std::string &notes) {
    int sh = mb_rows > 0 ? 2 * mb_rows : 2 * ((H8 + 1) / 2);
    sh = clamp_int(sh, 2, 254);
    const int asked = sh;
    for (;;) {
        const int n = (H8 + sh - 1) / sh;
        if ((n - 1) * sh <= 63 || sh >= 254) break;
        sh += 2;
    }
    if (mb_rows > 0 && sh != asked)
        notes += "slice height raised to " + std::to_string(sh / 2) +
                 " macroblock rows: slices must start within the first 64 block rows\n";
    return sh;
}

// Quantiser changes of -2 / +2 for flat and busy macroblocks.
void adaptive_deltas(encoder &e, int slice_qp) {
    const int mbw = e.src.w16 / 16, mbh = e.src.h16 / 16;
    // Filled with zeros before the early return, because code_picture indexes this table even when
    // adaptive quantisation is off.
    e.mb_delta.assign(size_t(mbw) * size_t(mbh), 0);
    if (!e.cfg.adaptive_qp) return;
    std::vector<double> act(e.mb_delta.size());
    double mean = 0;
    for (int my = 0; my < mbh; ++my) {
        for (int mx = 0; mx < mbw; ++mx) {
            const uint8_t *p = e.src.y.data() + size_t(16 * my) * size_t(e.src.w16) + 16 * mx;
            int64_t s = 0, s2 = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    const int v = p[y * e.src.w16 + x];
                    s += v;
                    s2 += v * v;
                }
            // Mean of the squares minus square of the mean, over 256 samples. A flat block of
            // value 100 has s = 25600 and s2 = 2560000, so the variance is 0.
            const double var = (double(s2) - double(s) * double(s) / 256.0) / 256.0;
            // The added 16 keeps the logarithm finite and damps differences between nearly flat
            // blocks; a fully flat one gets 4.
            act[size_t(my * mbw + mx)] = std::log2(var + 16.0);
            mean += act[size_t(my * mbw + mx)];
        }
    }
    mean /= double(act.size());
    for (size_t i = 0; i < act.size(); ++i) {
        // Activity is compared with the picture's own mean: with a mean of 7, values below 5.5 get
        // -2 and values above 8.5 get +2. A change that would leave 0..63 is dropped, not
        // shortened.
        int d = act[i] < mean - 1.5 ? -2 : (act[i] > mean + 1.5 ? 2 : 0);
        if (slice_qp + d < 0 || slice_qp + d > 63) d = 0;
        e.mb_delta[i] = d;
    }
}

// Planned types of the coming second of pictures, this one first.
int rate_window(const encoder &e, coding_type type, coding_type *types, int capacity) {
    // A rate of 29.97 gives 30 pictures. Very low rates still give one, since types[0] is always
    // written, and high ones stop at the capacity of the caller's array.
    const int n = std::clamp(int(std::lround(e.rc.fps)), 1, capacity);
    types[0] = type;
    for (int i = 1; i < n; ++i) types[i] = planned_type(e.cfg.gop, e.gop.next_display + i - 1);
    return n;
}

// With rate control the model picks the value and cfg.qp is not read; the type offsets reached the
// model through rate_init. Otherwise the offset is added here and the sum clamped, so 62 with an
// offset of 3 gives 63. Plain predicted pictures have no offset.
int picture_qp(encoder &e, coding_type type) {
    if (e.rate) {
        coding_type types[120];
        const int n = rate_window(e, type, types, 120);
        return rate_pick_qp(e.rc, types, n, int64_t(e.W) * e.H);
    }
    int offset = 0;
    if (type == coding_type::intra) offset = e.cfg.intra_qp_offset;
    if (type == coding_type::key_predicted) offset = e.cfg.key_qp_offset;
    if (type == coding_type::bidirectional) offset = e.cfg.bidir_qp_offset;
    return clamp_int(e.cfg.qp + offset, 0, 63);
}

// Codes one picture; frame and report filled. false on an internal failure.
bool code_picture(encoder &e, const yuv_image &img, int display, coding_type type, int qp,
                  coded_frame &out) {
    // Decides both whether the reconstruction gets the sequence header now and whether the header
    // goes into the frame's bytes below, so the two must use the same value.
    const bool first = !e.seq_sent;
    if (!recon_begin_picture(e.recon, first ? &e.seq : nullptr, type)) return false;
    // Padding has to come first: the low plane and the activity measure both read e.src.
    pad_source(img, e.src);
    build_low_plane(e.src_low, e.src.y.data(), e.src.w16, e.W, e.H);
    adaptive_deltas(e, qp);

    picture_report &rep = out.report;
    // code_planned passes the same frame again after its trial coding; without this reset the
    // macroblock and fallback counts of both passes would add up.
    rep = picture_report{};
    rep.display = display;
    rep.coded = e.coded_count;
    rep.type = type;
    rep.qp = qp;

    mode_refs refs;
    if (type != coding_type::intra) {
        refs.ref[0] = recon_reference(e.recon, type, 0);
        refs.ref[1] =
            type == coding_type::bidirectional ? recon_reference(e.recon, type, 1) : nullptr;
        if (!refs.ref[0] || (type == coding_type::bidirectional && !refs.ref[1])) return false;
        // For one-reference types refs.ref[1] is null, and the cache then returns null as well.
        for (int k = 0; k < 2; ++k) refs.low[k] = e.ref_low.get(refs.ref[k]);
    }
    refs.src_low = &e.src_low;
    if (type == coding_type::bidirectional) {
        const int before = e.last_ref_display[1], after = e.last_ref_display[0];
        // Fraction of the way from the earlier to the later reference: display 5 between
        // references 4 and 7 gives 1/3. If the picture does not lie strictly between them, the
        // default position stays.
        if (after > before && display > before && display < after)
            refs.position = double(display - before) / double(after - before);
    }

    picture_writer pic = begin_picture(e.seq, type);
    const int n = slice_count(pic);
    const bool qp_change = e.cfg.adaptive_qp;
    picture *cur = recon_current(e.recon);
    const dsp_table &dsp = e.recon.dec->dsp;
    const int mbw = e.src.w16 / 16;
    for (int i = 0; i < n; ++i) {
        const int start_row = i * e.slice_rows;
        slice_writer sw = begin_slice(pic, start_row, type, qp, qp_change);
        if (!recon_begin_slice(e.recon, type, qp)) return false;
        // Carried from macroblock to macroblock, because a run of ones can cross their boundary;
        // it starts again with each slice.
        int run = 0;
        for (int idx = 0; idx < sw.mb_count; ++idx) {
            int mbx, mby;
            mb_position(sw, idx, mbx, mby);
            mb_env env;
            env.dsp = &dsp;
            env.cur = cur;
            env.W8 = e.W8;
            env.H8 = e.H8;
            env.slice_height = e.slice_rows;
            env.slice_type = type;
            env.mbx = mbx;
            env.mby = mby;
            const int delta = e.mb_delta[size_t(mby * mbw + mbx)];
            env.qp = qp + delta;
            env.qp_bits = qp_change ? (delta == 0 ? 1 : 2) : 0;
            // Uses the macroblock's own quantiser, so the trade between rate and distortion
            // follows its adaptive change.
            env.lambda = lambda_for(env.qp, type, e.cfg.lambda_scale);
            env.modes = &pic.modes;
            env.scratch = &e.scratch;
            env.src.y = e.src.y.data() + size_t(16 * mby) * size_t(e.src.w16) + 16 * mbx;
            env.src.y_stride = e.src.w16;
            for (int k = 0; k < 2; ++k)
                env.src.c[k] =
                    e.src.c[k].data() + size_t(8 * mby) * size_t(e.src.w16 / 2) + 8 * mbx;
            env.src.c_stride = e.src.w16 / 2;

            mb_choice choice;
            decide_mb(env, refs, e.modes, choice);
            choice.syntax.qp_delta = choice.syntax.kind == mb_kind::skipped ? 0 : delta;

            // Mark and start position are both taken before writing. After a rewind the writer
            // stands at from again, so the second attempt can be checked over the same start, with
            // the unchanged run from before this macroblock.
            const writer_mark mark = mark_writer(sw, mbx, mby);
            const uint64_t from = sw.data.bit_position();
            if (write_mb(sw, choice.syntax) < 0) return false;
            int after = follow_run(sw.data, from, sw.data.bit_position(), run);
            // The chosen syntax made too long a run of ones, so it is taken back and replaced by
            // the fallback with no quantiser change. If that breaks the limit too, the picture
            // fails.
            if (after < 0) {
                rewind_writer(sw, mark, mbx, mby);
                fallback_mb(env, choice);
                choice.syntax.qp_delta = 0;
                if (write_mb(sw, choice.syntax) < 0) return false;
                after = follow_run(sw.data, from, sw.data.bit_position(), run);
                if (after < 0) return false;
                rep.fallbacks++;
            }
            run = after;
            // Reconstruction waits until the syntax is final. A coded macroblock is rebuilt from
            // the very bits kept in the slice, so a rejected attempt never reaches the reference
            // picture.
            if (choice.syntax.kind == mb_kind::skipped) {
                recon_skipped_mb(e.recon, mbx, mby, type);
            } else if (!recon_coded_mb(e.recon, sw.data, from, sw.data.bit_position(), mbx, mby,
                                       sw.header)) {
                return false;
            }
            rep.mb_count[int(choice.cls)]++;
        }
        if (end_slice(sw) < 0) return false;
        recon_end_slice(e.recon, start_row);
    }
    recon_end_picture(e.recon);
    rep.slices = n;
    // Bidirectional pictures leave the pair alone, so several of them between the same two
    // references measure their position from the same ends.
    if (type != coding_type::bidirectional) {
        e.last_ref_display[1] = e.last_ref_display[0];
        e.last_ref_display[0] = display;
    }

    out.bytes = frame_bytes(pic, first ? &e.seq : nullptr);
    // For the first picture this includes the sequence header.
    rep.bits = uint64_t(out.bytes.size()) * 8;
    const int cw = img.chroma_width(), ch = img.chroma_height();
    // Measured over the source size, so samples added by padding do not count, although the coded
    // picture may be larger.
    rep.sse[0] =
        plane_sse(cur->y, cur->luma_stride, img.y.data(), img.width, img.width, img.height);
    rep.sse[1] = plane_sse(cur->cb, cur->chroma_stride, img.cb.data(), cw, cw, ch);
    rep.sse[2] = plane_sse(cur->cr, cur->chroma_stride, img.cr.data(), cw, cw, ch);
    rep.samples[0] = uint64_t(img.width) * uint64_t(img.height);
    rep.samples[1] = rep.samples[2] = uint64_t(cw) * uint64_t(ch);
    for (int p = 0; p < 3; ++p) rep.psnr[p] = psnr_from_sse(rep.sse[p], rep.samples[p]);
    if (e.cfg.keep_reconstruction) {
        // Has the coded size, which can exceed that of the source; rows are copied one by one
        // because the picture's strides may differ from the packed width.
        yuv_image &r = out.recon;
        r.resize(e.W, e.H);
        for (int y = 0; y < e.H; ++y)
            std::memcpy(&r.y[size_t(y) * size_t(e.W)], cur->y + y * cur->luma_stride, size_t(e.W));
        const int rcw = r.chroma_width();
        for (int y = 0; y < r.chroma_height(); ++y) {
            std::memcpy(&r.cb[size_t(y) * size_t(rcw)], cur->cb + y * cur->chroma_stride,
                        size_t(rcw));
            std::memcpy(&r.cr[size_t(y) * size_t(rcw)], cur->cr + y * cur->chroma_stride,
                        size_t(rcw));
        }
    }
    // Set only here, past every failure return, so a failed first picture does not count the
    // header as sent.
    e.seq_sent = true;
    return true;
}

bool code_planned(encoder &e, const coded_picture &cp, std::vector<coded_frame> &out) {
    auto it = std::find_if(e.waiting.begin(), e.waiting.end(),
                           [&](const auto &w) { return w.first == cp.display; });
    if (it == e.waiting.end()) return false;
    int qp = picture_qp(e, cp.type);
    coded_frame frame;
    if (e.rate && !e.seq_sent) {
        // the first picture is coded twice: once to fit the model, then for real
        if (!code_picture(e, it->second, cp.display, cp.type, qp, frame)) return false;
        // The trial's size fits the model, which then picks the quantiser for the real pass. The
        // reconstruction is rebuilt and the header flag cleared so that this pass starts as if
        // nothing had been coded.
        rate_seed(e.rc, cp.type, qp, frame.report.bits);
        qp = picture_qp(e, cp.type);
        recon_destroy(e.recon);
        e.seq_sent = false;
        if (!recon_create(e.recon, e.cfg.cpu_mask)) return false;
    }
    if (!code_picture(e, it->second, cp.display, cp.type, qp, frame)) return false;
    if (e.rate) rate_update(e.rc, cp.type, qp, frame.report.bits);
    // Erased only now, since code_picture reads the queued image by reference. On failure the
    // picture stays in the queue.
    e.waiting.erase(it);
    e.coded_count++;
    out.push_back(std::move(frame));
    return true;
}

} // namespace

encoder *create_encoder(const encoder_config &cfg, std::string *error) {
    auto fail = [&](const char *why) -> encoder * {
        if (error) *error = why;
        return nullptr;
    };
    if (cfg.width <= 0 || cfg.height <= 0) return fail("picture size missing");
    if (round_up8(cfg.width) > max_coded_width) return fail("picture wider than 4096 samples");
    if (round_up8(cfg.height) > max_coded_height)
        return fail("picture taller than 2032 lines (the slice syntax reaches no further)");
    if (!gop_valid(cfg.gop))
        return fail("group pattern needs the letters I, P, B, K and a reference");
    // The quantiser is checked only without a bitrate, as rate control does not read it.
    if (cfg.bitrate <= 0 && (cfg.qp < 0 || cfg.qp > 63)) return fail("quantiser outside 0..63");
    if (cfg.fps_num <= 0 || cfg.fps_den <= 0) return fail("bad picture rate");
    auto *e = new encoder;
    e->cfg = cfg;
    e->W = round_up8(cfg.width);
    e->H = round_up8(cfg.height);
    e->W8 = e->W / 8;
    e->H8 = e->H / 8;
    if (e->W != cfg.width || e->H != cfg.height)
        e->notes += "coded size " + std::to_string(e->W) + "x" + std::to_string(e->H) +
                    ": the decoder reconstructs whole 8x8 blocks only\n";
    e->slice_rows = choose_slice_rows(e->H8, cfg.slice_height, e->notes);
    e->seq.width = e->W;
    e->seq.height = e->H;
    for (int &h : e->seq.slice_heights) h = e->slice_rows;
    // Rounded up to whole macroblocks: a coded width of 1928 is padded to 1936.
    e->src.w16 = (e->W + 15) / 16 * 16;
    e->src.h16 = (e->H + 15) / 16 * 16;
    e->gop.cfg = cfg.gop;
    e->modes.search_range = cfg.search_range;
    e->modes.partitions = cfg.partitions;
    const double fps = double(cfg.fps_num) / double(cfg.fps_den);
    if (cfg.bitrate > 0) {
        // Ordered I, P, B, K, the order in which picture_type_name indexes the types.
        const int offsets[4] = {cfg.intra_qp_offset, 0, cfg.bidir_qp_offset, cfg.key_qp_offset};
        e->rate = true;
        rate_init(e->rc, cfg.bitrate, fps, offsets);
    }
    // The encoder already exists here, so this failure must delete it, unlike the checks above,
    // which return before the allocation.
    if (!recon_create(e->recon, cfg.cpu_mask)) {
        delete e;
        return fail("out of memory");
    }
    return e;
}

void free_encoder(encoder *e) {
    if (!e) return;
    recon_destroy(e->recon);
    delete e;
}

int encoder_coded_width(const encoder &e) { return e.W; }
int encoder_coded_height(const encoder &e) { return e.H; }
int encoder_slice_rows(const encoder &e) { return e.slice_rows; }
const std::string &encoder_notes(const encoder &e) { return e.notes; }

bool encode_picture(encoder &e, const yuv_image &src, std::vector<coded_frame> &out) {
    // Compares with the configured size, not the rounded coded one.
    if (src.width != e.cfg.width || src.height != e.cfg.height) return false;
    const int display = e.gop.next_display;
    // Queued before planning, because the plan may name this very picture. A call may append no
    // frame, when the picture has to wait for a later reference, or several.
    e.waiting.emplace_back(display, src);
    std::vector<coded_picture> plan;
    gop_push(e.gop, plan);
    for (const coded_picture &cp : plan)
        if (!code_planned(e, cp, out)) return false;
    return true;
}

// Needed after the last encode_picture call, or pictures still waiting for a reference would never
// be coded.
bool encode_finish(encoder &e, std::vector<coded_frame> &out) {
    std::vector<coded_picture> plan;
    gop_flush(e.gop, plan);
    for (const coded_picture &cp : plan)
        if (!code_planned(e, cp, out)) return false;
    return true;
}

const char *picture_type_name(coding_type type) {
    static const char *const names[4] = {"I", "P", "B", "K"};
    // The mask keeps the index within the four names for any value.
    return names[int(type) & 3];
}

// Equal planes would divide by zero and get 99 instead; an empty plane gets 0. With 1000 samples
// and an sse of 65025 the ratio is 1000, which gives 30 dB.
double psnr_from_sse(uint64_t sse, uint64_t samples) {
    if (samples == 0) return 0;
    if (sse == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(samples) / double(sse));
}

} // namespace zuldec
