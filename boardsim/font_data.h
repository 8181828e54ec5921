#pragma once
#include <cstdint>
#include <span>
namespace boardsim {
// A resident bitmap font: 256 glyphs, each `height` rows of one byte,
// bit 7 the leftmost pixel; only the top `width` bits of a row are used.
struct BitmapFont {
    int width;
    int height;
    std::span<const std::uint8_t> rows;  // 256 * height bytes, glyph c at c * height
};
extern const BitmapFont resident_fonts[2];
}  // namespace boardsim
