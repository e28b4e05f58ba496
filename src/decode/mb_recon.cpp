#include "decode/mb_recon.h"

#include <cstring>

#include "common/thread_trace.h"
#include "dsp/dsp_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zuldec {

// A count another thread raises, awaited: a short spin (the other thread is
// reconstructing the row above and is usually just ahead), then asleep. The
// count rises with a plain release store after most macroblocks; every few
// macroblocks and at the end of the row a sequentially consistent exchange
// comes before the look at the waiters, so either the raising thread sees a
// waiter there or the waiter sees the count (a full barrier after every
// macroblock drained the store buffer of its samples each time: a tenth of
// the reconstruction).
void await_count(row_count &c, int32_t need) {
    int32_t v = c.done.load(std::memory_order_acquire);
    if (v >= need) return;
    const trace_span span(trace_what::wait_rows);
    for (int i = 0; i < 128 && v < need; ++i) {
#if defined(__SSE2__)
        _mm_pause();
#endif
        v = c.done.load(std::memory_order_acquire);
    }
    if (v >= need) return;
    c.waiters.fetch_add(1, std::memory_order_seq_cst);
    {
        std::unique_lock<std::mutex> guard(c.lock);
        c.moved.wait(guard, [&] { return c.done.load(std::memory_order_seq_cst) >= need; });
    }
    c.waiters.fetch_sub(1, std::memory_order_relaxed);
}

namespace {

// Macroblocks between the looks at the waiters; a waiter sleeps at most this
// many macroblocks longer than it must.
constexpr int32_t wake_every = 8;

} // namespace

void count_done(row_count &c, int32_t n, bool row_end) {
    if (!row_end && n % wake_every != 0) {
        c.done.store(n, std::memory_order_release);
        return;
    }
    c.done.exchange(n, std::memory_order_seq_cst);
    if (c.waiters.load(std::memory_order_seq_cst) == 0) return;
    // the waiter checked the count under the lock: once the lock is had, it sleeps
    { std::lock_guard<std::mutex> guard(c.lock); }
    c.moved.notify_all();
}

