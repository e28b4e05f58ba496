// YUV4MPEG2 with 4:2:0 samples.  Odd sizes get their chroma planes padded to
// ((w + 1) / 2) x ((h + 1) / 2) as the format requires; even sizes are the decoded bytes.
#include "output.h"

#include <cstdio>
#include <vector>

namespace zuldec::cli {

namespace {

// Leaves file choice, size changes and clean-up to sized_output and adds the Y4M framing: a stream
// header when a file starts, then a FRAME line before each picture's planes.
class y4m_writer final : public output_writer {
  public:
    y4m_writer(const std::string &path, int fps_num, int fps_den, bool split)
        : out_(path, split), fps_num_(fps_num), fps_den_(fps_den) {}

    status open() override { return out_.open(); }

    status write(const picture_ref &pic) override {
        bool header_due = false;
        status st = out_.prepare(pic, header_due);
        if (!st.ok()) return st;
        // Due at the start of each file, so with splitting every segment carries a header with its
        // own size.
        if (header_due) {
            char header[128];
            const int n =
                std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n",
                              pic.width, pic.height, fps_num_, fps_den_);
            // Four ints and the fixed text stay well below 128 characters, so n is the full header
            // length.
            st = out_.write(header, static_cast<size_t>(n));
            if (!st.ok()) return st;
        }
        st = out_.write("FRAME\n", 6);
        if (!st.ok()) return st;
        // True when either dimension is odd. A 5x3 picture keeps its 15 luma bytes while each
        // chroma plane grows from 2x1 to 3x2, giving 27 bytes instead of 19.
        const bool odd = (pic.width | pic.height) & 1;
        if (odd) {
            pad_to_even(pic, false, padded_);
            st = out_.write(padded_.data(), padded_.size());
        } else {
            st = out_.write(pic.data, picture_bytes(pic.width, pic.height));
        }
        if (!st.ok()) return st;
        out_.picture_done(pic.index);
        return success();
    }

    status finish() override { return out_.finish(); }
    std::string abandon() override { return out_.abandon(); }

  private:
    sized_output out_;
    int fps_num_;
    int fps_den_;
    std::vector<uint8_t> padded_;
};

} // namespace

std::unique_ptr<output_writer> make_y4m_writer(const std::string &path, int fps_num, int fps_den,
                                               bool split) {
    return std::make_unique<y4m_writer>(path, fps_num, fps_den, split);
}

} // namespace zuldec::cli
