/*
 * Draws text into the LCD pixel by pixel with the current font and colours. Nothing else carries
 * over between calls: there is no cursor and no line wrap, and control bytes are drawn as glyphs
 * like the rest.
 */
#include "text.h"

namespace boardsim {

void Text::set_font(std::uint32_t font, std::uint32_t fg, std::uint32_t bg)
{
    font_ = font == 1 ? 1 : 0;
    fg_ = std::uint16_t(fg);
    bg_ = bg == TRANSPARENT_BACKGROUND ? TRANSPARENT_BACKGROUND : (bg & 0xFFFF);
}

void Text::print(std::int32_t x, std::int32_t y, std::string_view text)
{
    const BitmapFont& f = font();
    // With y 10 and a height of 8, the cell covers rows 3 to 10. 64 bits keep extreme coordinates
    // from overflowing.
    const std::int64_t top = std::int64_t(y) - f.height + 1;
    std::int64_t left = x;
    for (unsigned char c : text) {
        if (left >= SCREEN_WIDTH)
            break;
        auto glyph = f.rows.subspan(std::size_t(c) * std::size_t(f.height), std::size_t(f.height));
        for (int row = 0; row < f.height; ++row) {
            for (int col = 0; col < f.width; ++col) {
                const std::int64_t px = left + col, py = top + row;
                if (px < 0 || px >= SCREEN_WIDTH || py < 0 || py >= SCREEN_HEIGHT)
                    continue;
                // Bit 7 of a row is its leftmost column.
                if (glyph[std::size_t(row)] & (0x80 >> col))
                    lcd_.set_pixel(int(px), int(py), fg_);
                else if (bg_ != TRANSPARENT_BACKGROUND)
                    lcd_.set_pixel(int(px), int(py), std::uint16_t(bg_));
            }
        }
        left += f.width;
    }
}

}  // namespace boardsim
