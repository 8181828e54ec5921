#include "file_store.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace boardsim {

namespace {

// `name` in the folder, for reading, never through a link. openat2 also
// refuses any path that would resolve outside the folder; where the kernel
// lacks it, openat with O_NOFOLLOW is enough for a name without a slash.
// O_NONBLOCK so that a FIFO does not wait for a writer before it is refused.
int open_beneath(int folder, const std::string& name)
{
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    open_how how{};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))  // EPERM: a seccomp filter that knows no openat2
        return int(fd);
    return ::openat(folder, name.c_str(), flags);
}

}  // namespace

FileStore::FileStore(const std::filesystem::path& folder)
{
    if (!folder.empty())
        folder_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool FileStore::valid_name(std::string_view name)
{
    return name.size() == 11 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

std::uint32_t FileStore::open(std::string_view name)
{
    open_.reset();
    open_size_ = 0;
    if (!folder_ || !valid_name(name))
        return 0;
    Descriptor file(open_beneath(folder_.get(), std::string(name)));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    open_ = std::move(file);
    // A file of 4 GiB or more is seen as its first 4 GiB - 1 bytes.
    open_size_ = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(st.st_size), UINT32_MAX));
    return open_size_;
}

std::uint32_t FileStore::read(std::span<std::uint8_t> dest) const
{
    if (!open_ || dest.empty())
        return 0;
    const std::size_t want = std::min<std::size_t>(dest.size(), open_size_);
    std::size_t have = 0;
    while (have < want) {
        const ssize_t n = ::pread(open_.get(), dest.data() + have, want - have, off_t(have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        have += std::size_t(n);
    }
    return std::uint32_t(have);
}

}  // namespace boardsim
