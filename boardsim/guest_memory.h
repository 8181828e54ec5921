// The board's RAM and frame-buffer memory, owned on the host and mapped into
// the CPU without copies. Services reach guest memory only through the
// checked views here, so a bad pointer from a program never touches host
// memory outside these blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "memory_map.h"

namespace boardsim {

class GuestMemory {
public:
    GuestMemory();

    std::span<std::uint8_t> ram() { return {ram_.get(), RAM_SIZE}; }
    // Both blocks all zeros again, as at power-on, at a cost of the pages
    // that were used rather than of the whole 64 MiB.
    void clear();
    std::span<std::uint8_t> lcd() { return {lcd_.get(), LCD_SIZE}; }
    std::span<const std::uint8_t> lcd() const { return {lcd_.get(), LCD_SIZE}; }

    // The bytes [addr, addr + length) when they lie wholly in RAM or in the
    // frame buffer, else nothing.
    std::optional<std::span<std::uint8_t>> bytes(std::uint32_t addr, std::uint32_t length);
    // As many bytes from addr as lie in one block, up to `length`.
    std::span<std::uint8_t> bytes_up_to(std::uint32_t addr, std::uint32_t length);
    // A NUL-terminated text starting at addr, when its NUL lies in the same
    // block within max_length bytes.
    std::optional<std::string> c_string(std::uint32_t addr, std::uint32_t max_length = 4096);
    std::optional<std::uint32_t> word(std::uint32_t addr);

    // Host code (a service) wrote [addr, addr + size): the CPU must not run
    // what it translated from those bytes before. The ranges written since
    // the last take_written() come back as one [first, end) that covers them.
    void wrote(std::uint32_t addr, std::uint32_t size);
    std::optional<std::pair<std::uint32_t, std::uint32_t>> take_written();

private:
    struct Unmap {
        std::size_t size;
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Unmap> ram_;
    std::unique_ptr<std::uint8_t, Unmap> lcd_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> written_;
};

}  // namespace boardsim
