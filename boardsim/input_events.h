// The inputs a live client takes in (the window's mouse, keys and wheel),
// made as scenario events (scenario.h) with the line a scenario file gives
// them, so that they take effect through apply_event as a scenario's do and
// can be saved as that scenario's lines. Inline: the window module builds
// them itself and takes the rest of the board's code from the executable.
#pragma once

#include <cstdint>
#include <string>

#include "scenario.h"

namespace boardsim {

inline ScenarioEvent input_event(Micros at, ScenarioEvent::Kind kind, std::uint32_t a, std::string what)
{
    ScenarioEvent e;
    e.at = at;
    e.kind = kind;
    e.a = a;
    e.what = std::move(what);
    return e;
}

inline ScenarioEvent touch_event(Micros at, std::uint32_t x, std::uint32_t y)
{
    ScenarioEvent e =
        input_event(at, ScenarioEvent::Kind::Touch, x, "touch " + std::to_string(x) + " " + std::to_string(y));
    e.b = y;
    return e;
}

inline ScenarioEvent release_event(Micros at)
{
    return input_event(at, ScenarioEvent::Kind::Release, 0, "release");
}

// Key 0-3 down or up.
inline ScenarioEvent key_event(Micros at, int key, bool down)
{
    return input_event(at, down ? ScenarioEvent::Kind::KeyDown : ScenarioEvent::Kind::KeyUp, std::uint32_t(key),
                       "key " + std::to_string(key) + (down ? " down" : " up"));
}

// ADC channel `channel` reads `value` from `at` on.
inline ScenarioEvent adc_event(Micros at, std::uint32_t channel, int value)
{
    ScenarioEvent e = input_event(at, ScenarioEvent::Kind::Adc, channel,
                                  "adc " + std::to_string(channel) + " constant " + std::to_string(value));
    e.signal = constant_signal(value);
    return e;
}

}  // namespace boardsim
