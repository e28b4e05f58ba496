#include "loss.h"

#include <algorithm>

namespace zuldec::cli {

uint64_t loss_random::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void loss_simulator::apply(const uint8_t *data, size_t size, const frame_fields &fields) {
    present_.clear();
    fragments_.clear();
    starts_.clear();
    bool hit = false;
    for (size_t pos = 0; pos < size; pos += fragment_size_) {
        const size_t len = std::min<size_t>(fragment_size_, size - pos);
        // Fragments holding sequence header bytes always arrive, as a transport carries them
        // reliably; without them nothing at all could be decoded.
        const bool header = fields.has_sequence && pos < 12;
        const bool lost = random_.uniform() < rate_ && !header;
        fragments_.push_back({static_cast<uint32_t>(len), lost ? 1u : 0u});
        starts_.push_back(pos);
        if (lost) {
            hit = true;
            ++stats_.fragments_lost;
        } else {
            present_.insert(present_.end(), data + pos, data + pos + len);
        }
    }
    stats_.fragments += fragments_.size();
    if (hit) ++stats_.frames_hit;
    list_.count = static_cast<uint32_t>(fragments_.size());
    list_.fragments = fragments_.data();

    // A slice is counted lost when a byte of its start code was dropped, or when a dropped
    // fragment begins after its start code, up to and including the next slice's start code:
    // the decoder then has no usable data for it (a slice is not trusted when the fragment
    // after it went missing, even if it ended right at the boundary).
    stats_.slices += fields.slices.size();
    for (size_t i = 0; i < fields.slices.size(); ++i) {
        const size_t start = fields.slices[i].offset;
        const size_t next = i + 1 < fields.slices.size() ? fields.slices[i + 1].offset : size;
        bool lost = false;
        for (size_t f = 0; f < fragments_.size() && !lost; ++f) {
            if (fragments_[f].lost == 0) continue;
            const size_t fs = starts_[f];
            const size_t fe = fs + fragments_[f].length;
            const bool code_dropped = fs < start + 4 && fe > start;
            const bool cut = fs > start && fs <= next;
            lost = code_dropped || cut;
        }
        if (lost) ++stats_.slices_lost;
    }
}

} // namespace zuldec::cli
