#include "image.h"

#include <cstdio>

#include "elf32.h"
#include "input_file.h"
#include "memory_map.h"

namespace boardsim {

namespace {

// The stretch of RAM a program may occupy: everything below the interrupt
// entry's stack, which an image must not overlay.
bool inside_ram(std::uint64_t addr, std::uint64_t size)
{
    return addr >= RAM_BASE && addr + size <= STACK_TOP;
}

std::string ram_range()
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "0x%08x-0x%08x", RAM_BASE, STACK_TOP - 1);
    return buf;
}

}  // namespace

std::optional<ProgramImage> parse_image(std::span<const std::uint8_t> file, std::string& error)
{
    ProgramImage image;
    image.entry = RAM_BASE;
    bool is_elf = file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' &&
                  file[3] == 'F';
    if (!is_elf) {
        if (file.empty()) {
            error = "empty image";
            return std::nullopt;
        }
        if (!inside_ram(RAM_BASE, file.size())) {
            error = "flat image of " + std::to_string(file.size()) + " bytes does not fit the program's RAM (" +
                    ram_range() + ")";
            return std::nullopt;
        }
        image.chunks.push_back({RAM_BASE, {file.begin(), file.end()}, 0});
        return image;
    }

    auto elf = elf32::File::parse(file, error);
    if (!elf) {
        // Images keep their headers at the end of the file, so a cut-off
        // image shows as tables outside it.
        if (error.find("outside the file") != std::string::npos)
            error += " (truncated image?)";
        return std::nullopt;
    }
    if (elf->header().type != elf32::ET_EXEC) {
        error = "ELF file is not an executable";
        return std::nullopt;
    }
    image.entry = elf->header().entry;
    // Loading costs what the segments fill, so both their number and the
    // bytes they fill in all are held to what the program's RAM can take.
    std::uint64_t filled = 0;
    for (const auto& seg : elf->segments()) {
        if (seg.type != elf32::PT_LOAD)
            continue;
        if (image.chunks.size() == MAX_SEGMENTS) {
            error = "more than " + std::to_string(MAX_SEGMENTS) + " loadable segments";
            return std::nullopt;
        }
        if (seg.filesz > seg.memsz) {
            error = "segment's file size exceeds its memory size";
            return std::nullopt;
        }
        if (std::uint64_t(seg.offset) + seg.filesz > file.size()) {
            error = "segment runs past the end of the file (truncated image?)";
            return std::nullopt;
        }
        if (!inside_ram(seg.vaddr, seg.memsz)) {
            char buf[80];
            std::snprintf(buf, sizeof buf, "segment at 0x%08x of 0x%x bytes lies outside the program's RAM (",
                          seg.vaddr, seg.memsz);
            error = buf + ram_range() + ")";
            return std::nullopt;
        }
        filled += seg.memsz;
        if (filled > STACK_TOP - RAM_BASE) {
            error = "segments fill more than the program's RAM (" + std::to_string(STACK_TOP - RAM_BASE) +
                    " bytes) in all";
            return std::nullopt;
        }
        auto bytes = file.subspan(seg.offset, seg.filesz);
        image.chunks.push_back({seg.vaddr, {bytes.begin(), bytes.end()}, seg.memsz - seg.filesz});
    }
    if (image.chunks.empty()) {
        error = "ELF file has no loadable segment";
        return std::nullopt;
    }
    if (image.entry != RAM_BASE) {
        char buf[80];
        std::snprintf(buf, sizeof buf, "entry 0x%08x is not the image base 0x%08x", image.entry,
                      RAM_BASE);
        error = buf;
        return std::nullopt;
    }
    return image;
}

std::optional<ProgramImage> load_image_file(const std::string& path, std::string& error)
{
    // An image larger than the program's RAM cannot be one, so it is
    // refused before it is read.
    auto bytes = read_input_file(path, STACK_TOP - RAM_BASE, "an image file", error);
    if (!bytes) {
        if (error == "is a folder")
            error = "is a folder, not an image file";
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    return parse_image({data, bytes->size()}, error);
}

}  // namespace boardsim
