// A live session saved as a scenario (docs/scenarios.md, "Saving a
// session"): every input event as it took effect on the board, at the
// clock's time, and the time the run ended, so that a headless run of the
// saved file is the same run.
//
// Events are recorded as they run on the clock, not as they are scheduled:
// one that never took effect (scheduled past the end) is not saved, and the
// lines come in the order the clock ran them, which a replay keeps for
// events at the same time. A finger's move that a later move replaced before
// any service call ran is left out: the program could not have seen it.
//
// An expected screen is the LCD as it stands, written as NAME-N.png beside
// the scenario file (NAME its stem, N from 1) and saved as an `expect
// screen` line at the clock's time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lcd.h"
#include "machine.h"
#include "scenario.h"

namespace boardsim {

class SessionRecorder : public MachineObserver {
public:
    // `title` goes into the file's first comment line.
    SessionRecorder(std::filesystem::path file, std::string title);

    // An event took effect on the board at `at`.
    void record(const ScenarioEvent& event, Micros at);
    // Writes the screen as the next expected picture and saves its line at
    // `at`. Returns the picture's path, or nullopt with the reason in `error`
    // (nothing is saved then).
    std::optional<std::filesystem::path> expect_screen(Micros at, const Lcd& lcd, std::string& error);

    // A service call: the program has seen the inputs so far.
    void service_called(const ServiceRecord&) override { unseen_touch_.reset(); }

    // The scenario, ending at `end`; nullopt with the reason in `error` when
    // an event cannot be written as a line.
    std::optional<std::string> text(Micros end, std::string& error) const;
    // Writes text(end) to the file, whole or not at all.
    bool write(Micros end, std::string& error) const;

    const std::filesystem::path& file() const { return file_; }

private:
    struct Line {
        Micros at;
        std::string text;  // without its time
    };
    std::filesystem::path file_;
    std::string title_;
    std::vector<Line> lines_;
    std::string error_;  // the first event that could not be written
    std::optional<std::size_t> unseen_touch_;  // the line of a touch no service call came after
    int expected_ = 0;
};

}  // namespace boardsim
