// Where the live window puts the LCD and its panel in a drawing area of a
// given size: the panel below the LCD or beside it, whichever lets the LCD
// be the larger, the two scaled alike, keeping their shape, and centred
// with bars around. An integer scale keeps every LCD pixel a square of
// whole pixels, so the window prefers one whenever it fills at least
// PREFER_INTEGER of what would fit; past that, fitting the area matters more.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "lcd.h"

namespace boardsim {

// The panel's picture, in LCD-sized pixels: as wide as the LCD.
inline constexpr int PANEL_WIDTH = SCREEN_WIDTH;
inline constexpr int PANEL_HEIGHT = 128;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    bool operator==(const Rect&) const = default;
};

struct WindowLayout {
    double scale = 1;     // window pixels per LCD pixel
    bool beside = false;  // the panel right of the LCD, else below it
    Rect lcd, panel;
    bool operator==(const WindowLayout&) const = default;

    // The LCD and the panel together.
    Rect bounds() const
    {
        const int x0 = std::min(lcd.x, panel.x), y0 = std::min(lcd.y, panel.y);
        return {x0, y0, std::max(lcd.x + lcd.w, panel.x + panel.w) - x0, std::max(lcd.y + lcd.h, panel.y + panel.h) - y0};
    }

    // The LCD pixel under a pixel of the drawing area, if it is on the LCD.
    bool lcd_pixel(int px, int py, int& x, int& y) const
    {
        if (!lcd.contains(px, py))
            return false;
        x = std::min(SCREEN_WIDTH - 1, int(std::int64_t(px - lcd.x) * SCREEN_WIDTH / lcd.w));
        y = std::min(SCREEN_HEIGHT - 1, int(std::int64_t(py - lcd.y) * SCREEN_HEIGHT / lcd.h));
        return true;
    }
};

inline constexpr double PREFER_INTEGER = 0.9;

// The LCD and the panel together, in LCD pixels, for each arrangement.
inline constexpr int BELOW_WIDTH = SCREEN_WIDTH, BELOW_HEIGHT = SCREEN_HEIGHT + PANEL_HEIGHT;
inline constexpr int BESIDE_WIDTH = SCREEN_WIDTH + PANEL_WIDTH, BESIDE_HEIGHT = SCREEN_HEIGHT;

// The arrangement at `scale` in an area of width x height: centred.
inline WindowLayout layout_at(double scale, bool beside, int width, int height)
{
    WindowLayout l;
    l.scale = scale;
    l.beside = beside;
    const int lcd_w = int(std::lround(SCREEN_WIDTH * scale)), lcd_h = int(std::lround(SCREEN_HEIGHT * scale));
    const int panel_w = int(std::lround(PANEL_WIDTH * scale)), panel_h = int(std::lround(PANEL_HEIGHT * scale));
    const int total_w = beside ? lcd_w + panel_w : lcd_w;
    const int total_h = beside ? lcd_h : lcd_h + panel_h;
    const int x = std::max(0, (width - total_w) / 2), y = std::max(0, (height - total_h) / 2);
    l.lcd = {x, y, lcd_w, lcd_h};
    l.panel = beside ? Rect{x + lcd_w, y, panel_w, panel_h} : Rect{x, y + lcd_h, panel_w, panel_h};
    return l;
}

// The layout for an area of width x height pixels (at least 1 x 1).
inline WindowLayout fit_layout(int width, int height)
{
    width = std::max(1, width);
    height = std::max(1, height);
    const double below = std::min(double(width) / BELOW_WIDTH, double(height) / BELOW_HEIGHT);
    const double beside = std::min(double(width) / BESIDE_WIDTH, double(height) / BESIDE_HEIGHT);
    // Below on a tie: the squarer window of the two.
    const bool is_beside = beside > below;
    const double fit = is_beside ? beside : below;
    const double whole = std::floor(fit);
    const double scale = whole >= 1 && whole >= PREFER_INTEGER * fit ? whole : fit;
    return layout_at(scale, is_beside, width, height);
}

// The largest integer scale at which one arrangement fits an area, at
// least 1; below on a tie.
inline int largest_integer_scale(int width, int height, bool& beside)
{
    const int below = std::min(width / BELOW_WIDTH, height / BELOW_HEIGHT);
    const int aside = std::min(width / BESIDE_WIDTH, height / BESIDE_HEIGHT);
    beside = aside > below;
    return std::max(1, std::max(below, aside));
}

}  // namespace boardsim
