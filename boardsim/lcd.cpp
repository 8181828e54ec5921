/*
 * Draws into the frame buffer's bytes in place. Shapes and pictures store their pixels through
 * set_pixel(), whose bounds check drops whatever falls off the screen; fill() writes the visible
 * bytes directly. Lines, rectangles and boxes use the current colour_, while fill() and
 * put_image() bring their own. pixel(), set_pixel() and fill() share one layout, low byte first,
 * and have to change together.
 */
#include "lcd.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace boardsim {

namespace {

// Takes 64-bit values so that line() can test a coordinate before narrowing it to int.
bool on_screen(std::int64_t x, std::int64_t y)
{
    return x >= 0 && x < SCREEN_WIDTH && y >= 0 && y < SCREEN_HEIGHT;
}

// Lines whose ends lie far off the screen are first cut to a margin around
// it, so that a wild coordinate costs no more than an on-screen line. Within
// the margin the pixels are those of the uncut line.
constexpr double MARGIN = 1024;

// Liang-Barsky clipping: the line is (x1 + t*dx, y1 + t*dy) for t from 0 to 1, and each edge
// narrows the span t0 to t1. Returns false, with the arguments unchanged, when nothing is left.
bool clip(double& x1, double& y1, double& x2, double& y2)
{
    const double lo_x = -MARGIN, hi_x = SCREEN_WIDTH + MARGIN;
    const double lo_y = -MARGIN, hi_y = SCREEN_HEIGHT + MARGIN;
    double t0 = 0, t1 = 1, dx = x2 - x1, dy = y2 - y1;
    // A negative p means the line runs inward across this edge and can raise t0; a positive p
    // means it runs outward and can lower t1. With p zero it is parallel, and q alone tells
    // whether it lies inside.
    auto edge = [&](double p, double q) {
        if (p == 0)
            return q >= 0;
        double r = q / p;
        if (p < 0) {
            if (r > t1)
                return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0)
                return false;
            t1 = std::min(t1, r);
        }
        return true;
    };
    // A level line from x = -3000 to 3000 is cut to -1024 and 1504.
    if (!edge(-dx, x1 - lo_x) || !edge(dx, hi_x - x1) || !edge(-dy, y1 - lo_y) ||
        !edge(dy, hi_y - y1))
        return false;
    double nx1 = x1 + t0 * dx, ny1 = y1 + t0 * dy, nx2 = x1 + t1 * dx, ny2 = y1 + t1 * dy;
    x1 = nx1, y1 = ny1, x2 = nx2, y2 = ny2;
    return true;
}

}  // namespace

std::uint16_t Lcd::pixel(int x, int y) const
{
    if (!on_screen(x, y))
        return 0;
    // Two bytes a pixel: (1, 2) is at 2 * (2 * 480 + 1) = 1922.
    std::size_t at = 2 * (std::size_t(y) * SCREEN_WIDTH + std::size_t(x));
    return std::uint16_t(fb_[at] | fb_[at + 1] << 8);
}

void Lcd::set_pixel(int x, int y, std::uint16_t colour)
{
    if (!on_screen(x, y))
        return;
    std::size_t at = 2 * (std::size_t(y) * SCREEN_WIDTH + std::size_t(x));
    fb_[at] = std::uint8_t(colour);
    fb_[at + 1] = std::uint8_t(colour >> 8);
}

std::vector<std::uint16_t> Lcd::snapshot() const
{
    std::vector<std::uint16_t> out(SCREEN_WIDTH * SCREEN_HEIGHT);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            out[std::size_t(y) * SCREEN_WIDTH + x] = pixel(x, y);
    return out;
}

void Lcd::fill(std::uint32_t colour)
{
    auto bytes = fb_.first(std::size_t(SCREEN_WIDTH) * SCREEN_HEIGHT * 2);
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
        bytes[at] = std::uint8_t(colour);
        bytes[at + 1] = std::uint8_t(colour >> 8);
    }
}

