// A scenario's expectations (docs/scenarios.md): what the run must show at
// given times, checked on the board's clock like the inputs are applied.
// An expectation at TIME is checked once every event at TIME has happened,
// the program's service calls that end then among them, so it runs as a
// clock event one microsecond later; those the run does not reach that way
// (at or after its end) are checked against the final state by finish().
// The first that does not hold stops the run (Machine::request_stop).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine.h"
#include "png_file.h"
#include "scenario.h"

namespace boardsim {

class Expectations : private MachineObserver {
public:
    struct Options {
        // Screens that differ rewrite their expected picture instead of failing.
        bool update = false;
        // Where a screen that differs leaves NAME-actual.png and NAME-diff.png.
        std::filesystem::path output_dir;
    };

    // The colour of a differing pixel in NAME-diff.png, over the actual
    // screen at half brightness (each channel at most 0x7F there).
    static constexpr std::uint16_t DIFF_COLOUR = 0xF81F;  // #FF00FF

    Expectations(std::vector<Expectation> list, Machine& machine, Options options);
    Expectations(const Expectations&) = delete;
    Expectations& operator=(const Expectations&) = delete;

    // Reads the expected pictures before the run; a missing one is
    // created when updating.
    bool load(std::string& error);
    // Schedules the checks on the board's clock (after the scenario's
    // inputs, which come first at equal times).
    void start();
    // After the run: checks those it did not reach, against the final state.
    void finish(const RunResult& result);

    // The first that did not hold, as "FILE:LINE: what differed".
    const std::optional<std::string>& failure() const { return failure_; }
    std::size_t held() const { return held_; }
    std::size_t unchecked() const;
    // When updating: writes the pictures that changed, naming each in `changed`.
    bool write_updates(std::vector<std::string>& changed, std::string& error) const;

private:
    struct Picture {
        RgbPicture picture;
        bool changed = false;
    };

    void service_called(const ServiceRecord& record) override;
    // Checks expectation `i`; `ended` when the program has ended.
    void check(std::size_t i, bool ended);
    std::optional<std::string> check_screen(const Expectation& e);
    std::string where(const Expectation& e) const;

    std::vector<Expectation> list_;
    std::vector<bool> checked_;
    Machine& machine_;
    Options options_;
    std::map<std::filesystem::path, Picture> pictures_;
    // By service number: counting is on every call's path, so no lookup by name there.
    std::array<std::uint64_t, SERVICE_NUMBERS> calls_{};
    std::optional<std::string> failure_;
    std::size_t held_ = 0;
};

}  // namespace boardsim
