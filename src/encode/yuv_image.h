// Planar 4:2:0 pictures as the encoder takes them in: luma, then Cb, then Cr,
// rows packed. Chroma planes are (width + 1) / 2 x (height + 1) / 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuldec {

struct yuv_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, cb, cr;

    int chroma_width() const { return (width + 1) / 2; }
    int chroma_height() const { return (height + 1) / 2; }
    void resize(int w, int h) {
        width = w;
        height = h;
        y.assign(size_t(w) * size_t(h), 0);
        cb.assign(size_t(chroma_width()) * size_t(chroma_height()), 128);
        cr.assign(size_t(chroma_width()) * size_t(chroma_height()), 128);
    }
    // bytes of one picture in the decoder's output layout (Y, Cb, Cr)
    size_t frame_bytes() const { return y.size() + cb.size() + cr.size(); }
};

} // namespace zuldec
