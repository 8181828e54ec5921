// libFuzzer target: the image loader on any bytes. Every input must end in
// an image that lies in the program's RAM or in a message; the sanitizers
// catch any read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "image.h"
#include "memory_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string error;
    const auto image = boardsim::parse_image(std::span<const std::uint8_t>(data, size), error);
    if (!image) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    if (image->chunks.empty() || image->entry != boardsim::RAM_BASE)
        __builtin_trap();
    for (const auto& c : image->chunks)
        if (c.addr < boardsim::RAM_BASE ||
            std::uint64_t(c.addr) + c.bytes.size() + c.zero_size > boardsim::STACK_TOP)
            __builtin_trap();
    return 0;
}
