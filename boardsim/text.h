// The resident text services: Set_Font and Print_String.
//
// Two bitmap fonts, 0 (8 x 8) and 1 (8 x 11). A text is drawn from x with
// the bottom row of its cells on y, one cell after another, every pixel of
// a cell in the text colour where the glyph is set and in the background
// colour elsewhere, except that background 1 leaves those pixels as they are.
// Settings at power-on: font 0, white text on black.
#pragma once

#include <cstdint>
#include <string_view>

#include "font_data.h"
#include "lcd.h"

namespace boardsim {

inline constexpr std::uint32_t TRANSPARENT_BACKGROUND = 1;

class Text {
public:
    explicit Text(Lcd& lcd) : lcd_(lcd) {}

    // Font numbers other than 1 select font 0.
    void set_font(std::uint32_t font, std::uint32_t fg, std::uint32_t bg);
    void print(std::int32_t x, std::int32_t y, std::string_view text);

    const BitmapFont& font() const { return resident_fonts[font_]; }

private:
    Lcd& lcd_;
    int font_ = 0;
    std::uint16_t fg_ = 0xFFFF;
    std::uint32_t bg_ = 0x0000;
};

}  // namespace boardsim
