// The board's file store: a folder on the host. File_Open takes the board's
// 11-character name form (8 of name, 3 of extension, no dot) and looks for a
// file of exactly that name in the folder; no other name is accepted, so no
// path can leave the folder. It returns the file's size, or 0 when there is
// no such file. File_Read copies bytes of the open file from its start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace boardsim {

class FileStore {
public:
    explicit FileStore(std::filesystem::path folder = {}) : folder_(std::move(folder)) {}

    static bool valid_name(std::string_view name);

    std::uint32_t open(std::string_view name);
    // Copies up to dest.size() bytes of the open file from its start and
    // returns how many were copied (0 when no file is open).
    std::uint32_t read(std::span<std::uint8_t> dest) const;

private:
    std::filesystem::path folder_;
    std::vector<std::uint8_t> open_file_;
};

}  // namespace boardsim
