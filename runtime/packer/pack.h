// Turns the linker's output into a board image: an ELF32 executable whose one
// loadable segment, at file offset 0x34, holds ER_RO then ER_RW for address
// 0x20000000, with ER_ZI adding only to its memory size. The note and comment
// sections, the program header table and the section header table follow the
// segment; no symbol table is carried. The flat form is the segment's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace imgpack {

constexpr std::uint32_t IMAGE_BASE = 0x20000000;

struct Image {
    std::vector<std::uint8_t> elf;
    std::vector<std::uint8_t> flat;
    std::uint32_t ro_size = 0;
    std::uint32_t rw_size = 0;
    std::uint32_t zi_size = 0;
};

// Refuses, with a message naming the section, any input that the image
// cannot represent faithfully: another allocated section, a gap or overlap
// between regions, a region not 4-aligned, Thumb code.
std::optional<Image> pack(std::span<const std::uint8_t> linked, std::string_view name,
                          std::string& error);

}  // namespace imgpack
