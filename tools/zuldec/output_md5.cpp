// One line per picture, "INDEX WxH MD5" over its planes as decoded (with " concealed=N" after
// it when the decoder concealed N of its slices), then "all COUNT MD5" over every picture
// written, in order.
#include "md5.h"
#include "output.h"

#include <filesystem>

namespace zuldec::cli {

namespace {

// Two digests run side by side over the same bytes: picture_ for the current line, all_ for the
// closing one. finish() ends a complete run, while abandon() tidies up after one that stopped
// early and returns a note for the user, or an empty string when there is nothing to tell.
class md5_writer final : public output_writer {
  public:
    explicit md5_writer(const std::string &path) : path_(path) {}

    status open() override { return file_.open(path_); }

    status write(const picture_ref &pic) override {
        // Rows are packed, so one byte count covers all three planes: 16x16 gives 256 + 2 * 64 =
        // 384.
        const size_t n = picture_bytes(pic.width, pic.height);
        picture_.update(pic.data, n);
        all_.update(pic.data, n);
        const std::string line =
            std::to_string(pic.index) + " " + std::to_string(pic.width) + "x" +
            std::to_string(pic.height) + " " + picture_.hex_digest() +
            (pic.concealed > 0 ? " concealed=" + std::to_string(pic.concealed) : std::string()) +
            "\n";
        // Counted before the write, so that after a failed first write abandon() does not take the
        // list for one that was never begun.
        ++count_;
        return file_.write(line.data(), line.size());
    }

    status finish() override {
        const std::string line = "all " + std::to_string(count_) + " " + all_.hex_digest() + "\n";
        status st = file_.write(line.data(), line.size());
        if (!st.ok()) return st;
        return file_.close();
    }

    std::string abandon() override {
        if (!file_.is_open()) return "";
        const std::string name = file_.display_name();
        const bool out = file_.is_stdout();
        // No picture was listed, so the file goes without a note; standard output cannot be
        // removed and falls through to the messages below.
        if (count_ == 0 && !out) {
            file_.remove();
            return "";
        }
        if (!file_.close().ok() && !out) {
            if (file_.remove()) return "removed the incomplete output " + name;
            return name + " is incomplete (it was there before, so it is left in place)";
        }
        return "the MD5 list on " + name + " is incomplete (no 'all' line)";
    }

  private:
    std::string path_;
    output_file file_;
    md5_hasher picture_;
    md5_hasher all_;
    int64_t count_ = 0;
};

} // namespace

std::unique_ptr<output_writer> make_md5_writer(const std::string &path) {
    return std::make_unique<md5_writer>(path);
}

} // namespace zuldec::cli
