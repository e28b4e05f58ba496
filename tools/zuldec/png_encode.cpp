/*
 * Builds a complete PNG in memory in three stages: each row is filtered, the filtered rows are
 * deflated together as one zlib stream, and the result is wrapped in chunks behind the signature.
 * Filtering compares a row with the unfiltered row above it, so it reads the caller's pixels and
 * never its own output. The output vector is touched only after compression has succeeded, so a
 * failure leaves its old contents in place.
 */
#include "png_encode.h"

#include <zlib.h>

#include <array>
#include <cstdlib>

namespace zuldec::cli {

namespace {

// Most significant byte first, as PNG wants its integers: 640 becomes 00 00 02 80.
void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A chunk: length, type, data, CRC over type and data.
void put_chunk(std::vector<uint8_t> &out, const char (&type)[5], const uint8_t *data, size_t size) {
    put_u32(out, static_cast<uint32_t>(size));
    const size_t type_at = out.size();
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(type[i]));
    for (size_t i = 0; i < size; ++i) out.push_back(data[i]);
    // The length field counts the data alone, but the CRC also covers the four type bytes, hence
    // size + 4 from type_at.
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), out.data() + type_at, static_cast<uInt>(size + 4));
    put_u32(out, static_cast<uint32_t>(crc));
}

// Picks the neighbour (a left, b above, c above left) closest to a + b - c, with ties going to a,
// then b. For a = 10, b = 20, c = 15 the estimate is 15 and c wins. The sums are done in int, as
// the estimate can lie outside 0..255.
uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Row y filtered by each of the five filters; the one whose bytes, read as signed, sum to the
// least magnitude is kept (the usual heuristic), its type byte first.
void filter_row(const uint8_t *row, const uint8_t *above, size_t bytes,
                std::array<std::vector<uint8_t>, 5> &trial, std::vector<uint8_t> &out) {
    // The left neighbour is the same colour of the previous pixel, three bytes back; neighbours
    // outside the picture count as 0.
    constexpr size_t bpp = 3;
    uint64_t best_sum = UINT64_MAX;
    size_t best = 0;
    for (size_t f = 0; f < 5; ++f) {
        std::vector<uint8_t> &t = trial[f];
        t.resize(bytes);
        uint64_t sum = 0;
        for (size_t i = 0; i < bytes; ++i) {
            const uint8_t a = i >= bpp ? row[i - bpp] : 0;
            const uint8_t b = above != nullptr ? above[i] : 0;
            const uint8_t c = i >= bpp && above != nullptr ? above[i - bpp] : 0;
            uint8_t predicted = 0;
            switch (f) {
            case 1:
                predicted = a;
                break;
            case 2:
                predicted = b;
                break;
            case 3:
                predicted = static_cast<uint8_t>((a + b) / 2);
                break;
            case 4:
                predicted = paeth(a, b, c);
                break;
            default:
                break;
            }
            // The difference wraps modulo 256, which a decoder undoes by adding: 5 - 10 is stored
            // as 251, and the sum below reads it as -5 and adds 5.
            t[i] = static_cast<uint8_t>(row[i] - predicted);
            sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(t[i])));
        }
        // Strictly less, so on a tie the lower filter number stays.
        if (sum < best_sum) {
            best_sum = sum;
            best = f;
        }
    }
    out.push_back(static_cast<uint8_t>(best));
    out.insert(out.end(), trial[best].begin(), trial[best].end());
}

} // namespace

bool encode_png_rgb(const uint8_t *rgb, uint32_t width, uint32_t height, std::vector<uint8_t> &png,
                    std::string &error) {
    // Every filtered row is one byte longer than its pixels, for the filter type: a 2x2 picture
    // gives 2 * (6 + 1) = 14 bytes.
    const size_t row_bytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> filtered;
    filtered.reserve((row_bytes + 1) * height);
    std::array<std::vector<uint8_t>, 5> trial;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = rgb + y * row_bytes;
        filter_row(row, y > 0 ? row - row_bytes : nullptr, row_bytes, trial, filtered);
    }

    // Goes in as the capacity and comes back as the bytes used. packed keeps its larger size, so
    // only packed_size tells where the data ends.
    uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
    std::vector<uint8_t> packed(packed_size);
    const int z = compress2(packed.data(), &packed_size, filtered.data(),
                            static_cast<uLong>(filtered.size()), Z_DEFAULT_COMPRESSION);
    if (z != Z_OK) {
        error = z == Z_MEM_ERROR ? "out of memory" : "zlib error " + std::to_string(z);
        return false;
    }

    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    png.assign(signature, signature + 8);
    // Signature 8, IHDR 13 + 12 = 25, then 12 bytes of length, type and CRC around the IDAT data
    // and again for the empty IEND.
    png.reserve(8 + 25 + 12 + packed_size + 12);
    // width, height, 8 bits a sample, colour type 2 (RGB), deflate, adaptive filters, no
    // interlace
    std::array<uint8_t, 13> header{};
    for (int i = 0; i < 4; ++i) {
        header[static_cast<size_t>(i)] = static_cast<uint8_t>(width >> (24 - 8 * i));
        header[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    header[8] = 8;
    header[9] = 2;
    put_chunk(png, "IHDR", header.data(), header.size());
    put_chunk(png, "IDAT", packed.data(), packed_size);
    put_chunk(png, "IEND", nullptr, 0);
    return true;
}

} // namespace zuldec::cli
