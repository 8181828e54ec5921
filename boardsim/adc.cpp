#include "adc.h"

#include <algorithm>
#include <cmath>

namespace boardsim {

std::uint32_t Adc::read(std::uint32_t channel, Micros now) const
{
    auto it = signals_.find(channel);
    if (it == signals_.end())
        return 2048;
    double v = std::round(it->second(now));
    if (!(v >= 0))
        return 0;
    return std::uint32_t(std::min(v, double(FULL_SCALE)));
}

}  // namespace boardsim