namespace {

// The residuals of the coded blocks, dequantised and transformed where they
// lie, added to the prediction in dst; luma blocks in the order the stream
// sent them.
void add_residuals(const dsp_table &dsp, const mb_record &rec, const mb_target &dst) {
    if (!rec.coded) return;
    int16_t *r = rec.res;
    for (int k = 0; k < 4; ++k) {
        const int b = luma_order(rec.op, k);
        if (!(rec.coded & (1u << b))) continue;
        dsp.dequant_idct8x8(rec.qp, r);
        dsp.add_residual8(dst.y + (8 * (b >> 1)) * dst.luma_stride + 8 * (b & 1), r,
                          dst.luma_stride);
        r += 64;
    }
    for (int b = 4; b < 6; ++b) {
        if (!(rec.coded & (1u << b))) continue;
        dsp.dequant_idct8x8(rec.qp, r);
        dsp.add_residual8(b == 4 ? dst.cr : dst.cb, r, dst.chroma_stride);
        r += 64;
    }
}

void reconstruct_intra(const dsp_table &dsp, const mb_record &rec, const mb_target &dst) {
    // the prediction routines take every block at its place; the slots of
    // blocks without a residual are never read
    alignas(16) int16_t res[64 * 6];
    const int16_t *r = rec.res;
    for (int b = 0; b < 6; ++b) {
        if (!(rec.coded & (1u << b))) continue;
        std::memcpy(res + 64 * b, r, 64 * sizeof(int16_t));
        dsp.dequant_idct8x8(rec.qp, res + 64 * b);
        r += 64;
    }
    dsp.intra_luma_mb(dst.y, dst.luma_stride, res, rec.intra.modes, rec.intra.luma_flags);
    dsp.intra_chroma_mb(dst.cr, dst.cb, dst.chroma_stride, res + 64 * 4, rec.intra.chroma_mode,
                        rec.intra.chroma_flags);
}

void reconstruct_halves(const recon_context &r, const mb_record &rec, const mb_target &dst, int mbx,
                        int mby) {
    const dsp_table &dsp = *r.dsp;
    const reference_planes &ref = r.refs[rec.ref];
    const bool columns = rec.op == mb_op::halves_8x16;
    for (int b = 0; b < 4; ++b) {
        const bool second = columns ? (b & 1) != 0 : b >= 2;
        const int bx = 2 * mbx + (b & 1), by = 2 * mby + (b >> 1);
        mc_put_block(dsp, dst.y + (8 * (b >> 1)) * dst.luma_stride + 8 * (b & 1), dst.luma_stride,
                     ref.y, 8 * bx, 8 * by, rec.inter.mv[second ? 1 : 0], 8);
    }
    mc_put_block_pair(dsp, dst.cr, dst.cb, dst.chroma_stride, ref.cr, ref.cb, 8 * mbx, 8 * mby,
                      rec.inter.cmv[0]);
    add_residuals(dsp, rec, dst);
}

void reconstruct_bi_blocks(const recon_context &r, const mb_record &rec, const mb_target &dst,
                           int mbx, int mby) {
    const dsp_table &dsp = *r.dsp;
    const reference_planes &f = r.refs[ref_previous], &g = r.refs[ref_newest];
    const motion_vector *v = r.vectors + rec.vectors;
    for (int b = 0; b < 4; ++b) {
        const int bx = 2 * mbx + (b & 1), by = 2 * mby + (b >> 1);
        mc_bipred_block(dsp, dst.y + (8 * (b >> 1)) * dst.luma_stride + 8 * (b & 1),
                        dst.luma_stride, f.y, g.y, 8 * bx, 8 * by, v[2 * b], v[2 * b + 1], 8);
    }
    mc_bipred_block_pair(dsp, dst.cr, dst.cb, dst.chroma_stride, f.cr, f.cb, g.cr, g.cb, 8 * mbx,
                         8 * mby, rec.inter.cmv[0], rec.inter.cmv[1]);
    add_residuals(dsp, rec, dst);
}

// Intra macroblocks whose upper blocks read the row above (its samples up to
// the macroblock above and to the right).
bool reads_row_above(const mb_record &rec) {
    constexpr uint32_t upper_luma = (intra_luma_top | intra_luma_top_right) * 0x0101u;
    return (rec.intra.luma_flags & upper_luma) != 0 ||
           (rec.intra.chroma_flags & (intra_chroma_top | intra_chroma_top_left)) != 0;
}

} // namespace

void reconstruct_mb_row(const recon_context &r, const mb_record *records, int mby,
                        row_count *rows) {
    row_count *above = mby > 0 ? &rows[mby - 1] : nullptr;
    row_count &done = rows[mby];
    const dsp_table &dsp = *r.dsp;
    picture &cur = *r.cur;
    const int ls = cur.luma_stride, cs = cur.chroma_stride;
    const int cols = (cur.W8 + 1) / 2;
    for (int mbx = 0; mbx < cols; ++mbx) {
        const mb_record &rec = records[mbx];
        const int offset = (8 * mby) * cs + 8 * mbx;
        const mb_target dst{cur.y + (16 * mby) * ls + 16 * mbx, cur.cr + offset, cur.cb + offset,
                            ls, cs};
        switch (rec.op) {
        case mb_op::none:
            break;
        case mb_op::intra:
            if (above && reads_row_above(rec)) await_count(*above, mbx + 2 < cols ? mbx + 2 : cols);
            reconstruct_intra(dsp, rec, dst);
            break;
        case mb_op::one_vector:
            mc_put_macroblock(dsp, dst, r.refs[rec.ref], mbx, mby, rec.inter.mv[0],
                              rec.inter.cmv[0]);
            add_residuals(dsp, rec, dst);
            break;
        case mb_op::halves_16x8:
        case mb_op::halves_8x16:
            reconstruct_halves(r, rec, dst, mbx, mby);
            break;
        case mb_op::bi_one:
            mc_bipred_macroblock(dsp, dst, r.refs[ref_previous], r.refs[ref_newest], mbx, mby,
                                 rec.inter.mv[0], rec.inter.mv[1], rec.inter.cmv[0],
                                 rec.inter.cmv[1]);
            add_residuals(dsp, rec, dst);
            break;
        case mb_op::bi_blocks:
            reconstruct_bi_blocks(r, rec, dst, mbx, mby);
            break;
        }
        count_done(done, mbx + 1, mbx + 1 == cols);
    }
}

} // namespace zuldec
