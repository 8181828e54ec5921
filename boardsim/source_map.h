// Program addresses as the source knows them: the function and the file and
// line of an address, read with elfutils' libdw from the image's linked ELF
// (NAME.debug.elf, which the build leaves beside NAME.elf and NAME.bin, or
// another copy of it).
//
// Names are a help, never a condition: a debug file that is missing,
// unreadable, or not of the image being run (its loadable bytes differ, as
// after a rebuild of one but not the other) gives a map that knows nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

struct Dwfl;

namespace boardsim {

struct SourcePlace {
    std::string function;  // empty when unknown
    std::string file;      // empty when unknown
    int line = 0;
};

struct DwflEnd {
    void operator()(Dwfl* d) const;
};
using DwflHandle = std::unique_ptr<Dwfl, DwflEnd>;

// libdwfl's view of one linked ELF file on its own, without a search of
// the system's debug folders; null when it cannot be read.
DwflHandle open_linked_elf(const std::string& path);

class SourceMap {
public:
    // A map that knows nothing.
    SourceMap();
    // The map of `image`, run from the file `image_path`, from the debug
    // file beside it.
    static SourceMap for_image(const std::string& image_path, const ProgramImage& image);
    // The map of `image` from the linked ELF file `debug_file`; when it
    // knows nothing, `why` says why in a few words ("no such file", ...).
    static SourceMap load(const std::string& debug_file, const ProgramImage& image, std::string& why);
    // The debug file of an image file: NAME.debug.elf beside NAME.elf or
    // NAME.bin (a NAME.debug.elf is its own).
    static std::string debug_path(const std::string& image_path);

    ~SourceMap();
    SourceMap(SourceMap&&) noexcept;
    SourceMap& operator=(SourceMap&&) noexcept;

    bool empty() const { return !dwfl_; }
    // The file the map reads, or "" for a map that knows nothing.
    const std::string& debug_file() const { return path_; }

    std::optional<SourcePlace> find(std::uint32_t address) const;
    // The place of an address and, where the compiler inlined the code
    // there, the place of each inlined call around it: innermost first,
    // the out-of-line function last. Empty where nothing is known.
    std::vector<SourcePlace> inlined_calls(std::uint32_t address) const;
    // Where the function whose code holds `address` begins, by its
    // function symbol; nothing outside every function (data, or no map).
    std::optional<std::uint32_t> function_entry(std::uint32_t address) const;
    // " in FUNCTION (FILE:LINE)", as much of it as is known, or "".
    std::string describe(std::uint32_t address) const;

private:
    DwflHandle dwfl_;
    std::string path_;
};

}  // namespace boardsim
