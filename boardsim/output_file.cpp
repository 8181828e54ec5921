/*
 * Collects output in memory and puts it in place in one step at the end. create opens either the
 * path itself or a temporary file beside the target, and an empty temporary_ tells the later steps
 * that there is nothing to rename or remove. The first error is kept in error_ and stops further
 * writing, so callers may leave write unchecked and rely on commit, which must come last.
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace boardsim {

namespace {

constexpr std::size_t BUFFER_BYTES = 1 << 16;

std::string temporary_suffix()
{
    // sizeof counts the terminating zero, 37 in all, so the index runs from 0 to 35.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += letters[random() % (sizeof letters - 1)];
    return s;
}

// Whether an absolute path lies under /ROOT.
bool under(const std::filesystem::path& path, const char* root)
{
    // Whole components are compared: /proc/1/fd splits into "/", "proc" and so on, while /process
    // does not match "proc".
    const auto normal = path.lexically_normal();
    auto part = normal.begin();
    return normal.is_absolute() && part != normal.end() && ++part != normal.end() && *part == root;
}

}  // namespace

bool written_straight(const std::filesystem::path& path)
{
    namespace fs = std::filesystem;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return true;
    // A descriptor's link (/dev/stdout, /dev/fd/1, /proc/self/fd/1) names an
    // open file, which may be a regular one, but not a place in a folder
    // where a file could be renamed: followed link by link, some step lies
    // in /proc.
    fs::path p = path;
    // The bound ends a circle of links. /dev/stdout takes two steps: its own folder is /dev, then
    // its target /proc/self/fd/1 lies in /proc.
    for (int step = 0; step < 40; ++step) {
        std::error_code ec;
        const fs::path folder = fs::canonical(p.parent_path().empty() ? fs::path(".") : p.parent_path(), ec);
        if (!ec && under(folder, "proc"))
            return true;
        if (!fs::is_symlink(p, ec))
            return false;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec)
            return false;
        // A relative link target counts from the folder that holds the link.
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return false;
}

std::optional<OutputFile> OutputFile::create(const std::filesystem::path& path, std::string& error)
{
    namespace fs = std::filesystem;
    OutputFile out;
    out.path_ = path;
    const auto failed = [&](int err) {
        error = "cannot write " + path.string() + ": " + std::strerror(err);
        return std::nullopt;
    };
    if (written_straight(path)) {
        out.fd_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
        if (!out.fd_)
            return failed(errno);
        return out;
    }
    std::error_code ec;
    // A link that cannot be resolved becomes the target itself, so the rename replaces the link.
    out.target_ = fs::is_symlink(path, ec) ? fs::canonical(path, ec) : path;
    if (ec)
        out.target_ = path;
    // The old file's own permission decides, as if it were written in place.
    if (::access(out.target_.c_str(), F_OK) == 0 && ::access(out.target_.c_str(), W_OK) != 0)
        return failed(errno);
    const fs::path folder = out.target_.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        out.temporary_ = folder / ("." + out.target_.filename().string() + "." + temporary_suffix() + ".part");
        out.fd_.reset(
            ::open(out.temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (out.fd_)
            return out;
        // Only a name already taken is worth another suffix; other errors would come back each
        // time.
        if (errno != EEXIST)
            break;
    }
    out.temporary_.clear();
    return failed(errno);
}

OutputFile::~OutputFile()
{
    if (!committed_ && !temporary_.empty() && fd_) {
        fd_.reset();
        ::unlink(temporary_.c_str());
    }
}

void OutputFile::fail(int err)
{
    // A later failure, such as one from close, must not hide the original cause.
    if (!error_)
        error_ = err;
}

bool OutputFile::flush()
{
    std::size_t done = 0;
    while (!error_ && done < buffer_.size()) {
        const ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno and would repeat forever, so it counts as an I/O
        // error.
        if (n <= 0)
            fail(n < 0 ? errno : EIO);
        else
            done += std::size_t(n);
    }
    written_ += done;
    buffer_.clear();
    return !error_;
}

bool OutputFile::write(std::string_view bytes)
{
    if (error_)
        return false;
    if (buffer_.size() + bytes.size() > BUFFER_BYTES && !flush())
        return false;
    // The buffer is empty here: with even one byte in it, 65536 more would have exceeded the limit
    // and forced the flush above. So assign drops nothing.
    if (bytes.size() >= BUFFER_BYTES) {
        buffer_.assign(bytes);
        return flush();
    }
    buffer_.append(bytes);
    return true;
}

bool OutputFile::commit(std::string& error)
{
    flush();
    // release gives up the descriptor, so that it is not closed a second time on destruction.
    if (::close(fd_.release()) != 0)
        fail(errno);
    // The rename waits for a successful close, which can still report a delayed write error.
    if (!error_ && !temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        fail(errno);
    if (error_) {
        if (!temporary_.empty())
            ::unlink(temporary_.c_str());
        error = "cannot write " + path_.string() + ": " + std::strerror(error_);
        // Set on failure too, since the temporary file is already removed.
        committed_ = true;
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace boardsim
