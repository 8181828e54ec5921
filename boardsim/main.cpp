// boardsim: runs a board program image on the simulated board.
//
//   boardsim run IMAGE [--trace FILE] [--screenshot FILE.png] [--for DURATION]
//                      [--files DIR] [--audio FILE.wav] [--record FILE.png]
//                      [--level-log FILE.csv] [--realtime] [--trace-omit NAME[,NAME]]
//                      [--window [--scale N] [--restart]]
//                      [--scenario FILE] [--touch T:X,Y[:HOLD]] [--key T:K[:HOLD]]
//                      [--adc CH:SOURCE:VALUES]
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "audio_file.h"
#include "board.h"
#include "duration.h"
#include "image.h"
#include "level_log.h"
#include "machine.h"
#include "pacer.h"
#include "png_file.h"
#include "scenario.h"
#include "screen_recording.h"
#include "trace.h"
#include "window.h"

using namespace boardsim;

namespace {

struct RunArgs {
    std::string image;
    std::string scenario;
    std::vector<std::string> touches, keys, adcs;  // scenario shorthands
    std::string trace;
    std::string screenshot;
    std::string duration;
    std::string files;
    std::string audio;
    std::string record;
    std::string level_log;
    bool realtime = false;
    std::string trace_omit;
    bool window = false;
    int scale = 2;
    bool restart = false;
};

// run()'s answer when the window asks for the image to be loaded again.
constexpr int RESTART = -1;

// The scenario file and the shorthands, scheduled on the board; the
// earlier of the scenario's end and --for ends the run.
bool add_scenario(const RunArgs& args, Board& board, std::optional<Micros>& limit, Scenario& scenario)
{
    std::string error;
    if (!args.scenario.empty()) {
        auto file = load_scenario(args.scenario, error);
        if (!file) {
            std::fprintf(stderr, "boardsim: %s\n", error.c_str());
            return false;
        }
        scenario = std::move(*file);
    }
    for (const auto& [option, values] : {std::pair{"touch", &args.touches}, std::pair{"key", &args.keys},
                                         std::pair{"adc", &args.adcs}})
        for (const auto& value : *values) {
            auto one = parse_shorthand(option, value, error);
            if (!one) {
                std::fprintf(stderr, "boardsim: %s\n", error.c_str());
                return false;
            }
            scenario.merge(std::move(*one));
        }
    apply_scenario(scenario, board);
    if (scenario.end && (!limit || *scenario.end < *limit))
        limit = scenario.end;
    return true;
}

int run(const RunArgs& args, Window* window)
{
    std::string error;
    auto image = load_image_file(args.image, error);
    if (!image) {
        std::fprintf(stderr, "boardsim: %s: %s\n", args.image.c_str(), error.c_str());
        return 2;
    }
    std::optional<Micros> limit;
    if (!args.duration.empty()) {
        limit = parse_duration(args.duration);
        if (!limit) {
            std::fprintf(stderr, "boardsim: --for: not a duration: %s\n", args.duration.c_str());
            return 2;
        }
    }

    Board board(args.files);
    Machine machine(board, *image);
    Scenario scenario;
    if (!add_scenario(args, board, limit, scenario))
        return 2;
    if (limit)
        machine.set_time_limit(*limit);
    std::optional<TraceWriter> trace;
    if (!args.trace.empty()) {
        trace.emplace(args.trace, board);
        if (!trace->ok()) {
            std::fprintf(stderr, "boardsim: cannot write %s\n", args.trace.c_str());
            return 2;
        }
        if (!trace->omit(split_names(args.trace_omit), error)) {
            std::fprintf(stderr, "boardsim: --trace-omit: %s\n", error.c_str());
            return 2;
        }
        machine.add_observer(*trace);
    }
    std::optional<ScreenRecorder> recorder;
    if (!args.record.empty()) {
        recorder.emplace(board.lcd, board.clock.now());
        machine.add_observer(*recorder);
    }
    board.terminal.set_sink([](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    });
    std::optional<Pacer> pacer;
    if (args.realtime && !window) {  // the window paces by itself, and stays responsive while it does
        pacer.emplace(machine);
        machine.add_observer(*pacer);
    }
    if (window) {
        const bool adc_driven = std::any_of(scenario.events.begin(), scenario.events.end(), [](const auto& e) {
            return e.kind == ScenarioEvent::Kind::Adc && e.a == 1;
        });
        window->attach(board, machine, adc_driven);
        machine.add_observer(*window);
    }

    const RunResult result = machine.run();
    trace.reset();

    int status = result.outcome == Outcome::GuestFault ? 1 : 0;
    auto output_failed = [&](const std::string& message) {
        std::fprintf(stderr, "boardsim: %s\n", message.c_str());
        status = status ? status : 2;
    };
    const Micros end = board.clock.now();
    if (recorder && !recorder->write(args.record, end, error))
        output_failed(error);
    if (!args.audio.empty() && !write_wav(args.audio, board.sound.mix(end), SAMPLE_RATE, error))
        output_failed(error);
    if (!args.level_log.empty() && !write_level_log(args.level_log, board.level, error))
        output_failed(error);
    if (!args.screenshot.empty()) {
        auto pixels = board.lcd.snapshot();
        if (!write_png(args.screenshot, pixels, SCREEN_WIDTH, SCREEN_HEIGHT, error)) {
            std::fprintf(stderr, "boardsim: %s\n", error.c_str());
            status = status ? status : 2;
        }
    }
    std::fprintf(stderr, "boardsim: %s at %.3f s: %s\n", args.image.c_str(),
                 double(board.clock.now()) / 1e6,
                 window && window->closed() ? "the window was closed" : result.message.c_str());
    if (window && !window->closed() && window->finished(result, args.restart))
        return RESTART;
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"boardsim: the simulated board"};
    app.require_subcommand(1);
    RunArgs args;
    auto* cmd = app.add_subcommand("run", "run a program image");
    cmd->add_option("image", args.image, "image file (NAME.elf or NAME.bin)")->required();
    auto* trace_option = cmd->add_option("--trace", args.trace, "write every service call as JSON Lines");
    cmd->add_option("--screenshot", args.screenshot, "write the final screen as PNG");
    cmd->add_option("--for", args.duration, "stop after this much virtual time (e.g. 10s)");
    cmd->add_option("--files", args.files, "folder of the board's file store");
    cmd->add_option("--scenario", args.scenario, "timed input events to apply (docs/scenarios.md)");
    cmd->add_option("--touch", args.touches, "TIME:X,Y[:HOLD]: a tap (HOLD 100ms); may repeat");
    cmd->add_option("--key", args.keys, "TIME:K[:HOLD]: key K pressed (HOLD 100ms); may repeat");
    cmd->add_option("--adc", args.adcs,
                    "CH:constant:V, CH:sine|triangle|square:AMPLITUDE:OFFSET:PERIOD or CH:samples:FILE:RATE; may repeat");
    cmd->add_option("--audio", args.audio, "write everything heard as WAV (8000 Hz, mono, 16-bit)");
    cmd->add_option("--record", args.record, "write an animated capture of the screen as APNG");
    cmd->add_option("--level-log", args.level_log, "write every Set_Level change as CSV");
    cmd->add_flag("--realtime", args.realtime, "pace virtual time to the wall clock");
    cmd->add_option("--trace-omit", args.trace_omit,
                    "leave these services (NAME[,NAME]) out of the trace; a summary line counts them")
        ->needs(trace_option);
    cmd->add_flag("--window", args.window, "show the board live in a window, paced to real time");
    cmd->add_option("--scale", args.scale, "window pixels per LCD pixel (default 2)")->check(CLI::Range(1, 8));
    cmd->add_flag("--restart", args.restart, "in the window, load the image again when the program calls Reset");
    CLI11_PARSE(app, argc, argv);
    try {
        std::unique_ptr<Window> window;
        if (args.window) {
            std::string error;
            WindowOptions options;
            options.scale = args.scale;
            options.name = std::filesystem::path(args.image).stem().string();
            window = Window::open(options, error);
            if (!window) {
                std::fprintf(stderr, "boardsim: --window: %s\n", error.c_str());
                return 2;
            }
        }
        int status;
        while ((status = run(args, window.get())) == RESTART) {
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return 2;
    }
}
