// The board's file store: a folder on the host.
//
// Models: File_Open takes the board's 11-character name form (8 characters
// of name, 3 of extension, no dot, e.g. "PIC0____BMP") and looks for a
// regular file of exactly that name in the folder. A name is letters, digits,
// '_' and '-' only and exactly 11 long, so it never names another folder.
// The file is opened relative to the folder's descriptor without following
// any symbolic link (a link in the folder is as if absent, wherever it
// points), and anything that is not a regular file (a FIFO, a device, a
// folder) is as if absent too: no name reaches a file outside the folder.
// File_Open returns the file's size in bytes, or 0 when there is no such
// file (or the name is not of the form); a failed open closes any file that
// was open. File_Read copies bytes of the open file from its start, each
// call from the start again, through the descriptor File_Open opened.
// Does not model: writing, directories, or more than one open file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "descriptor.h"

namespace boardsim {

class FileStore {
public:
    // No folder: no file exists. A folder that cannot be opened holds none.
    explicit FileStore(const std::filesystem::path& folder = {});

    static bool valid_name(std::string_view name);

    std::uint32_t open(std::string_view name);
    // Copies up to dest.size() bytes of the open file from its start and
    // returns how many were copied (0 when no file is open).
    std::uint32_t read(std::span<std::uint8_t> dest) const;

private:
    Descriptor folder_;
    Descriptor open_;  // none when no file is open
    std::uint32_t open_size_ = 0;
};

}  // namespace boardsim
