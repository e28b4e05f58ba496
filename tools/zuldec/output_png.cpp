// One RGB PNG per picture, DIR/NNNNNN.png by display index, through the library's converter.
#include "output.h"
#include "png_encode.h"
#include "zuldec.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zuldec::cli {

namespace {

// Each write() takes one picture through a chain of buffers, padded_ (odd sizes only), rgb32_,
// rgb_ and encoded_, into a file of its own that is closed before write() returns. The buffers are
// members so that their memory is reused from picture to picture. open() has to come first, since
// write() does not create the directory.
class png_writer final : public output_writer {
  public:
    explicit png_writer(const std::string &dir) : dir_(dir) {}

    status open() override {
        std::error_code ec;
        if (std::filesystem::exists(dir_, ec) && !std::filesystem::is_directory(dir_, ec))
            return failure(exit_output, "cannot write PNGs into '" + dir_ + "': not a directory");
        // Sets ec afresh, so an error left by the checks above does not count. A directory that
        // already exists is no error here.
        std::filesystem::create_directories(dir_, ec);
        if (ec) return failure(exit_output, "cannot create '" + dir_ + "': " + ec.message());
        return success();
    }

    status write(const picture_ref &pic) override {
        // The converter works on whole 2x2 blocks: give it an even-sized copy for odd sizes.
        const int ew = (pic.width + 1) / 2 * 2;
        // Integer division rounds up to even: 5 gives 6 / 2 * 2 = 6, and 6 gives 7 / 2 * 2 = 6.
        const int eh = (pic.height + 1) / 2 * 2;
        const uint8_t *src = pic.data;
        if (ew != pic.width || eh != pic.height) {
            pad_to_even(pic, true, padded_);
            src = padded_.data();
        }
        rgb32_.resize(static_cast<size_t>(ew) * static_cast<size_t>(eh) * 4);
        convert_yv12_to_rgb32(src, rgb32_.data(), ew, eh, ew, ew / 2, ew * 4);
        const size_t w = static_cast<size_t>(pic.width);
        const size_t h = static_cast<size_t>(pic.height);
        rgb_.resize(w * h * 3);
        // Source rows are ew pixels apart and target rows w pixels, which drops the padding column
        // and row again: for 5x3 a source row takes 6 * 4 = 24 bytes, a target row 15.
        for (size_t y = 0; y < h; ++y) {
            const uint8_t *s = rgb32_.data() + y * static_cast<size_t>(ew) * 4;
            uint8_t *d = rgb_.data() + y * w * 3;
            for (size_t x = 0; x < w; ++x) { // bytes 1, 2, 3 hold blue, green, red
                d[3 * x] = s[4 * x + 3];
                d[3 * x + 1] = s[4 * x + 2];
                d[3 * x + 2] = s[4 * x + 1];
            }
        }
        char name[32];
        // Six digits are the minimum, not a limit: 42 gives 000042.png, 1234567 keeps its seven
        // digits.
        std::snprintf(name, sizeof name, "%06lld.png", static_cast<long long>(pic.index));
        const std::string path = (std::filesystem::path(dir_) / name).string();

        // Encoded in memory first, then written by the tool itself: a failed write reports the
        // system's reason (a full disk, a size limit).
        std::string why_not;
        if (!encode_png_rgb(rgb_.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                            encoded_, why_not))
            return failure(exit_output, "cannot encode '" + path + "': " + why_not);
        created_mark mark;
        std::FILE *file = open_for_writing(path, mark);
        if (file == nullptr)
            return failure(exit_output, "cannot create '" + path + "': " + errno_text());
        bool ok = std::fwrite(encoded_.data(), 1, encoded_.size(), file) == encoded_.size();
        // errno is read at once because later calls may overwrite it; the steps below keep the
        // first reason found.
        std::string why = ok ? std::string() : errno_text();
        // fwrite may only have filled the stream's buffer, so a full disk can show up as late as
        // the flush or the close.
        if (std::fflush(file) != 0 && ok) {
            ok = false;
            why = errno_text();
        }
        if (std::fclose(file) != 0 && ok) {
            ok = false;
            why = errno_text();
        }
        if (!ok) {
            const bool removed = remove_if_created(path, mark);
            return failure(exit_output, "cannot write '" + path + "': " + why +
                                            (removed ? " (removed it)" : ""));
        }
        // Reached only once the file is complete, so the range that abandon() reports leaves out a
        // picture whose write failed.
        if (first_ < 0) first_ = pic.index;
        last_ = pic.index;
        ++count_;
        return success();
    }

    status finish() override { return success(); }

    std::string abandon() override {
        if (count_ == 0) return "";
        return "'" + dir_ + "' is incomplete: it holds the PNGs of pictures " +
               std::to_string(first_) + " to " + std::to_string(last_) + " only";
    }

  private:
    std::string dir_;
    std::vector<uint8_t> padded_;
    std::vector<uint8_t> rgb32_;
    std::vector<uint8_t> rgb_;
    std::vector<uint8_t> encoded_;
    int64_t first_ = -1;
    int64_t last_ = -1;
    int64_t count_ = 0;
};

} // namespace

std::unique_ptr<output_writer> make_png_writer(const std::string &dir) {
    return std::make_unique<png_writer>(dir);
}

} // namespace zuldec::cli
