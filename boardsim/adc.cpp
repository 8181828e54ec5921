#include "adc.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace boardsim {

std::uint32_t Adc::read(std::uint32_t channel, Micros now) const
{
    auto it = signals_.find(channel);
    if (it == signals_.end())
        return IDLE_READING;
    double v = std::round(it->second(now));
    if (!(v >= 0))  // also NaN
        return 0;
    return std::uint32_t(std::min(v, double(FULL_SCALE)));
}

Adc::Signal constant_signal(double value)
{
    return [value](Micros) { return value; };
}

Adc::Signal wave_signal(Waveform shape, double amplitude, double offset, Micros period, Micros start)
{
    return [=](Micros at) {
        if (period == 0)
            return offset;
        // The phase in whole microseconds first, so that long runs lose no
        // precision to large times.
        const Micros since = at >= start ? at - start : 0;
        const double phase = double(since % period) / double(period);  // 0 <= phase < 1
        double unit = 0;
        switch (shape) {
        case Waveform::Sine: unit = std::sin(2 * std::numbers::pi * phase); break;
        case Waveform::Triangle:
            // 0 at the start, +1 at a quarter, -1 at three quarters.
            unit = phase < 0.25 ? 4 * phase : phase < 0.75 ? 2 - 4 * phase : 4 * phase - 4;
            break;
        case Waveform::Square: unit = phase < 0.5 ? 1 : -1; break;
        }
        return offset + amplitude * unit;
    };
}

Adc::Signal recorded_signal(std::shared_ptr<const std::vector<double>> readings, double rate, Micros start)
{
    return [readings = std::move(readings), rate, start](Micros at) {
        if (readings->empty())
            return double(Adc::IDLE_READING);
        const Micros since = at >= start ? at - start : 0;
        // Reading k covers [k / rate, (k + 1) / rate) seconds.
        const double index = std::floor(double(since) * rate / 1e6);
        const double n = double(readings->size());
        const double wrapped = std::fmod(index, n);
        const std::size_t k = (wrapped >= 0 && wrapped < n) ? std::size_t(wrapped) : 0;
        return (*readings)[k];
    };
}

}  // namespace boardsim
