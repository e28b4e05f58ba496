/*
 * Opens, writes, closes and, after a failure, cleans up the files that hold decoded pictures.
 * open_for_writing() records in a created_mark whether it made the file, and remove_if_created()
 * deletes only a file that still matches the mark. output_file wraps this around one stdio stream
 * or standard output, and sized_output drives one output_file, reopening it for each run of
 * equal-sized pictures when splitting. The order for sized_output is open(), then prepare(),
 * write() and picture_done() per picture, then finish(), or abandon() after a failure.
 */
#include "output.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zuldec::cli {

namespace {

#ifdef _WIN32
// Windows: files are written in binary mode and not inherited by child processes, and there
// are no symbolic links to tell from the file the tool made (files have no inode number either:
// a file of the same name is taken as the one created).
constexpr int write_flags = O_WRONLY | O_BINARY | O_NOINHERIT;
int status_of(const std::string &path, struct stat &st) { return ::stat(path.c_str(), &st); }
#else
constexpr int write_flags = O_WRONLY | O_CLOEXEC;
// lstat looks at a symbolic link itself, so a link at path fails the regular-file test in
// remove_if_created() and is kept.
int status_of(const std::string &path, struct stat &st) { return ::lstat(path.c_str(), &st); }
#endif

} // namespace

std::string display_path(const std::string &path) {
    return path == "-" ? "standard output" : "'" + path + "'";
}

output_format format_of(const std::string &path) {
    if (path == "-") return output_format::y4m;
    std::string ext = std::filesystem::path(path).extension().string();
    // Only ASCII letters are folded, independent of the locale, so "A.Y4M" is recognised as Y4M.
    for (char &c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == ".y4m") return output_format::y4m;
    if (ext == ".yuv") return output_format::yuv;
    if (ext == ".md5") return output_format::md5;
    return output_format::unknown;
}

bool parse_format(const std::string &name, output_format &format) {
    static constexpr struct {
        const char *name;
        output_format format;
    } names[] = {{"y4m", output_format::y4m},
                 {"yuv", output_format::yuv},
                 {"md5", output_format::md5},
                 {"png", output_format::png}};
    for (const auto &n : names)
        if (name == n.name) {
            format = n.format;
            return true;
        }
    return false;
}

std::FILE *open_for_writing(const std::string &path, created_mark &mark) {
    mark = created_mark{};
    // O_EXCL makes the test for an existing file and the creation one step, so success proves that
    // this call made the file.
    int fd = ::open(path.c_str(), write_flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        struct stat st {};
        // If fstat fails, the mark stays unset: the file is still used but will not be deleted
        // later.
        if (::fstat(fd, &st) == 0) {
            mark.created = true;
            mark.device = static_cast<unsigned long long>(st.st_dev);
            mark.inode = static_cast<unsigned long long>(st.st_ino);
        }
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), write_flags | O_TRUNC);
    }
    if (fd < 0) return nullptr;
    std::FILE *f = ::fdopen(fd, "wb");
    if (f == nullptr) {
        // Closing and deleting may change errno, which the caller reads for its message.
        const int e = errno;
        ::close(fd);
        remove_if_created(path, mark);
        errno = e;
    }
    return f;
}

