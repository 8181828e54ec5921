// Pictures as PNG files: the screen's RGB565 written, and pictures of 8-bit
// RGB channels read and written (expected screens, which a person may have
// drawn in any tool).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace boardsim {

bool write_png(const std::string& path, std::span<const std::uint16_t> rgb565, int width, int height,
               std::string& error);

// Three bytes a pixel, red first, row by row.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Any PNG, its alpha (if any) laid over black, its grey or palette made RGB.
std::optional<RgbPicture> read_png(const std::string& path, std::string& error);
bool write_png(const std::string& path, const RgbPicture& picture, std::string& error);

// RGB565 to 8-bit channels, the low bits filled from the high ones so that
// white stays white.
inline void rgb565_to_rgb888(std::uint16_t c, std::uint8_t out[3])
{
    const unsigned r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
    out[0] = std::uint8_t(r << 3 | r >> 2);
    out[1] = std::uint8_t(g << 2 | g >> 4);
    out[2] = std::uint8_t(b << 3 | b >> 2);
}

}  // namespace boardsim
