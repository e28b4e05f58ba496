// Transport loss simulation: cut each frame into fragments, drop some, hand the decoder what
// is left and the fragment list, and count what was lost.
#pragma once

#include "syntax.h"
#include "zuldec.h"

#include <cstdint>
#include <vector>

namespace zuldec::cli {

struct loss_stats {
    uint64_t fragments = 0;
    uint64_t fragments_lost = 0;
    uint64_t slices = 0;
    uint64_t slices_lost = 0;
    uint64_t frames_hit = 0; // frames that lost at least one fragment
};

// splitmix64: a fixed sequence for every seed.
class loss_random {
  public:
    explicit loss_random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; } // [0, 1)

  private:
    uint64_t state_;
};

class loss_simulator {
  public:
    loss_simulator(double rate, uint32_t fragment_size, uint64_t seed)
        : rate_(rate), fragment_size_(fragment_size == 0 ? 1 : fragment_size), random_(seed) {}

    // Cuts the frame into fragments and drops each with the loss rate.  Afterwards present()
    // holds the bytes that arrived, back to back, and list() describes them.
    void apply(const uint8_t *data, size_t size, const frame_fields &fields);

    const std::vector<uint8_t> &present() const { return present_; }
    const fragment_list &list() const { return list_; }
    const loss_stats &stats() const { return stats_; }

  private:
    double rate_;
    uint32_t fragment_size_;
    loss_random random_;
    std::vector<uint8_t> present_;
    std::vector<fragment> fragments_;
    std::vector<size_t> starts_; // frame offset of every fragment
    fragment_list list_{0, nullptr};
    loss_stats stats_;
};

} // namespace zuldec::cli