bool remove_if_created(const std::string &path, const created_mark &mark) {
    if (!mark.created) return false;
    struct stat st {};
    if (status_of(path, st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Device and inode identify the file, so another one that has since taken the same name is
    // kept.
    if (static_cast<unsigned long long>(st.st_dev) != mark.device ||
        static_cast<unsigned long long>(st.st_ino) != mark.inode)
        return false;
    return ::unlink(path.c_str()) == 0;
}

output_file::~output_file() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

std::string output_file::display_name() const { return display_path(path_); }

status output_file::open(const std::string &path) {
    path_ = path;
    if (path == "-") {
        file_ = stdout;
        return success();
    }
    std::error_code ec;
    // Checked first to give a clear reason; the error_code overload keeps a failed lookup from
    // throwing.
    if (std::filesystem::is_directory(path, ec))
        return failure(exit_output, "cannot create " + display_name() + ": it is a directory");
    file_ = open_for_writing(path, mark_);
    if (file_ == nullptr)
        return failure(exit_output, "cannot create " + display_name() + ": " + errno_text());
    return success();
}

status output_file::write(const void *data, size_t size) {
    if (file_ == nullptr) return failure(exit_output, "internal: write to a closed output");
    if (size > 0 && std::fwrite(data, 1, size, file_) != size)
        return failure(exit_output, "cannot write " + display_name() + ": " + errno_text());
    return success();
}

status output_file::close() {
    if (file_ == nullptr) return success();
    std::FILE *f = file_;
    // Cleared before closing, so a second close() succeeds without effect and remove() cannot
    // close the stream twice.
    file_ = nullptr;
    // Buffered data may reach the disk only here, so a full disk can show up now. The reason is
    // saved before fclose can change errno, and the file is closed even when the flush failed.
    bool ok = std::fflush(f) == 0;
    std::string reason = ok ? std::string() : errno_text();
    if (f != stdout && std::fclose(f) != 0 && ok) {
        ok = false;
        reason = errno_text();
    }
    if (!ok) return failure(exit_output, "cannot write " + display_name() + ": " + reason);
    return success();
}

bool output_file::remove() {
    if (file_ == stdout) {
        std::fflush(stdout);
        file_ = nullptr;
        return false;
    }
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    // path_ and mark_ survive close(), which is why removal still works after it; resetting the
    // mark makes a second call harmless to a later file of that name.
    const bool removed = remove_if_created(path_, mark_);
    mark_ = created_mark{};
    return removed;
}

status sized_output::open() {
    // When splitting, file names depend on picture sizes not known yet, so only the folder is
    // checked and prepare() opens the files.
    if (!split_) return file_.open(path_);
    std::filesystem::path dir = std::filesystem::path(path_).parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return failure(exit_output,
                       "cannot create files in '" + dir.string() + "': no such directory");
    if (::access(dir.string().c_str(), W_OK) != 0)
        return failure(exit_output,
                       "cannot create files in '" + dir.string() + "': " + errno_text());
    return success();
}

std::string sized_output::segment_name(int width, int height) const {
    const std::filesystem::path p(path_);
    std::filesystem::path name = p.parent_path();
    // For clip.y4m the first run at 640x480 becomes clip-0-640x480.y4m; numbering starts at 0
    // because prepare() raises segments_ after opening.
    name /= p.stem().string() + "-" + std::to_string(segments_) + "-" + std::to_string(width) +
            "x" + std::to_string(height) + p.extension().string();
    return name.string();
}

status sized_output::prepare(const picture_ref &pic, bool &header_due) {
    header_due = false;
    // header_ is false until the first picture, so that one always passes on to set the size and
    // request a header.
    if (header_ && pic.width == width_ && pic.height == height_) return success();
    if (header_ && !split_)
        return failure(exit_failure,
                       "picture " + std::to_string(pic.index) + " is " + std::to_string(pic.width) +
                           "x" + std::to_string(pic.height) + " but " + file_.display_name() +
                           " holds " + std::to_string(width_) + "x" + std::to_string(height_) +
                           " pictures (the stream changes size there); use --split to write "
                           "one file per size");
    if (split_) {
        if (file_.is_open()) {
            status st = file_.close();
            if (!st.ok()) return st;
        }
        status st = file_.open(segment_name(pic.width, pic.height));
        if (!st.ok()) return st;
        ++segments_;
        // The range describes only the file now open; abandon() and finish() read -1 as no
        // complete picture in it.
        first_ = -1;
        last_ = -1;
    }
    width_ = pic.width;
    height_ = pic.height;
    header_ = true;
    header_due = true;
    return success();
}

status sized_output::write(const void *data, size_t size) {
    status st = file_.write(data, size);
    if (!st.ok()) torn_ = true;
    return st;
}

void sized_output::picture_done(int64_t index) {
    if (first_ < 0) first_ = index;
    last_ = index;
}

status sized_output::finish() {
    // Standard output goes to close() instead, which flushes it and reports a failure. When
    // splitting without any picture, no file is open and close() simply succeeds.
    if (file_.is_open() && first_ < 0 && !file_.is_stdout()) {
        file_.remove(); // no picture: leave no headerless file behind
        return success();
    }
    return file_.close();
}

std::string sized_output::abandon() {
    if (!file_.is_open()) return "";
    const std::string name = file_.display_name();
    if (torn_) {
        // Asked before remove(), which clears the stream and with it the answer.
        const bool out = file_.is_stdout();
        if (file_.remove()) return "removed the incomplete output " + name;
        return out ? "the output on standard output is incomplete"
                   : name + " is incomplete (it was there before, so it is left in place)";
    }
    if (first_ < 0) {
        file_.remove();
        return "";
    }
    const bool out = file_.is_stdout();
    // Whole pictures are kept, but a failure while closing means the tail may be missing, so the
    // file is then treated like a torn one.
    if (!file_.close().ok() && !out) {
        if (file_.remove()) return "removed the incomplete output " + name;
        return name + " is incomplete (it was there before, so it is left in place)";
    }
    return name + " is incomplete: it holds pictures " + std::to_string(first_) + " to " +
           std::to_string(last_) + " only";
}

} // namespace zuldec::cli
