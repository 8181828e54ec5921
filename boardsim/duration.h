// Durations as written on the command line and in scenarios: a number with
// a unit, "us", "ms", "s" or "min" (a bare number is milliseconds), for
// example 250ms, 1.5s, 300us.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "clock.h"

namespace boardsim {

std::optional<Micros> parse_duration(std::string_view text);
// A time as a scenario would write it: whole milliseconds as "500ms", else "1500us".
std::string format_duration(Micros t);

}  // namespace boardsim
