// YUV4MPEG2 streams of 8-bit 4:2:0 pictures: reading for the encoder, writing
// for reconstructions.
#pragma once

#include <cstdio>
#include <string>

#include "encode/yuv_image.h"

namespace zuldec {

struct y4m_info {
    int width = 0;
    int height = 0;
    int fps_num = 25;
    int fps_den = 1;
};

struct y4m_reader {
    std::FILE *file = nullptr;
    y4m_info info;
    std::string error; // set when a read fails for a reason other than the end
};

// Reads the stream header. false with reader.error set when the stream is not
// 8-bit 4:2:0 YUV4MPEG2 or the size is unusable.
bool y4m_open(y4m_reader &reader, std::FILE *file);
// Next picture; false at the end of the stream or on a damaged frame (error set).
bool y4m_read_frame(y4m_reader &reader, yuv_image &out);

bool y4m_write_header(std::FILE *file, const y4m_info &info);
bool y4m_write_frame(std::FILE *file, const yuv_image &img);

} // namespace zuldec
