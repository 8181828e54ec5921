// Loading a program image: the ELF form (one or more loadable segments
// inside RAM) or the flat form (bytes for 0x20000000). Everything that does
// not fit the board is refused with a message, never half-loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

struct ProgramImage {
    struct Chunk {
        std::uint32_t addr;
        std::vector<std::uint8_t> bytes;  // file bytes
        std::uint32_t zero_size;          // zero-initialised bytes after them
    };
    std::vector<Chunk> chunks;
    std::uint32_t entry = 0;
};

std::optional<ProgramImage> parse_image(std::span<const std::uint8_t> file, std::string& error);
std::optional<ProgramImage> load_image_file(const std::string& path, std::string& error);

}  // namespace boardsim
