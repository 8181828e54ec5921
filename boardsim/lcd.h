// The 480 x 272 LCD and the resident drawing services on it.
//
// Models: the frame buffer as native little-endian RGB565 words, row after
// row, in the board memory that programs may also store to directly; the
// drawing services Fill_Screen, Set_Color, Line, Rectangle, Box, Put_Pixel
// and Put_Image. Every pixel off the screen is ignored, so no call can write
// outside the visible frame buffer. Does not model: refresh timing, tearing,
// or the bytes of the last memory page beyond the 272nd row (they are plain
// memory that is never shown).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace boardsim {

inline constexpr int SCREEN_WIDTH = 480;
inline constexpr int SCREEN_HEIGHT = 272;

class Lcd {
public:
    explicit Lcd(std::span<std::uint8_t> frame_buffer) : fb_(frame_buffer) {}

    // The pixel at (x, y); 0 for a point off the screen.
    std::uint16_t pixel(int x, int y) const;
    void set_pixel(int x, int y, std::uint16_t colour);
    // The visible part of the frame buffer: 480 x 272 little-endian words.
    std::span<const std::uint8_t> visible_bytes() const
    {
        return fb_.first(std::size_t(SCREEN_WIDTH) * SCREEN_HEIGHT * 2);
    }
    // The whole screen, row by row, as RGB565 values.
    std::vector<std::uint16_t> snapshot() const;

    void fill(std::uint32_t colour);
    void set_color(std::uint32_t colour) { colour_ = std::uint16_t(colour); }
    std::uint16_t color() const { return colour_; }
    void line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    void box(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
    // A picture record: width and height as little-endian 16-bit values,
    // then the pixels row by row, each RGB565 high byte first. `record` holds
    // what of the record lies in guest memory; rows cut short by its end are
    // drawn as far as they go.
    void put_image(std::int32_t x, std::int32_t y, std::span<const std::uint8_t> record);

private:
    std::span<std::uint8_t> fb_;
    std::uint16_t colour_ = 0xFFFF;
};

}  // namespace boardsim
