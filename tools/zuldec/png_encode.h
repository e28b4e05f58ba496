// An 8-bit RGB picture as a PNG file in memory, compressed with zlib: the tool's own writer,
// so that PNG output needs only zlib on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zuldec::cli {

// Encodes width x height pixels of rgb (3 bytes a pixel, red first, rows packed) into png,
// replacing what it held.  False with the reason in error when zlib fails (memory).
bool encode_png_rgb(const uint8_t *rgb, uint32_t width, uint32_t height, std::vector<uint8_t> &png,
                    std::string &error);

} // namespace zuldec::cli
