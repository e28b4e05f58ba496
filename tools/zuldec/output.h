// Where decoded pictures go: one small interface, one writer per format (output_*.cpp).
#pragma once

#include "picture.h"
#include "status.h"

#include <cstdio>
#include <memory>
#include <string>

namespace zuldec::cli {

class output_writer {
  public:
    virtual ~output_writer() = default;
    // Checks before any decoding that the output can be written: creates its file or folder.
    virtual status open() = 0;
    // Takes one picture (with at least one sample).
    virtual status write(const picture_ref &pic) = 0;
    // After the last picture: completes and closes the output.
    virtual status finish() = 0;
    // After a failure anywhere: closes the output and deals with what was written (removes a
    // file a failed write left torn, keeps one that holds whole pictures).  Returns a note for
    // the user saying what is left, or "" when nothing was written.
    virtual std::string abandon() = 0;
};

std::unique_ptr<output_writer> make_y4m_writer(const std::string &path, int fps_num, int fps_den,
                                               bool split);
std::unique_ptr<output_writer> make_yuv_writer(const std::string &path, bool split);
std::unique_ptr<output_writer> make_png_writer(const std::string &dir);
std::unique_ptr<output_writer> make_md5_writer(const std::string &path); // "-": stdout
std::unique_ptr<output_writer> make_null_writer();

// Whether the tool itself made a file, and which one: only such a file is ever deleted after
// a failure (never a symlink, a device, or a file that was there before).
struct created_mark {
    bool created = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// Opens path for writing: a new file when none is there (marked as created), otherwise the
// existing one, truncated.  Null and errno set on failure.
std::FILE *open_for_writing(const std::string &path, created_mark &mark);
// Deletes path if it is still the regular file the mark says the tool created; true if so.
bool remove_if_created(const std::string &path, const created_mark &mark);

// A file, or standard output for "-", with every failure turned into a message.
class output_file {
  public:
    output_file() = default;
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;
    ~output_file();

    status open(const std::string &path);
    status write(const void *data, size_t size);
    status close();
    // Closes the file and deletes it if the tool created it (standard output is only
    // flushed); also after close().  True when it was deleted.
    bool remove();

    bool is_open() const { return file_ != nullptr; }
    bool is_stdout() const { return file_ == stdout; }
    const std::string &path() const { return path_; }
    // Name for messages: 'path' or standard output.
    std::string display_name() const;

  private:
    std::string path_;
    std::FILE *file_ = nullptr;
    created_mark mark_;
};

// Pictures of one size per file: a .y4m or .yuv output.  Without splitting, a picture of
// another size is refused; with it, every run of pictures of one size gets its own file named
// STEM-N-WxH.EXT.
class sized_output {
  public:
    sized_output(std::string path, bool split) : path_(std::move(path)), split_(split) {}

    status open(); // creates the file now unless splitting (then checks the folder)
    // Makes the open file the one for pictures of w x h; header_due is set when the caller
    // must write a file header first.
    status prepare(const picture_ref &pic, bool &header_due);
    status write(const void *data, size_t size);
    void picture_done(int64_t index);
    status finish();
    std::string abandon();

  private:
    std::string segment_name(int width, int height) const;

    std::string path_;
    bool split_;
    output_file file_;
    int width_ = -1;
    int height_ = -1;
    int segments_ = 0;
    bool torn_ = false;   // a write failed inside a picture
    bool header_ = false; // the open file has its header
    int64_t first_ = -1;  // pictures in the open file
    int64_t last_ = -1;
};

// The format of an -o output: named by --format, or else by the path ("-" is Y4M on standard
// output, a file by its extension).  png: one file per picture in the folder -o names.
enum class output_format { y4m, yuv, md5, png, unknown };
output_format format_of(const std::string &path);
// "y4m", "yuv", "md5" or "png" (--format); false for anything else.
bool parse_format(const std::string &name, output_format &format);

// "'NAME'" for files, "standard output" for "-".
std::string display_path(const std::string &path);

} // namespace zuldec::cli
