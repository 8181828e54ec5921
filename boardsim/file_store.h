// The board's file store: a folder on the host.
//
// Models: File_Open takes the board's 11-character name form (8 characters
// of name, 3 of extension, no dot, e.g. "PIC0____BMP") and looks for a
// regular file of exactly that name in the folder. A name is letters, digits,
// '_' and '-' only and exactly 11 long, so no path can leave the folder.
// File_Open returns the file's size in bytes, or 0 when there is no such
// file (or the name is not of the form); a failed open closes any file that
// was open. File_Read copies bytes of the open file from its start, each
// call from the start again. Does not model: writing, directories, or more
// than one open file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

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
    std::filesystem::path open_path_;  // empty when no file is open
    std::uint32_t open_size_ = 0;
};

}  // namespace boardsim
