// The board's ADC: 12-bit conversions (0 to 4095) of a signal on the
// virtual timeline.
//
// Models: one signal source per channel, evaluated at the virtual time of
// each conversion, so a run reads the same values every time. A source is a
// constant, a periodic wave (sine, triangle, square) given by amplitude,
// offset and period, or a list of recorded readings played at a fixed rate.
// A reading is the source's value rounded to the nearest integer and held to
// 0-4095, as a converter saturates at its rails. By default every channel
// reads mid-scale, 2048.
// Does not model: conversion time, noise, the converter's own registers, or
// which channels the board brings out (any channel number may carry a
// source; the scenario parser accepts 0 to 9, the converter's ten inputs).
// Choices: a wave's phase starts at zero when its source is set (a sine
// rises from the offset, a square starts on its high half); recorded
// readings repeat from the first once they run out.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "clock.h"

namespace boardsim {

class Adc {
public:
    using Signal = std::function<double(Micros at)>;

    static constexpr std::uint32_t FULL_SCALE = 4095;
    static constexpr std::uint32_t IDLE_READING = 2048;

    void set_signal(std::uint32_t channel, Signal signal) { signals_[channel] = std::move(signal); }
    // One conversion: the signal's value now, rounded and held to 0-4095.
    std::uint32_t read(std::uint32_t channel, Micros now) const;

private:
    std::map<std::uint32_t, Signal> signals_;
};

enum class Waveform { Sine, Triangle, Square };

// The sources. `start` is the virtual time at which a wave's phase or a
// recording's first reading begins.
Adc::Signal constant_signal(double value);
Adc::Signal wave_signal(Waveform shape, double amplitude, double offset, Micros period, Micros start);
// `rate` readings per second; the list must not be empty.
Adc::Signal recorded_signal(std::shared_ptr<const std::vector<double>> readings, double rate, Micros start);

}  // namespace boardsim
