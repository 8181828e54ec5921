// The touch panel.
//
// Models: one finger, down or up, at a panel position in screen pixels;
// Get_Touch returns the reading of the finger now down as a Touch_Word (x in
// bits 0-9, y from bit 10 up), or 0 when nothing touches. A raw reading can
// also be set directly, to give a program words a real panel would rarely
// produce. Does not model: pressure, calibration, noise, or the meaning of
// Get_Touch's argument (the programs pass 64; it is accepted and ignored).
#pragma once

#include <cstdint>

namespace boardsim {

class Touch {
public:
    void press(std::uint32_t x, std::uint32_t y) { word_ = (y << 10) | (x & 0x3FF); }
    void press_raw(std::uint32_t word) { word_ = word; }
    void release() { word_ = 0; }
    std::uint32_t reading() const { return word_; }

private:
    std::uint32_t word_ = 0;
};

}  // namespace boardsim
