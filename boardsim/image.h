// Loading a program image: the ELF form (a 32-bit little-endian ARM
// executable entered at 0x20000000, with one or more loadable segments) or
// the flat form (bytes for 0x20000000, any file without the ELF magic).
// Segments must lie in the program's RAM, below the interrupt entry's stack
// at the top; there may be at most MAX_SEGMENTS of them, filling no more
// than that RAM's size in all (a file of thousands of segments, each
// filling most of RAM, would otherwise take minutes to load). Everything that does not fit the board is refused with a
// message, never half-loaded; no input, however malformed, reads outside
// the file's bytes.
#pragma once

#include <cstddef>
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

// The most loadable segments an image may have.
inline constexpr std::size_t MAX_SEGMENTS = 64;

std::optional<ProgramImage> parse_image(std::span<const std::uint8_t> file, std::string& error);
// A file's image. The reason in `error` leaves the path to the caller: "no
// such file", "is a folder, not an image file", "cannot read: " and the
// system's reason, or what parse_image found wrong.
std::optional<ProgramImage> load_image_file(const std::string& path, std::string& error);

}  // namespace boardsim
