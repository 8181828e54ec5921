#include "file_store.h"

#include <algorithm>
#include <fstream>

namespace boardsim {

bool FileStore::valid_name(std::string_view name)
{
    return name.size() == 11 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
           });
}

std::uint32_t FileStore::open(std::string_view name)
{
    open_path_.clear();
    open_size_ = 0;
    if (folder_.empty() || !valid_name(name))
        return 0;
    std::error_code ec;
    const auto path = folder_ / std::string(name);
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return 0;
    open_path_ = path;
    // A file of 4 GiB or more is seen as its first 4 GiB - 1 bytes.
    open_size_ = std::uint32_t(std::min<std::uintmax_t>(size, UINT32_MAX));
    return open_size_;
}

std::uint32_t FileStore::read(std::span<std::uint8_t> dest) const
{
    if (open_path_.empty() || dest.empty())
        return 0;
    std::ifstream in(open_path_, std::ios::binary);
    if (!in)
        return 0;
    const std::size_t want = std::min<std::size_t>(dest.size(), open_size_);
    in.read(reinterpret_cast<char*>(dest.data()), std::streamsize(want));
    return std::uint32_t(in.gcount());
}

}  // namespace boardsim
