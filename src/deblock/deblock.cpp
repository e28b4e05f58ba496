// In-loop deblocking filter, portable edge filters.
//
// Luma is filtered on every 8x8 block edge, chroma on macroblock edges only; the walk over the
// edges and their strengths are in deblock_internal.h.
#include "deblock/deblock.h"

#include <cstddef>

#include "common/int_math.h"
#include "deblock/deblock_internal.h"
#include "dsp/cpu.h"
#include "dsp/dsp_table.h"
#include "picture/picture.h"

namespace zuldec {

namespace {

using deblock_detail::thresholds;

// A bare narrowing, with no clipping. The strength-2 averages have weights summing to 4, so they
// stay within 0..255; the strength-1 results go through clip255 first.
inline uint8_t u8(int v) { return static_cast<uint8_t>(v); }

// One line across an edge: s points at q0, step goes from p0 to q0.
template <int Strength>
inline void filter_luma_line(uint8_t *s, ptrdiff_t step, const thresholds &t) {
    const int p0 = s[-step];
    const int q0 = s[0];
    const int p1 = s[-2 * step];
    const int q1 = s[step];
    // A large step is taken for picture content and left alone. The comparisons are strict, so an
    // alpha or beta of 0 filters nothing.
    if (abs_int(q0 - p0) >= t.alpha || abs_int(q0 - q1) >= t.beta || abs_int(p0 - p1) >= t.beta)
        return;
    const int p2 = s[-3 * step];
    const int q2 = s[2 * step];
    // ap and aq tell whether each side is flat as far as its third sample. They are taken from the
    // unfiltered samples, and each side is decided separately.
    const bool ap = abs_int(p0 - p2) < t.beta;
    const bool aq = abs_int(q0 - q2) < t.beta;
    if constexpr (Strength == 2) {
        // With alpha 20 the bound is 7, so a step of 6 is still small and one of 7 is not.
        const bool small = abs_int(q0 - p0) < (t.alpha >> 2) + 2;
        if (aq && small) {
            // The averages use the local copies, so writing one sample does not disturb the next.
            // With p0 = 100, q0 = 104 and q1 = 106, q0 becomes 416 >> 2 = 104 and q1 becomes 418
            // >> 2 = 104.
            s[0] = u8((p0 + 2 * q0 + q1 + 2) >> 2);
            s[step] = u8((p0 + q0 + 2 * q1 + 2) >> 2);
        } else {
            s[0] = u8((p0 + q0 + 2 * q1 + 2) >> 2);
        }
        if (ap && small) {
            s[-step] = u8((q0 + 2 * p0 + p1 + 2) >> 2);
            s[-2 * step] = u8((q0 + p0 + 2 * p1 + 2) >> 2);
        } else {
            s[-step] = u8((q0 + p0 + 2 * p1 + 2) >> 2);
        }
    } else {
        // The shift rounds down for negative values too, so the + 4 in the callers' sums makes it
        // round to nearest. The clamp then bounds the change to any sample by tc.
        const auto limit = [&t](int v) { return clamp_int(v >> 3, -t.tc, t.tc); };
        // For p1 = p0 = 100 and q0 = q1 = 108 the sum is 24 - 8 + 4 = 20, so d is 2: p0 rises to
        // 102 and q0 falls to 106. With tc = 1 they would become 101 and 107.
        const int d = limit(3 * (q0 - p0) + p1 - q1 + 4);
        const int np0 = clip255(p0 + d);
        const int nq0 = clip255(q0 - d);
        s[-step] = u8(np0);
        s[0] = u8(nq0);
        // The outer samples follow the already corrected inner ones.
        if (ap) s[-2 * step] = u8(clip255(p1 + limit(3 * (np0 - p1) + p2 - nq0 + 4)));
        // Mirror of the p side: the difference is taken outward from the edge, so the correction
        // is subtracted here where p1 adds it.
        if (aq) s[step] = u8(clip255(q1 - limit(3 * (q1 - nq0) + np0 - q2 + 4)));
    }
}

template <int Strength>
void filter_luma_segment(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const thresholds &t) {
    for (int i = 0; i < 8; ++i, s += pitch) filter_luma_line<Strength>(s, step, t);
}

// A 16-sample luma edge of two segments; pitch moves along the edge.
void filter_luma_edge(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const int (&bs)[2],
                      const thresholds &t) {
    // Each segment of 8 lines follows its own strength, and strength 0 matches neither branch, so
    // its samples stay. Chroma differs: there the first half decides the rule for both.
    for (int half = 0; half < 2; ++half, s += 8 * pitch) {
        if (bs[half] == 2) {
            filter_luma_segment<2>(s, step, pitch, t);
        } else if (bs[half] == 1 && t.tc != 0) {
            // With tc = 0 the strength-1 rule changes nothing.
            filter_luma_segment<1>(s, step, pitch, t);
        }
    }
}

// Chroma changes p0 and q0 only.
template <bool Strong>
inline void filter_chroma_line(uint8_t *s, ptrdiff_t step, const thresholds &t) {
    const int p0 = s[-step];
    const int q0 = s[0];
    const int p1 = s[-2 * step];
    const int q1 = s[step];
    // The same test as for luma, but with the thresholds of the chroma planes.
    if (abs_int(q0 - p0) >= t.alpha || abs_int(q0 - q1) >= t.beta || abs_int(p0 - p1) >= t.beta)
        return;
    if constexpr (Strong) {
        const bool small = abs_int(q0 - p0) < (t.alpha >> 2) + 2;
        const bool ap = abs_int(p0 - s[-3 * step]) < t.beta;
        const bool aq = abs_int(q0 - s[2 * step]) < t.beta;
        // Both flatness flags and all inputs are read before this first write, so the p0 line
        // below still works from the unfiltered q0. p1 and q1 are inputs only.
        s[0] = u8(aq && small ? (p0 + 2 * q0 + q1 + 2) >> 2 : (p0 + q0 + 2 * q1 + 2) >> 2);
        s[-step] = u8(ap && small ? (q0 + 2 * p0 + p1 + 2) >> 2 : (q0 + p0 + 2 * p1 + 2) >> 2);
    } else {
        // The same correction as the luma strength-1 rule, without the follow-up on the outer
        // samples.
        const int d = clamp_int((3 * (q0 - p0) + p1 - q1 + 4) >> 3, -t.tc, t.tc);
        s[-step] = u8(clip255(p0 + d));
        s[0] = u8(clip255(q0 - d));
    }
}

template <bool Strong>
void filter_chroma_edge_as(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const int (&bs)[2],
                           const thresholds &t) {
    for (int half = 0; half < 2; ++half, s += 4 * pitch) {
        // The strength serves only as an on/off switch here; Strong has already fixed the rule, so
        // a half of strength 1 can get the strong one.
        if (bs[half] == 0) continue;
        for (int i = 0; i < 4; ++i) filter_chroma_line<Strong>(s + i * pitch, step, t);
    }
}

// An 8-sample chroma edge: each half is filtered when its own strength is not 0, but the first
// half's strength picks the rule for both.
void filter_chroma_edge(uint8_t *s, ptrdiff_t step, ptrdiff_t pitch, const int (&bs)[2],
                        const thresholds &t) {
    // Strengths {2, 1} filter both halves with the strong rule, {1, 2} both with the weak one, and
    // {0, 2} only the second half, with the weak one.
    if (bs[0] == 2) {
        filter_chroma_edge_as<true>(s, step, pitch, bs, t);
    } else if (t.tc != 0) {
        // With tc = 0 the correction clamps to 0, so the whole edge can be skipped, even a second
        // half of strength 2.
        filter_chroma_edge_as<false>(s, step, pitch, bs, t);
    }
}

// The set of operations that deblock_picture_with takes as its template argument: strengths of a
// macroblock row, then luma and chroma edges. The walk is thus shared with the vector versions,
// and a change to a signature here has to match them.
struct portable_filters {
    template <deblock_detail::strength_rule Rule>
    static void pair_facts(const deblock_detail::strength_source &src, ptrdiff_t k, unsigned &first,
                           unsigned &second) {
        deblock_detail::pair_facts<Rule>(src, k, first, second);
    }

