// libFuzzer target: the scenario parser and the command-line shorthands on
// any text. Every input must end in a scenario or in a message that names
// its place; every ADC source it builds must give readings in 0-4095 at any
// time; every expectation must name its line, come no later than the end,
// and keep a rectangle of the screen inside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adc.h"
#include "lcd.h"
#include "scenario.h"

namespace {

// Stands in for the disk: one known readings file, nothing else.
std::optional<std::string> fake_disk(const std::filesystem::path& path, std::string& error)
{
    if (path.filename() == "rec.txt")
        return std::string("# readings\n0\n4095\n-3\n\n9999.5\n2048\n");
    error = "cannot read " + path.string();
    return std::nullopt;
}

bool starts_with(const std::string& s, std::string_view prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the parser: mostly the file format, sometimes
    // one of the shorthands.
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    static const char* const shorthands[] = {"touch", "key", "adc"};
    const unsigned pick = data[0] % 8;
    std::string error;
    std::optional<boardsim::Scenario> scenario;
    if (pick < 3) {
        scenario = boardsim::parse_shorthand(shorthands[pick], text, error);
        if (!scenario && !starts_with(error, "--" + std::string(shorthands[pick]) + " "))
            __builtin_trap();
    } else {
        scenario = boardsim::parse_scenario(text, "fuzz.txt", "/fuzz", error, fake_disk);
        if (!scenario && !starts_with(error, "fuzz.txt:"))
            __builtin_trap();
    }
    if (!scenario)
        return 0;

    for (const auto& e : scenario->expectations) {
        if (e.line == 0 || e.source != "fuzz.txt" || (scenario->end && e.at > *scenario->end))
            __builtin_trap();
        if (const auto& r = e.region;
            r && (r->width <= 0 || r->height <= 0 || r->x < 0 || r->y < 0 ||
                  r->x + r->width > boardsim::SCREEN_WIDTH || r->y + r->height > boardsim::SCREEN_HEIGHT))
            __builtin_trap();
        if (e.kind == boardsim::Expectation::Kind::Terminal && e.text.empty())
            __builtin_trap();
    }

    boardsim::Adc adc;
    for (const auto& e : scenario->events) {
        if (scenario->end && pick >= 3 && e.at > *scenario->end)
            __builtin_trap();
        if (e.kind != boardsim::ScenarioEvent::Kind::Adc)
            continue;
        if (!e.signal)
            __builtin_trap();
        adc.set_signal(e.a, e.signal);
        for (const boardsim::Micros t : {e.at, e.at + 1, e.at + 999'999, e.at + boardsim::Micros(123'456'789'012), ~boardsim::Micros(0)})
            if (adc.read(e.a, t) > boardsim::Adc::FULL_SCALE)
                __builtin_trap();
    }
    return 0;
}
