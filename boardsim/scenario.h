// Scenarios: what happens to the board's inputs during a run, as timed
// events, and what the run must show (expectations, checked by
// expectations.h), written as a plain-text file (docs/scenarios.md) or, for
// the events, as the command line's shorthands. A scenario is parsed whole
// before the run and then applied by scheduling its events on the board's
// clock; a line that cannot be read is an error naming its file and line,
// and nothing is applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adc.h"
#include "clock.h"

namespace boardsim {

struct Board;

struct ScenarioEvent {
    enum class Kind { Touch, Release, TouchRaw, KeyDown, KeyUp, Adc };
    Micros at = 0;
    Kind kind = Kind::Release;
    std::uint32_t a = 0;  // Touch: x; TouchRaw: the word; Key*: the key; Adc: the channel
    std::uint32_t b = 0;  // Touch: y
    Adc::Signal signal;   // Adc
    std::string what;     // the line as written, without its time: the clock's event name
    std::filesystem::path file;  // Adc from recorded readings: the file read
};

// What the run must show at a time, checked by boardsim/expectations.h.
struct Expectation {
    enum class Kind { Screen, Terminal, Level, Calls, Ended };
    struct Region {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Micros at = 0;
    Kind kind = Kind::Ended;
    std::string source;  // the scenario file as named, and the line, for messages
    std::size_t line = 0;
    std::filesystem::path file;    // Screen: the expected picture
    std::optional<Region> region;  // Screen: only this rectangle; else the whole screen
    std::string text;              // Terminal: the text; Calls: the service's name
    std::uint64_t value = 0;       // Level: the level; Calls: the count
    bool at_least = false;         // Calls: at least `value` calls
};

struct Scenario {
    std::vector<ScenarioEvent> events;  // in the order written; equal times keep it
    std::vector<Expectation> expectations;  // in the order written
    std::optional<Micros> end;          // the run ends here
    std::vector<std::filesystem::path> files;  // the files it read (recorded readings)

    // Adds another scenario's events and expectations after these; the
    // earlier end wins.
    void merge(Scenario other);
};

// Reads a file that a scenario refers to (recorded ADC readings). The
// default reads from disk; the fuzz target supplies its own.
using ScenarioFileReader =
    std::function<std::optional<std::string>(const std::filesystem::path& path, std::string& error)>;

// `source` names the text in messages ("scenario.txt:12: ..."); files it
// refers to are taken relative to `dir`.
std::optional<Scenario> parse_scenario(std::string_view text, std::string_view source,
                                       const std::filesystem::path& dir, std::string& error,
                                       const ScenarioFileReader& read_file = {});
std::optional<Scenario> load_scenario(const std::filesystem::path& path, std::string& error);

// The command line's shorthands, each one option value:
//   touch  TIME:X,Y[:HOLD]   finger down at (X, Y), up after HOLD (100ms)
//   key    TIME:K[:HOLD]     key K down, up after HOLD (100ms)
//   adc    CH:constant:V | CH:sine|triangle|square:AMPLITUDE:OFFSET:PERIOD |
//          CH:samples:FILE:RATE   a source from the start of the run
// Files are taken relative to the working folder.
std::optional<Scenario> parse_shorthand(std::string_view option, std::string_view value, std::string& error);

// Told of each event as it takes effect on the board, at the clock's time
// (a session being saved, session_recorder.h).
using EventApplied = std::function<void(const ScenarioEvent& event, Micros at)>;

// What an event does to the board, now. The scenario's events and the
// window's inputs both take effect through this, so a saved session replays
// as it ran.
void apply_event(const ScenarioEvent& event, Board& board);
// Schedules one event on the board's clock at its time.
void schedule_event(ScenarioEvent event, Board& board, const EventApplied& applied = {});

// Schedules every event on the board's clock. The caller makes `end` the
// run's time limit.
void apply_scenario(const Scenario& scenario, Board& board, const EventApplied& applied = {});

}  // namespace boardsim
