#include "file_store.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace boardsim {

bool FileStore::valid_name(std::string_view name)
{
    return name.size() == 11 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '-';
           });
}

std::uint32_t FileStore::open(std::string_view name)
{
    open_file_.clear();
    if (folder_.empty() || !valid_name(name))
        return 0;
    std::ifstream in(folder_ / std::string(name), std::ios::binary);
    if (!in)
        return 0;
    open_file_.assign(std::istreambuf_iterator<char>(in), {});
    return std::uint32_t(std::min<std::size_t>(open_file_.size(), UINT32_MAX));
}

std::uint32_t FileStore::read(std::span<std::uint8_t> dest) const
{
    std::size_t n = std::min(dest.size(), open_file_.size());
    std::copy_n(open_file_.begin(), n, dest.begin());
    return std::uint32_t(n);
}

}  // namespace boardsim