    template <deblock_detail::strength_rule Rule>
    static void row_strengths(const deblock_detail::strength_source &src,
                              const deblock_detail::mb_row &row, int first, int count,
                              deblock_detail::mb_strengths *out) {
        // Passes this type along as well, which makes pair_facts above available to the pairwise
        // computation.
        deblock_detail::strengths_by_pairs<Rule, portable_filters>(src, row, first, count, out);
    }

    thresholds luma;
    thresholds chroma;

    portable_filters(const thresholds &l, const thresholds &c) : luma(l), chroma(c) {}

    // step crosses the edge, pitch runs along it.
    template <bool Vertical>
    void luma_edge_pair(uint8_t *s, ptrdiff_t stride,
                        const deblock_detail::mb_strengths &bs) const {
        // A vertical edge is crossed sideways, one byte at a time, and followed down the rows; a
        // horizontal edge swaps the two. The line filters therefore need no direction of their
        // own.
        const ptrdiff_t step = Vertical ? 1 : stride, pitch = Vertical ? stride : 1;
        const deblock_detail::luma_pair_strengths<Vertical> pair(bs);
        filter_luma_edge(s, step, pitch, pair.first, luma);
        // The second edge lies 8 samples further across. The first touches samples -3..2 and this
        // one 5..10, so neither sees the other's changes.
        filter_luma_edge(s + 8 * step, step, pitch, pair.second, luma);
    }

