/*
 * Reads a whole file through one descriptor: open it, check its type and size, then read until the
 * end. Any failure fills error with a phrase and returns nothing. The helpers word an errno, a
 * file mode or raw file content for such messages.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "descriptor.h"

namespace boardsim {

namespace {

std::string reason(int err)
{
    switch (err) {
    case ENOENT: return "no such file";
    case EISDIR: return "is a folder";
    default: return std::string("cannot read: ") + std::strerror(err);
    }
}

}  // namespace

std::string file_kind(unsigned mode)
{
    // The mask drops the permission bits, leaving only the type to compare.
    switch (mode & S_IFMT) {
    case S_IFREG: return "a regular file";
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    default: return "not a file";
    }
}

std::optional<std::string> read_input_file(const std::filesystem::path& path, std::uint64_t max_size,
                                           std::string_view kind, std::string& error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        error = reason(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        error = reason(errno);
        return std::nullopt;
    }
    // Folders are tested before the general refusal because load_image_file compares this exact
    // text.
    if (S_ISDIR(st.st_mode)) {
        error = "is a folder";
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "is not a regular file (" + file_kind(st.st_mode) + ")";
        return std::nullopt;
    }
    const auto too_big = [&](std::uint64_t size) {
        error = "is " + std::to_string(size) + " bytes, larger than " + std::string(kind) + " may be (" +
                std::to_string(max_size) + " bytes)";
        return std::nullopt;
    };
    if (std::uint64_t(st.st_size) > max_size)
        return too_big(std::uint64_t(st.st_size));
    // An empty file starts with an empty buffer, which the loop enlarges before its first read.
    std::string bytes(std::size_t(st.st_size), '\0');
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) {
            // The file may have grown since fstat: read on, up to one byte past the limit.
            if (have > max_size)
                return too_big(have);
            // With a limit of 10000 and 6000 bytes read, doubling gives 16096, cut to 10001. The
            // extra byte tells a file at its limit from one past it. Growing here also keeps read
            // from being asked for zero bytes, whose result of 0 would pass for the end of the
            // file.
            bytes.resize(std::min<std::uint64_t>(max_size + 1, std::uint64_t(have) * 2 + 4096));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = reason(errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += std::size_t(n);
    }
    if (have > max_size)
        return too_big(have);
    // Drops the unused tail of the buffer, also when the file shrank after fstat.
    bytes.resize(have);
    return bytes;
}

// The limit counts input bytes, so the result can be longer: an escaped byte takes four
// characters, a newline becoming \x0a. Quotes and backslashes are escaped too, which keeps the
// closing quote unambiguous.
std::string excerpt(std::string_view text, std::size_t max)
{
    static const char* hex = "0123456789abcdef";
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < max; ++i) {
        // Where char is signed, a byte such as 0xE9 would be negative and index outside the hex
        // digits without this cast.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\'' || c == '\\') {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += char(c);
        }
    }
    if (text.size() > max)
        out += "...";
    return out + "'";
}

}  // namespace boardsim
