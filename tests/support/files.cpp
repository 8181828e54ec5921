#include "tests/support/files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace harness {

std::optional<std::string> try_read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const fs::path& p)
{
    return try_read_text(p).value_or(std::string());
}

std::vector<std::uint8_t> read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> must_read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

bool write_text(const fs::path& p, std::string_view text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    return bool(out.flush());
}

bool write_bytes(const fs::path& p, std::span<const std::uint8_t> bytes)
{
    return write_text(p, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return out;
}

int line_with(const fs::path& p, std::string_view mark)
{
    const auto lines = lines_of(read_text(p));
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(mark) != std::string::npos)
            return int(i + 1);
    throw std::runtime_error(p.string() + " has no line with " + std::string(mark));
}

}  // namespace harness
