// libFuzzer target: the input is a stored stream whose first bytes choose the
// processor set and how frames are cut into fragments and lost. Every frame
// goes through decode() from a heap buffer of exactly its size.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zuldec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t fragment_bytes = uint8_t(16 + data[1]);
    data += 2;
    size -= 2;
    zuldec_set_cpu_mask((mode & 1) ? 0u : ZULDEC_CPU_ALL);
    zuldec_decoder *d = create_decoder();
    if (!d) return 0;
    std::vector<uint8_t> out;
    size_t pos = 0;
    unsigned lost_state = mode;
    while (pos < size) {
        int leading = 0;
        const int left = size - pos > 1 << 24 ? 1 << 24 : int(size - pos);
        const int end = get_frame_length(data + pos, left, &leading);
        if (end <= leading || end > left) break;
        const std::vector<uint8_t> frame(data + pos + leading, data + pos + end);
        pos += size_t(end);
        // the output buffer follows the largest size announced so far; the
        // decoder reads a short header's missing bytes as zeros, so do the same
        uint8_t head[14] = {};
        std::memcpy(head, frame.data(), std::min(frame.size(), sizeof head));
        int w = 0, h = 0;
        if (get_frame_params(head, &w, &h) == 1 && w <= 4096 && h <= 4096) {
            const size_t need = size_t(w) * size_t(h) + 2 * size_t(w / 2) * size_t(h / 2);
            if (need > out.size()) out.resize(need);
        }
        if (out.empty()) out.resize(1);
        if (!(mode & 2)) {
            decode(d, frame.data(), int(frame.size()), out.data(), nullptr);
            continue;
        }
        // fragments of fragment_bytes; a simple generator drops some of them
        std::vector<fragment> frags;
        std::vector<uint8_t> present;
        for (size_t off = 0; off < frame.size(); off += fragment_bytes) {
            const uint32_t len = uint32_t(std::min<size_t>(fragment_bytes, frame.size() - off));
            lost_state = lost_state * 1103515245u + 12345u;
            const bool lost = ((lost_state >> 16) & 7) == 0;
            frags.push_back({len, lost ? 1u : 0u});
            if (!lost)
                present.insert(present.end(), frame.begin() + long(off),
                               frame.begin() + long(off + len));
        }
        const fragment_list fl{uint32_t(frags.size()), frags.data()};
        std::vector<uint8_t> in(present);
        decode(d, in.data(), int(in.size()), out.data(), &fl);
    }
    if (!out.empty()) zuldec_flush(d, out.data());
    free_decoder(d);
    return 0;
}
