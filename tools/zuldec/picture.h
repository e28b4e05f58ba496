// A decoded picture as decode() lays it out: luma, then the plane used as U (Cb), then the
// plane used as V (Cr), rows packed; each chroma plane is (width / 2) x (height / 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuldec::cli {

struct picture_ref {
    const uint8_t *data = nullptr;
    int width = 0;
    int height = 0;
    int64_t index = 0; // display order, counted from the first picture of the stream
    int concealed = 0; // slices the decoder concealed in it (0: all decoded from their data)
};

// Bytes of a decoded picture of this size.
inline size_t picture_bytes(int width, int height) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
    return w * h + 2 * (w / 2) * (h / 2);
}

// The picture with both dimensions rounded up to even numbers: luma gets a copy of its last
// column or row, chroma planes become ((width + 1) / 2) x ((height + 1) / 2) the same way.
// That is the layout of 4:2:0 Y4M files and the converter's input.  For even sizes the bytes
// are the same as the input's.
void pad_to_even(const picture_ref &pic, bool pad_luma, std::vector<uint8_t> &out);

} // namespace zuldec::cli