    template <bool Vertical>
    void chroma_edges(uint8_t *cr, uint8_t *cb, ptrdiff_t stride,
                      const deblock_detail::mb_strengths &bs) const {
        const deblock_detail::chroma_strengths_of<Vertical> edge(bs);
        // Both planes use the same strengths and thresholds; only the samples differ.
        filter_chroma_edge(cr, Vertical ? 1 : stride, Vertical ? stride : 1, edge.bs, chroma);
        filter_chroma_edge(cb, Vertical ? 1 : stride, Vertical ? stride : 1, edge.bs, chroma);
    }
};

} // namespace

void deblock_picture(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                     int chroma_stride, int W8, int slice_height, int coding_type,
                     const block_record *block_info, const block_record *ref_a,
                     const block_record *ref_b, int qp) {
    // H8 counts 8x8 block rows, two to a macroblock row, so as end row it takes in every
    // macroblock row.
    deblock_detail::deblock_picture_with<portable_filters>(
        H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height, coding_type, block_info, ref_a,
        ref_b, qp, 0, H8);
}

void deblock_picture_rows(int H8, uint8_t *y, uint8_t *cr, uint8_t *cb, int luma_stride,
                          int chroma_stride, int W8, int slice_height, int coding_type,
                          const block_record *block_info, const block_record *ref_a,
                          const block_record *ref_b, int qp, int first_row, int end_row) {
    // The same instantiation as the whole-picture call, so the two can differ only in the range of
    // rows.
    deblock_detail::deblock_picture_with<portable_filters>(
        H8, y, cr, cb, luma_stride, chroma_stride, W8, slice_height, coding_type, block_info, ref_a,
        ref_b, qp, first_row, end_row);
}

namespace {

using raw_deblock = void (*)(int, uint8_t *, uint8_t *, uint8_t *, int, int, int, int, int,
                             const block_record *, const block_record *, const block_record *, int);

// A picture without a reference passes null here, and null records are a valid input of the
// filters.
const block_record *info_of(const picture *p) { return p ? p->block_info : nullptr; }

// The chroma planes go in the order the macroblock data codes them.
template <raw_deblock Filter>
void deblock_whole(picture &cur, const picture *ref_a, const picture *ref_b, int slice_height,
                   int qp) {
    // Filter is a template argument, so the wrappers below keep the plain whole_deblock signature
    // that the table stores.
    Filter(cur.H8, cur.y, cur.cr, cur.cb, cur.luma_stride, cur.chroma_stride, cur.W8, slice_height,
           int(cur.coding_type), cur.block_info, info_of(ref_a), info_of(ref_b), qp);
}

} // namespace

void deblock_ref(picture &cur, const picture *ref_a, const picture *ref_b, int slice_height,
                 int qp) {
    deblock_whole<deblock_picture>(cur, ref_a, ref_b, slice_height, qp);
}

void deblock_sse2(picture &cur, const picture *ref_a, const picture *ref_b, int slice_height,
                  int qp) {
    deblock_whole<deblock_picture_sse2>(cur, ref_a, ref_b, slice_height, qp);
}

void deblock_avx2(picture &cur, const picture *ref_a, const picture *ref_b, int slice_height,
                  int qp) {
    deblock_whole<deblock_picture_avx2>(cur, ref_a, ref_b, slice_height, qp);
}

void deblock_rows(whole_deblock filter, picture &cur, const picture *ref_a, const picture *ref_b,
                  int slice_height, int qp, int first_row, int end_row) {
    // The table entry's address identifies the instruction set. Anything other than the two vector
    // entries gets the portable rows, so a new filter needs a branch here too.
    const auto rows = filter == deblock_avx2   ? deblock_picture_rows_avx2
                      : filter == deblock_sse2 ? deblock_picture_rows_sse2
                                               : deblock_picture_rows;
    // Apart from the row range, these arguments must stay the same as in deblock_whole, or
    // row-by-row output would differ from the whole-picture pass.
    rows(cur.H8, cur.y, cur.cr, cur.cb, cur.luma_stride, cur.chroma_stride, cur.W8, slice_height,
         int(cur.coding_type), cur.block_info, info_of(ref_a), info_of(ref_b), qp, first_row,
         end_row);
}

// The deblocking filter; the SSE2 and AVX2 filters fall back on the one below
// them where their code is not built.
void fill_deblock_entries(dsp_table &t, unsigned features) {
    // Set first, so the entry is valid whatever the features are. Each later step needs the one
    // before: AVX2 reported without SSE2 still leaves the portable filter.
    t.deblock = deblock_ref;
    if (!(features & cpu_sse2)) return;
    t.deblock = deblock_sse2;
    if (!(features & cpu_avx2)) return;
    t.deblock = deblock_avx2;
}

} // namespace zuldec
