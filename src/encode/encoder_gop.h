// Picture types and coding order.
//
// Types are planned in display order: from a repeating pattern of the letters
// I (intra), P (predicted), K (key-predicted) and B (bidirectional), or from
// the B-picture count between reference pictures and the intra and
// key-predicted periods. Bidirectional pictures are coded after the later of
// their two references (display I0 B1 B2 P3 is coded I0 P3 B1 B2; the decoder
// restores the display order).
//
// A group of bidirectional pictures whose earlier reference is a key picture
// cannot end in a key picture: decoding a key picture retires the previous
// one, which the group still needs. A key-predicted picture there becomes a
// predicted one; an intra picture there turns the group into predicted
// pictures.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bitstream/coding_type.h"

namespace zuldec {

struct gop_config {
    std::string pattern; // e.g. "IBBPBBPBBK"; empty: use the counts below
    int bframes = 0;     // bidirectional pictures between references
    int keyint = 0;      // an intra picture at least every keyint pictures (0: the first only)
    int kpint = 0;       // a key-predicted picture every kpint pictures (0: none)
};

// false when the pattern has other letters or no reference picture
bool gop_valid(const gop_config &cfg);

// Planned type of display picture n (the first is always intra).
coding_type planned_type(const gop_config &cfg, int n);

struct coded_picture {
    int display = 0; // display index
    coding_type type = coding_type::intra;
};

// Display pictures waiting for their later reference; turns them into coded
// order as references arrive.
struct gop_state {
    gop_config cfg;
    int next_display = 0;
    std::optional<coding_type> last_ref_type; // of the latest coded reference picture
    std::vector<int> waiting; // display indices of bidirectional pictures not yet coded
};

// Adds display picture n = state.next_display and appends the pictures that
// can be coded now, in coding order.
void gop_push(gop_state &state, std::vector<coded_picture> &out);
// End of input: the waiting pictures, the last as a predicted reference.
void gop_flush(gop_state &state, std::vector<coded_picture> &out);

} // namespace zuldec
