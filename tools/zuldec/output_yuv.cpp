// Raw planar 4:2:0: every picture's bytes exactly as decoded (Y, U, V, rows packed).
#include "output.h"

namespace zuldec::cli {

namespace {

class yuv_writer final : public output_writer {
  public:
    yuv_writer(const std::string &path, bool split) : out_(path, split) {}

    status open() override { return out_.open(); }

    status write(const picture_ref &pic) override {
        bool header_due = false; // raw files have no header
        status st = out_.prepare(pic, header_due);
        if (!st.ok()) return st;
        st = out_.write(pic.data, picture_bytes(pic.width, pic.height));
        if (!st.ok()) return st;
        out_.picture_done(pic.index);
        return success();
    }

    status finish() override { return out_.finish(); }
    std::string abandon() override { return out_.abandon(); }

  private:
    sized_output out_;
};

} // namespace

std::unique_ptr<output_writer> make_yuv_writer(const std::string &path, bool split) {
    return std::make_unique<yuv_writer>(path, split);
}

} // namespace zuldec::cli
