/*
 * Collects macroblocks into slices, slices into a picture and pictures into a byte stream.
 * begin_slice works out how many macroblocks the slice holds, the write functions move the cursor
 * over them, and end_slice puts the header in front of the data and appends both to the picture.
 * Skipped macroblocks are counted in pending_skips until a coded macroblock or the slice's end
 * writes their run, while run_due tells whether a run is expected next.
 */
#include "encode/stream_writer.h"

#include <algorithm>

namespace zuldec {

picture_writer begin_picture(const sequence_header &seq, coding_type type) {
    picture_writer pic;
    pic.seq = seq;
    pic.coding_type = type;
    pic.slice_height = slice_height_for_type(seq, type);
    pic.W8 = seq.width / 8;
    pic.H8 = seq.height / 8;
    pic.modes.reset(pic.W8, pic.H8);
    return pic;
}

int slice_count(const picture_writer &pic) {
    int rows = 8 * pic.slice_height;
    if (rows <= 0) return 0;
    // Rounds up: slice height 4 is 32 lines, so a picture height of 240 gives 271 / 32 = 8 slices.
    return (rows + pic.seq.height - 1) / rows;
}

slice_writer begin_slice(picture_writer &pic, int start_row, coding_type type, int slice_qp,
                         bool qp_change) {
    slice_writer sw;
    sw.pic = &pic;
    sw.header.start_row = start_row & 63;
    sw.header.length = 0;
    sw.header.coding_type = type;
    sw.header.slice_qp = slice_qp & 63;
    sw.header.qp_change = qp_change ? 1 : 0;
    // the decoder's walk: block rows start, start + 2, ... below start + N
    int rows = pic.slice_height;
    // The picture's end may cut the last slice: start row 28 with 4 rows in a picture of 30 leaves
    // 2 block rows, which is one macroblock row. A start past the end gives mb_count 0.
    if (sw.header.start_row + rows > pic.H8) rows = pic.H8 - sw.header.start_row;
    sw.mb_cols = (pic.W8 + 1) / 2;
    sw.mb_count = rows > 0 ? (rows + 1) / 2 * sw.mb_cols : 0;
    return sw;
}

void mb_position(const slice_writer &sw, int index, int &mbx, int &mby) {
    int cols = std::max(sw.mb_cols, 1);
    mbx = index % cols;
    // With 20 columns and start row 4, index 45 is column 5 of the slice's third row, so mby is (4
    // + 4) / 2 = 4.
    mby = (sw.header.start_row + 2 * (index / cols)) / 2;
}

namespace {

mb_place context_at(const slice_writer &sw) {
    mb_place ctx;
    ctx.slice_type = sw.header.coding_type;
    ctx.qp_change = sw.header.qp_change != 0;
    ctx.slice_height = sw.pic->slice_height;
    mb_position(sw, sw.cursor, ctx.mbx, ctx.mby);
    return ctx;
}

bool may_skip(const slice_writer &sw) {
    return sw.header.coding_type != coding_type::intra && sw.run_due;
}

void skip_at_cursor(slice_writer &sw) {
    int mbx, mby;
    mb_position(sw, sw.cursor, mbx, mby);
    mark_non_intra(sw.pic->modes, mbx, mby);
    sw.cursor++;
}

} // namespace

int write_mb(slice_writer &sw, const mb_syntax &mb) {
    if (!sw.pic || sw.cursor >= sw.mb_count) return -1;
    if (mb.kind == mb_kind::skipped) {
        if (!may_skip(sw)) return -1;
        sw.pending_skips++;
        skip_at_cursor(sw);
        return 0;
    }
    mb_place ctx = context_at(sw);
    // Tested before the run goes out, so a refused macroblock leaves the data and the pending
    // count as they were.
    if (check_coded_mb(mb, ctx) < 0) return -1;
    // A run of 0 is written too, because the decoder reads one here before the type code unless a
    // raw run came just before.
    if (sw.header.coding_type != coding_type::intra && sw.run_due) {
        sw.data.put_ue(sw.pending_skips);
        sw.pending_skips = 0;
    }
    write_coded_mb(sw.data, sw.pic->modes, mb, ctx);
    sw.run_due = true;
    sw.cursor++;
    return 0;
}

int write_mb_at(slice_writer &sw, int mbx, int mby, const mb_syntax &mb) {
    if (!sw.pic || mbx < 0 || mbx >= sw.mb_cols) return -1;
    int row = -1;
    for (int r = 0; r * sw.mb_cols < sw.mb_count; r++) {
        if ((sw.header.start_row + 2 * r) / 2 == mby) row = r;
    }
    if (row < 0) return -1;
    int index = row * sw.mb_cols + mbx;
    if (index < sw.cursor) return -1;
    if (index > sw.cursor) {
        if (!may_skip(sw)) return -1;
        // Checked at the target position before the cursor moves; a refusal after the loop would
        // leave the passed macroblocks skipped.
        if (mb.kind != mb_kind::skipped) {
            mb_place ctx = context_at(sw);
            mb_position(sw, index, ctx.mbx, ctx.mby);
            if (check_coded_mb(mb, ctx) < 0) return -1;
        }
        while (sw.cursor < index) {
            sw.pending_skips++;
            skip_at_cursor(sw);
        }
    }
    return write_mb(sw, mb);
}

int write_skip_run(slice_writer &sw, uint32_t n) {
    if (!sw.pic || sw.cursor >= sw.mb_count || !may_skip(sw) || sw.pending_skips) return -1;
    sw.data.put_ue(n);
    uint32_t left = uint32_t(sw.mb_count - sw.cursor);
    for (uint32_t i = 0; i < std::min(n, left); i++) skip_at_cursor(sw);
    // The next macroblock or end_slice must not add a second run after this one.
    sw.run_due = false;
    return 0;
}

int end_slice(slice_writer &sw, const slice_options &opt) {
    if (!sw.pic) return -1;
    if (sw.header.coding_type == coding_type::intra && sw.cursor < sw.mb_count) return -1;
    // trailing skipped macroblocks: one run covering them all
    bit_writer data = sw.data;
    // With 2 pending and the cursor at 7 of 10, the run is 5. It goes into a copy of the data, so
    // a slice too long for the length field leaves sw unchanged.
    if (sw.header.coding_type != coding_type::intra && sw.run_due) {
        uint32_t run = sw.pending_skips + uint32_t(sw.mb_count - sw.cursor);
        if (run > 0) data.put_ue(run);
    }
    data.align();
    uint64_t true_length = slice_length_for(data.bytes.size(), opt.escape);
    if (true_length > slice_length_max) return -1;
    if (sw.header.coding_type != coding_type::intra && sw.run_due) {
        while (sw.cursor < sw.mb_count) skip_at_cursor(sw);
    }
    picture_writer &pic = *sw.pic;
    slice_header h = sw.header;
    h.length = opt.length >= 0 ? uint32_t(std::min<int64_t>(opt.length, slice_length_max))
                               : uint32_t(true_length);
    bit_writer head;
    write_slice_header(head, h, opt.escape, opt.reserved);
    slice_extent ext;
    ext.offset = uint32_t(pic.bytes.size());
    ext.size = uint32_t(head.bytes.size() + data.bytes.size());
    ext.start_row = h.start_row;
    pic.bytes.insert(pic.bytes.end(), head.bytes.begin(), head.bytes.end());
    pic.bytes.insert(pic.bytes.end(), data.bytes.begin(), data.bytes.end());
    pic.slices.push_back(ext);
    sw.header.length = h.length;
    // Closes the slice: the write functions and end_slice return -1 on a null pic.
    sw.pic = nullptr;
    return 0;
}

std::vector<uint8_t> frame_bytes(const picture_writer &pic, const sequence_header *seq) {
    bit_writer bw;
    if (seq) write_sequence_header(bw, *seq);
    bw.bytes.insert(bw.bytes.end(), pic.bytes.begin(), pic.bytes.end());
    return bw.bytes;
}

void append_frame(stream &st, const picture_writer &pic, const sequence_header *seq) {
    append_frame(st, frame_bytes(pic, seq));
}

void append_frame(stream &st, std::span<const uint8_t> frame) {
    st.frame_offsets.push_back(st.bytes.size());
    st.bytes.insert(st.bytes.end(), frame.begin(), frame.end());
}

// The last frame runs to the end of the bytes. The span points into st.bytes, so appending another
// frame can invalidate it.
std::span<const uint8_t> frame_span(const stream &st, size_t i) {
    if (i >= st.frame_offsets.size()) return {};
    size_t begin = st.frame_offsets[i];
    size_t end = i + 1 < st.frame_offsets.size() ? st.frame_offsets[i + 1] : st.bytes.size();
    return std::span<const uint8_t>(st.bytes).subspan(begin, end - begin);
}

} // namespace zuldec
