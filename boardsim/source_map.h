// Program addresses as the source knows them: the function and the file and
// line of an address, read with elfutils' libdw from the image's linked ELF
// (NAME.debug.elf, which the build leaves beside NAME.elf and NAME.bin).
//
// Names are a help, never a condition: a debug file that is missing,
// unreadable, or not of the image being run (its loadable bytes differ, as
// after a rebuild of one but not the other) gives a map that knows nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image.h"

struct Dwfl;

namespace boardsim {

struct SourcePlace {
    std::string function;  // empty when unknown
    std::string file;      // empty when unknown
    int line = 0;
};

class SourceMap {
public:
    // A map that knows nothing.
    SourceMap();
    // The map of `image`, run from the file `image_path`, from the debug
    // file beside it.
    static SourceMap for_image(const std::string& image_path, const ProgramImage& image);
    // The debug file of an image file: NAME.debug.elf beside NAME.elf or
    // NAME.bin (a NAME.debug.elf is its own).
    static std::string debug_path(const std::string& image_path);

    ~SourceMap();
    SourceMap(SourceMap&&) noexcept;
    SourceMap& operator=(SourceMap&&) noexcept;

    bool empty() const { return !dwfl_; }
    std::optional<SourcePlace> find(std::uint32_t address) const;
    // " in FUNCTION (FILE:LINE)", as much of it as is known, or "".
    std::string describe(std::uint32_t address) const;

private:
    struct Close {
        void operator()(Dwfl* d) const;
    };
    std::unique_ptr<Dwfl, Close> dwfl_;
};

}  // namespace boardsim
