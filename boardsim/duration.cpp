/*
 * Converts between written durations and counts of microseconds, with no state kept between calls.
 */
#include "duration.h"

#include <charconv>
#include <cmath>
#include <string>

namespace boardsim {

std::optional<Micros> parse_duration(std::string_view text)
{
    std::size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
        ++end;
    if (end == 0)
        return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    // A second point stops from_chars early, so "1.2.3ms" is refused instead of being read as
    // 1.2ms.
    if (ec != std::errc() || ptr != text.data() + end)
        return std::nullopt;
    const std::string_view unit = text.substr(end);
    double scale = 0;
    if (unit.empty() || unit == "ms")
        scale = 1e3;
    else if (unit == "us")
        scale = 1;
    else if (unit == "s")
        scale = 1e6;
    else if (unit == "min")
        scale = 60e6;
    else if (unit == "h")
        scale = 3600e6;
    else
        return std::nullopt;
    const double us = value * scale;
    // The bound is tested before rounding so that llround gets a value its result can hold; "1.5s"
    // gives 1.5 * 1e6 = 1500000.
    if (!(us >= 0) || us > 1e15)
        return std::nullopt;
    return Micros(std::llround(us));
}

std::string format_duration(Micros t)
{
    return t % 1000 == 0 ? std::to_string(t / 1000) + "ms" : std::to_string(t) + "us";
}

}  // namespace boardsim
