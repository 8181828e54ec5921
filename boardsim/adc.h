// The board's ADC: 12-bit conversions (0 to 4095) of a signal on the
// virtual timeline. Each channel follows a signal source; by default every
// channel reads mid-scale, 2048.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "clock.h"

namespace boardsim {

class Adc {
public:
    using Signal = std::function<double(Micros at)>;

    static constexpr std::uint32_t FULL_SCALE = 4095;

    void set_signal(std::uint32_t channel, Signal signal) { signals_[channel] = std::move(signal); }
    // One conversion: the signal's value now, rounded and held to 0-4095.
    std::uint32_t read(std::uint32_t channel, Micros now) const;

private:
    std::map<std::uint32_t, Signal> signals_;
};

}  // namespace boardsim