void Lcd::line(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    // Widened because the difference of two 32-bit coordinates can overflow 32 bits.
    std::int64_t ax = x1, ay = y1, bx = x2, by = y2;
    auto far = [](std::int64_t v, int size) { return v < -MARGIN || v > size + MARGIN; };
    if (far(ax, SCREEN_WIDTH) || far(bx, SCREEN_WIDTH) || far(ay, SCREEN_HEIGHT) ||
        far(by, SCREEN_HEIGHT)) {
        double fx1 = double(ax), fy1 = double(ay), fx2 = double(bx), fy2 = double(by);
        if (!clip(fx1, fy1, fx2, fy2))
            return;
        ax = std::llround(fx1), ay = std::llround(fy1), bx = std::llround(fx2), by = std::llround(fy2);
    }
    // Bresenham, both end points included.
    std::int64_t dx = std::llabs(bx - ax), sx = ax < bx ? 1 : -1;
    std::int64_t dy = -std::llabs(by - ay), sy = ay < by ? 1 : -1;
    std::int64_t err = dx + dy;
    for (;;) {
        if (on_screen(ax, ay))
            set_pixel(int(ax), int(ay), colour_);
        // Tested after drawing, so a line whose ends coincide still draws its one pixel.
        if (ax == bx && ay == by)
            break;
        // Both tests use the error from before either step, so one pass can move diagonally. From
        // (0, 0) to (4, 2) the pixels are (0, 0), (1, 1), (2, 1), (3, 2) and (4, 2).
        std::int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            ax += sx;
        }
        if (e2 <= dx) {
            err += dx;
            ay += sy;
        }
    }
}

void Lcd::rectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    line(x1, y1, x2, y1);
    line(x2, y1, x2, y2);
    line(x2, y2, x1, y2);
    line(x1, y2, x1, y1);
}

void Lcd::box(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2)
{
    // The corners may come in either order.
    auto [left, right] = std::minmax(x1, x2);
    auto [top, bottom] = std::minmax(y1, y2);
    // Both edges are included. A box wholly off the screen leaves an empty loop: x from 500 to 600
    // gives l = 500 and r = 479.
    int l = int(std::max<std::int32_t>(left, 0)), r = int(std::min<std::int32_t>(right, SCREEN_WIDTH - 1));
    int t = int(std::max<std::int32_t>(top, 0)), b = int(std::min<std::int32_t>(bottom, SCREEN_HEIGHT - 1));
    for (int y = t; y <= b; ++y)
        for (int x = l; x <= r; ++x)
            set_pixel(x, y, colour_);
}

void Lcd::put_image(std::int32_t x, std::int32_t y, std::span<const std::uint8_t> record)
{
    if (record.size() < 4)
        return;
    const std::int64_t width = record[0] | record[1] << 8;
    const std::int64_t height = record[2] | record[3] << 8;
    auto pixels = record.subspan(4);
    // Only the pixels of the picture that fall on the screen are visited.
    const std::int64_t row_end = std::min<std::int64_t>(height, SCREEN_HEIGHT - std::int64_t(y));
    // A picture at x = -10 starts with its column 10; one 20 wide at x = 470 stops before column
    // 10.
    const std::int64_t col_begin = std::max<std::int64_t>(0, -std::int64_t(x));
    const std::int64_t col_end = std::min<std::int64_t>(width, SCREEN_WIDTH - std::int64_t(x));
    for (std::int64_t row = std::max<std::int64_t>(0, -std::int64_t(y)); row < row_end; ++row) {
        for (std::int64_t col = col_begin; col < col_end; ++col) {
            std::uint64_t at = 2 * std::uint64_t(row * width + col);
            // Offsets only grow from here on, so the first pixel beyond the record ends the
            // drawing.
            if (at + 2 > pixels.size())
                return;
            set_pixel(int(x + col), int(y + row), std::uint16_t(pixels[at] << 8 | pixels[at + 1]));
        }
    }
}

}  // namespace boardsim
