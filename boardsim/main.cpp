// boardsim: runs a board program image on the simulated board.
//
//   boardsim run IMAGE [--trace FILE] [--screenshot FILE.png] [--for DURATION]
//                      [--files DIR] [--audio FILE.wav] [--record FILE.png]
//                      [--level-log FILE.csv] [--realtime] [--trace-omit NAME[,NAME]]
//                      [--watchdog SECONDS] [--max-time DURATION]
//                      [--window [--scale N] [--restart] [--shots DIR] [--save-scenario FILE]]
//                      [--scenario FILE [--update-expected]] [--touch T:X,Y[:HOLD]] [--key T:K[:HOLD]]
//                      [--adc CH:SOURCE:VALUES] [--max-output-bytes N] [--raw-terminal]
//                      [--gdb [HOST:]PORT] [--symbols FILE] [--profile FILE]
//                      [--trace-instructions FILE [--trace-instructions-range FROM:TO]
//                       [--trace-instructions-last N]]
//   boardsim --version
//
// The exit status says how the run ended (EXIT_STATUSES below).
#include <CLI/CLI.hpp>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "audio_file.h"
#include "backtrace.h"
#include "board.h"
#include "duration.h"
#include "expectations.h"
#include "image.h"
#include "instruction_trace.h"
#include "gdb_server.h"
#include "gdb_target.h"
#include "level_log.h"
#include "machine.h"
#include "output_check.h"
#include "pacer.h"
#include "png_file.h"
#include "profile.h"
#include "scenario.h"
#include "screen_recording.h"
#include "session_recorder.h"
#include "source_map.h"
#include "stop_signals.h"
#include "trace.h"
#include "version.h"
#include "window_module.h"

using namespace boardsim;

namespace {

constexpr const char* EXIT_STATUSES = R"(Exit status:
  0    the program ended (Reset, or Main returned), or the --for, scenario end or --max-time came,
       or the debugger killed it (--gdb)
  1    guest fault
  2    bad command line or input file, or an output could not be written
  3    ended by the watchdog (--watchdog)
  4    an expectation of the scenario did not hold (expect lines)
  130  interrupted by SIGINT
  143  interrupted by SIGTERM
)";

constexpr int EXIT_FAULT = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_WATCHDOG = 3;
constexpr int EXIT_EXPECTATION = 4;

struct RunArgs {
    std::string image;
    std::string scenario;
    bool update_expected = false;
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
    double watchdog_s = 10;
    std::string max_time = "24h";
    bool window = false;
    int scale = 0;  // 0: the largest that fits the display
    bool restart = false;
    std::string shots;  // the window's screenshots' folder
    std::string save_scenario;  // the window's session, as a scenario
    // Each output holds at most this much; 2 GiB keeps a WAV file within
    // what every reader takes.
    std::uint64_t max_output_bytes = std::uint64_t(2) << 30;
    bool raw_terminal = false;
    std::string gdb;  // [HOST:]PORT
    std::string profile;  // callgrind format
    std::string symbols;  // the linked ELF to name code from, instead of the one beside the image
    std::string trace_instructions;
    std::string trace_instructions_range;  // FROM:TO
    std::size_t trace_instructions_last = 0;  // 0: all
};

std::string version_text()
{
    const unsigned v = uc_version(nullptr, nullptr);
    return std::string("boardsim ") + VERSION + " (Unicorn " + std::to_string(v >> 24 & 0xFF) + "." +
           std::to_string(v >> 16 & 0xFF) + "." + std::to_string(v >> 8 & 0xFF) + ")";
}

// The outputs, each with its option, for the checks before the run.
std::vector<NamedPath> outputs(const RunArgs& args)
{
    return {{"--trace", args.trace},
            {"--screenshot", args.screenshot},
            {"--record", args.record},
            {"--audio", args.audio},
            {"--level-log", args.level_log},
            {"--trace-instructions", args.trace_instructions},
            {"--profile", args.profile},
            {"--save-scenario", args.save_scenario}};
}

// Every output can be written and none names an input or another output:
// checked before the run, so a mistyped path does not cost a long run.
bool outputs_usable(const RunArgs& args, const Scenario& scenario)
{
    std::vector<NamedPath> inputs = {{"the image", args.image},
                                     args.symbols.empty()
                                         ? NamedPath{"the image's debug file", SourceMap::debug_path(args.image)}
                                         : NamedPath{"the symbols file (--symbols)", args.symbols},
                                     {"the scenario", args.scenario}};
    for (const auto& file : scenario.files)
        inputs.push_back({"a file of ADC readings", file.string()});
    std::string error;
    if (!check_outputs(outputs(args), inputs, args.files, error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return false;
    }
    return true;
}

// The terminal channel's text on standard output: escaped on a terminal
// (unless --raw-terminal), the exact bytes anywhere else (a pipe, a file).
// A failed write is reported once, and fails the run.
Terminal::Sink terminal_sink(bool raw, bool& failed)
{
    const bool escape = !raw && ::isatty(STDOUT_FILENO);
    return [escape, &failed](std::string_view text) {
        const std::string escaped = escape ? escape_controls(text) : std::string();
        const std::string_view out = escape ? std::string_view(escaped) : text;
        if ((std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) &&
            !failed) {
            failed = true;
            std::fprintf(stderr, "boardsim: cannot write the terminal channel to standard output: %s\n",
                         std::strerror(errno));
        }
    };
}

// The registers at a fault, four to a line.
void print_registers(const Registers& r)
{
    static const char* names[17] = {"r0", "r1", "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                    "r9", "r10", "r11", "r12", "sp", "lr", "pc", "cpsr"};
    for (std::size_t i = 0; i < r.size(); ++i)
        std::fprintf(stderr, "%s%4s 0x%08x%s", i % 4 ? "   " : "  ", names[i], r[i],
                     i % 4 == 3 || i + 1 == r.size() ? "\n" : "");
}

// The map that names the image's code in a fault message: from --symbols,
// or from the debug file beside the image. A file that gives no names says
// why in a note; no debug file beside the image is no news.
SourceMap source_map(const RunArgs& args, const ProgramImage& image)
{
    const std::string file = args.symbols.empty() ? SourceMap::debug_path(args.image) : args.symbols;
    std::error_code ec;
    if (args.symbols.empty() && !std::filesystem::exists(file, ec))
        return {};
    std::string why;
    SourceMap map = SourceMap::load(file, image, why);
    if (map.empty())
        std::fprintf(stderr, "boardsim: note: %s: %s; no function names or source lines\n", file.c_str(), why.c_str());
    return map;
}

// run()'s answer when the window asks for the image to be loaded again.
constexpr int RESTART = -1;

// The scenario file and the shorthands, scheduled on the board; the
// earlier of the scenario's end and --for ends the run.
bool add_scenario(const RunArgs& args, Board& board, std::optional<Micros>& limit, Scenario& scenario,
                  const EventApplied& applied)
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
    apply_scenario(scenario, board, applied);
    if (scenario.end && (!limit || *scenario.end < *limit))
        limit = scenario.end;
    return true;
}

// The run in the window: the window pauses the machine, and between steps
// it says what to do next.
RunResult run_in_window(Machine& machine, Window& window)
{
    auto stop = machine.resume();
    while (stop.kind != Machine::Break::Kind::Ended) {
        switch (window.idle(false)) {
        case Window::Command::Wait: break;
        case Window::Command::Resume: stop = machine.resume(); break;
        case Window::Command::StepInstruction: stop = machine.step_instruction(); break;
        case Window::Command::StepServiceCall: stop = machine.step_service_call(); break;
        }
    }
    return *machine.result();
}

// The run under a debugger: the program is held before its first
// instruction until one attaches, and goes as it says; once it detaches the
// program runs on by itself (in the window, when there is one). A stop
// request (a signal) ends the wait.
RunResult run_under_gdb(const gdb::Endpoint& endpoint, Machine& machine, Board& board, Window* window)
{
    GdbTarget target(machine, board, window);
    gdb::Server server(target, endpoint, std::cerr);
    machine.start_through_resident();
    std::stop_source stop;
    std::jthread watcher([&](std::stop_token done) {
        while (!done.stop_requested() && !machine.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    server.serve(stop.get_token());
    watcher.request_stop();
    if (const auto& result = machine.result())
        return *result;
    return window ? run_in_window(machine, *window) : machine.run();
}

int run(const RunArgs& args, Window* window, StopSignals& signals)
{
    std::string error;
    auto image = load_image_file(args.image, error);
    if (!image) {
        std::fprintf(stderr, "boardsim: %s: %s\n", args.image.c_str(), error.c_str());
        return EXIT_BAD_INPUT;
    }
    std::optional<Micros> limit;
    if (!args.duration.empty()) {
        limit = parse_duration(args.duration);
        if (!limit) {
            std::fprintf(stderr, "boardsim: --for: not a duration: %s\n", args.duration.c_str());
            return EXIT_BAD_INPUT;
        }
    }
    const auto max_time = parse_duration(args.max_time);
    if (!max_time) {
        std::fprintf(stderr, "boardsim: --max-time: not a duration: %s\n", args.max_time.c_str());
        return EXIT_BAD_INPUT;
    }
    // That each output can be written at all, before the scenario is read;
    // that none names an input, once the scenario has said which it reads.
    if (!check_outputs(outputs(args), {}, {}, error)) {
        std::fprintf(stderr, "boardsim: %s\n", error.c_str());
        return EXIT_BAD_INPUT;
    }

    Board board(args.files);
    Machine machine(board, *image);
    if (const auto& why = machine.fast_stores_unavailable())
        std::fprintf(stderr, "boardsim: note: guest stores take Unicorn's slow path (%s)\n", why->c_str());
    const StopSignals::Attachment stopped_by_signals(signals, machine);
    // A saved session holds the scenario's events too, as they took effect,
    // so that its replay is the same run.
    std::optional<SessionRecorder> session;
    EventApplied record_event;
    if (!args.save_scenario.empty()) {
        session.emplace(args.save_scenario, "a window session of " + std::filesystem::path(args.image).filename().string() +
                                                " (boardsim run --save-scenario)");
        record_event = [&session](const ScenarioEvent& e, Micros at) { session->record(e, at); };
        machine.add_observer(*session);
    }
    Scenario scenario;
    if (!add_scenario(args, board, limit, scenario, record_event) || !outputs_usable(args, scenario))
        return EXIT_BAD_INPUT;
    // The cap holds whatever else would end the run, or fail to.
    const bool capped = !limit || *max_time < *limit;
    if (capped)
        limit = max_time;
    if (limit)
        machine.set_time_limit(*limit);
    machine.set_watchdog(std::chrono::microseconds(std::int64_t(std::ceil(args.watchdog_s * 1e6))));
    std::optional<TraceWriter> trace;
    if (!args.trace.empty()) {
        trace.emplace(args.trace, board);
        if (!trace->ok()) {
            std::fprintf(stderr, "boardsim: %s\n", trace->error().c_str());
            return EXIT_BAD_INPUT;
        }
        if (!trace->omit(split_names(args.trace_omit), error)) {
            trace->discard();
            std::fprintf(stderr, "boardsim: --trace-omit: %s\n", error.c_str());
            return EXIT_BAD_INPUT;
        }
        trace->set_limit(args.max_output_bytes);
        machine.add_observer(*trace);
    }
    std::optional<InstructionTrace> instructions;
    if (!args.trace_instructions.empty()) {
        std::optional<AddressRange> range;
        if (!args.trace_instructions_range.empty()) {
            const std::string symbols = args.symbols.empty() ? SourceMap::debug_path(args.image) : args.symbols;
            range = parse_address_range(args.trace_instructions_range, symbols, error);
            if (!range) {
                std::fprintf(stderr, "boardsim: --trace-instructions-range: %s\n", error.c_str());
                return EXIT_BAD_INPUT;
            }
        }
        instructions.emplace(args.trace_instructions, machine);
        if (!instructions->ok()) {
            std::fprintf(stderr, "boardsim: %s\n", instructions->error().c_str());
            return EXIT_BAD_INPUT;
        }
        if (range)
            instructions->set_range(*range);
        if (args.trace_instructions_last)
            instructions->keep_last(args.trace_instructions_last);
        instructions->set_limit(args.max_output_bytes);
        instructions->attach();
    }
    std::optional<ScreenRecorder> recorder;
    if (!args.record.empty()) {
        recorder.emplace(board.lcd, board.clock.now());
        recorder->set_limit(args.max_output_bytes);
        machine.add_observer(*recorder);
    }
    bool terminal_failed = false;
    board.terminal.set_sink(terminal_sink(args.raw_terminal, terminal_failed));
    board.terminal.set_limit(args.max_output_bytes);
    std::optional<Pacer> pacer;
    if (args.realtime && !window) {  // the window paces by itself, and stays responsive while it does
        pacer.emplace(machine);
        machine.add_observer(*pacer);
    }
    if (window) {
        const bool adc_driven = std::any_of(scenario.events.begin(), scenario.events.end(), [](const auto& e) {
            return e.kind == ScenarioEvent::Kind::Adc && e.a == 1;
        });
        window->attach(board, machine, adc_driven, session ? &*session : nullptr);
        machine.add_observer(*window);
    }

    // The map is read before the run only for a profile, which names code as it runs.
    SourceMap map = args.profile.empty() ? SourceMap() : source_map(args, *image);
    std::optional<Profile> profile;
    if (!args.profile.empty())
        profile.emplace(machine, map);

    // Where a screen that differs leaves its actual and diff pictures: with
    // the screenshot, else beside the scenario.
    std::optional<Expectations> expectations;
    if (!scenario.expectations.empty()) {
        const std::filesystem::path beside =
            std::filesystem::path(args.screenshot.empty() ? args.scenario : args.screenshot).parent_path();
        expectations.emplace(std::move(scenario.expectations), machine,
                             Expectations::Options{args.update_expected, beside.empty() ? "." : beside});
        if (!expectations->load(error)) {
            std::fprintf(stderr, "boardsim: %s\n", error.c_str());
            return EXIT_BAD_INPUT;
        }
        expectations->start();
    }

    std::optional<gdb::Endpoint> debugger;
    if (!args.gdb.empty()) {
        debugger = gdb::parse_endpoint(args.gdb);
        if (!debugger) {
            std::fprintf(stderr, "boardsim: --gdb: not [HOST:]PORT: %s\n", args.gdb.c_str());
            return EXIT_BAD_INPUT;
        }
    }
    RunResult result = debugger ? run_under_gdb(*debugger, machine, board, window)
                       : window ? run_in_window(machine, *window)
                                : machine.run();
    if (result.outcome == Outcome::TimeLimit && capped)
        result.message = "reached the cap of " + args.max_time + " of virtual time a run may take (--max-time)";
    if (expectations)
        expectations->finish(result);
    if (profile)
        profile->finish(result);
    if (result.pc) {
        if (!profile)  // else read already, with its note if it gave no names
            map = source_map(args, *image);
        result.message += map.describe(*result.pc);
    }

    int status = 0;
    switch (result.outcome) {
    case Outcome::Reset:
    case Outcome::TimeLimit:
    case Outcome::MainReturned: status = 0; break;
    case Outcome::GuestFault: status = EXIT_FAULT; break;
    case Outcome::Watchdog: status = EXIT_WATCHDOG; break;
    // A stop with no signal behind it is the debugger's kill.
    case Outcome::Stopped: status = signals.received() ? StopSignals::exit_status(signals.received()) : 0; break;
    }
    auto output_failed = [&](const std::string& message) {
        std::fprintf(stderr, "boardsim: %s\n", message.c_str());
        status = status ? status : EXIT_BAD_INPUT;
    };
    // Every output is written, whichever of them fails or reaches its limit.
    const auto limit_reached = [&](const std::string& path, const char* what) {
        std::fprintf(stderr, "boardsim: %s: %s reached its limit of %llu bytes (--max-output-bytes); "
                     "the rest is left out\n", path.c_str(), what, static_cast<unsigned long long>(args.max_output_bytes));
    };
    if (trace && !trace->finish())
        output_failed(trace->error());
    if (trace && trace->reached())
        limit_reached(args.trace, "the trace");
    if (instructions && !instructions->finish())
        output_failed(instructions->error());
    if (instructions && instructions->reached())
        limit_reached(args.trace_instructions, "the instruction trace");
    if (terminal_failed)
        status = status ? status : EXIT_BAD_INPUT;
    if (board.terminal.reached())
        limit_reached("standard output", "the terminal channel");
    const Micros end = board.clock.now();
    if (recorder && !recorder->write(args.record, end, error))
        output_failed(error);
    if (recorder && recorder->reached())
        limit_reached(args.record, "the capture");
    if (!args.audio.empty()) {
        constexpr std::uint64_t WAV_HEADER = 44;
        const std::uint64_t heard = Sound::sample_at(end);
        const std::uint64_t room = args.max_output_bytes > WAV_HEADER ? (args.max_output_bytes - WAV_HEADER) / 2 : 0;
        if (!write_wav(args.audio, board.sound, std::min(heard, room), error))
            output_failed(error);
        if (heard > room)
            limit_reached(args.audio, "the sound track");
    }
    if (!args.level_log.empty() && !write_level_log(args.level_log, board.level, error))
        output_failed(error);
    if (profile && !profile->write(args.profile, "boardsim run " + args.image, error))
        output_failed(error);
    if (expectations && args.update_expected) {
        std::vector<std::string> changed;
        if (!expectations->write_updates(changed, error))
            output_failed(error);
        for (const auto& file : changed)
            std::fprintf(stderr, "boardsim: updated %s\n", file.c_str());
    }
    if (!args.screenshot.empty() &&
        !write_png(args.screenshot, board.lcd.snapshot(), SCREEN_WIDTH, SCREEN_HEIGHT, error))
        output_failed(error);
    if (session) {
        if (session->write(end, error))
            std::fprintf(stderr, "boardsim: session saved to %s\n", args.save_scenario.c_str());
        else
            output_failed(error);
    }
    const bool closed = window && window->closed() && result.outcome != Outcome::Stopped;
    std::fprintf(stderr, "boardsim: %s at %.3f s: %s\n", args.image.c_str(), double(board.clock.now()) / 1e6,
                 closed ? "the window was closed" : result.message.c_str());
    if (expectations && expectations->failure()) {
        std::fprintf(stderr, "boardsim: %s\n", expectations->failure()->c_str());
        status = status ? status : EXIT_EXPECTATION;
    } else if (expectations) {
        const std::size_t held = expectations->held(), unchecked = expectations->unchecked();
        std::fprintf(stderr, "boardsim: %zu %s held", held, held == 1 ? "expectation" : "expectations");
        if (unchecked)
            std::fprintf(stderr, ", %zu not checked: the run ended first", unchecked);
        std::fputc('\n', stderr);
    }
    if (result.registers) {
        print_registers(*result.registers);
        const ReadMemory read = [&machine](std::uint32_t at, std::span<std::uint8_t> out) {
            return machine.read_memory(at, out);
        };
        std::fputs(describe(backtrace(*result.registers, read, *image, map), map).c_str(), stderr);
        // A fault in an interrupt handler: what the interrupt interrupted.
        const auto levels = machine.interrupted();
        for (auto level = levels.rbegin(); level != levels.rend(); ++level)
            std::fputs(describe(backtrace(*level, read, *image, map), map, "which interrupted").c_str(), stderr);
    }
    if (window && window->restart_asked())
        return RESTART;
    if (window && !window->closed() && result.outcome != Outcome::Stopped &&
        window->finished(result, args.restart))
        return RESTART;
    // A signal after the run's end (while the outputs were written, or the
    // window stayed open) still says the process was interrupted.
    if (const int signal = signals.received())
        return StopSignals::exit_status(signal);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    StopSignals signals;  // before any other thread starts
    CLI::App app{"boardsim: the simulated board"};
    app.require_subcommand(1);
    app.set_version_flag("--version", version_text());
    RunArgs args;
    auto* cmd = app.add_subcommand("run", "run a program image");
    cmd->add_option("image", args.image, "image file (NAME.elf or NAME.bin)")->required();
    auto* trace_option = cmd->add_option("--trace", args.trace, "write every service call as JSON Lines");
    cmd->add_option("--screenshot", args.screenshot, "write the final screen as PNG");
    cmd->add_option("--for", args.duration, "stop after this much virtual time (e.g. 10s)");
    cmd->add_option("--files", args.files, "folder of the board's file store")->check(CLI::ExistingDirectory);
    auto* scenario_option =
        cmd->add_option("--scenario", args.scenario, "timed input events to apply, and expectations (docs/scenarios.md)");
    cmd->add_flag("--update-expected", args.update_expected,
                  "rewrite the scenario's expected screens (expect screen) from this run instead of failing on them")
        ->needs(scenario_option);
    cmd->add_option("--touch", args.touches, "TIME:X,Y[:HOLD]: a tap (HOLD 100ms); may repeat");
    cmd->add_option("--key", args.keys, "TIME:K[:HOLD]: key K pressed (HOLD 100ms); may repeat");
    cmd->add_option("--adc", args.adcs,
                    "CH:constant:V, CH:sine|triangle|square:AMPLITUDE:OFFSET:PERIOD or CH:samples:FILE:RATE; may repeat");
    cmd->add_option("--audio", args.audio, "write everything heard as WAV (8000 Hz, mono, 16-bit)");
    cmd->add_option("--record", args.record, "write an animated capture of the screen as APNG");
    cmd->add_option("--level-log", args.level_log, "write every Set_Level change as CSV");
    cmd->add_flag("--realtime", args.realtime, "pace virtual time to the wall clock");
    cmd->add_option("--max-output-bytes", args.max_output_bytes,
                    "the most each output holds (trace, terminal, capture frames, WAV), e.g. 100M (default 2G)")
        ->transform(CLI::AsSizeValue(false));
    cmd->add_flag("--raw-terminal", args.raw_terminal,
                  "pass the terminal channel's control bytes to a terminal as they are, not escaped");
    cmd->add_option("--symbols", args.symbols,
                    "the linked ELF file (NAME.debug.elf) that names functions and source lines in a fault "
                    "message, instead of the one beside the image");
    cmd->add_option("--trace-omit", args.trace_omit,
                    "leave these services (NAME[,NAME]) out of the trace; a summary line counts them")
        ->needs(trace_option);
    auto* instructions_option = cmd->add_option(
        "--trace-instructions", args.trace_instructions,
        "write every instruction run (address, encoding, disassembly), with its service calls and interrupts");
    cmd->add_option("--profile", args.profile,
                    "write a per-function profile of the run in callgrind's format (docs/profiling.md)");
    cmd->add_option("--trace-instructions-range", args.trace_instructions_range,
                    "FROM:TO: only instructions at FROM <= address < TO, each a hex address or a function's "
                    "name (a name as TO: the end of that function)")
        ->needs(instructions_option);
    cmd->add_option("--trace-instructions-last", args.trace_instructions_last,
                    "keep only the last N instructions run, written when the run ends")
        ->check(CLI::PositiveNumber)
        ->needs(instructions_option);
    cmd->add_option("--watchdog", args.watchdog_s,
                    "end the run when the program makes no service call for this many seconds of running "
                    "(default 10; 0: never)")
        ->check(CLI::Range(0.0, 1e6));
    cmd->add_option("--max-time", args.max_time,
                    "end the run when this much virtual time has passed, however it would end otherwise "
                    "(default 24h)");
    auto* window_flag = cmd->add_flag("--window", args.window, "show the board live in a window, paced to real time");
    cmd->add_option("--scale", args.scale,
                    "window pixels per LCD pixel at first (default: the largest that fits the display)")
        ->check(CLI::Range(1, 8))
        ->needs(window_flag);
    cmd->add_flag("--restart", args.restart, "in the window, load the image again when the program calls Reset")
        ->needs(window_flag);
    cmd->add_option("--shots", args.shots, "the folder for the window's screenshots (p; default: the working folder)")
        ->check(CLI::ExistingDirectory)
        ->needs(window_flag);
    cmd->add_option("--save-scenario", args.save_scenario,
                    "write what was done in the window as a scenario file, for a headless replay "
                    "(docs/scenarios.md); the key e adds the screen as an expected one")
        ->needs(window_flag);
    cmd->add_option("--gdb", args.gdb,
                    "wait for a debugger (gdb-multiarch: target remote PORT) at [HOST:]PORT, 127.0.0.1 unless "
                    "told (port 0 picks one), and run under it");
    cmd->footer(EXIT_STATUSES);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 has statuses of its own for each kind of mistake; --help
        // and --version are the ones that are not mistakes.
        return app.exit(e) == 0 ? 0 : EXIT_BAD_INPUT;
    }
    try {
        // The module before the window, which it must outlive.
        std::string error;
        const std::optional<WindowModule> module = args.window ? WindowModule::load(error) : std::nullopt;
        std::unique_ptr<Window> window;
        if (args.window) {
            WindowOptions options;
            options.scale = args.scale;
            options.shots = args.shots;
            options.name = std::filesystem::path(args.image).stem().string();
            if (module)
                window = module->open(options, error);
            if (!window) {
                std::fprintf(stderr, "boardsim: --window: %s\n", error.c_str());
                return EXIT_BAD_INPUT;
            }
        }
        int status;
        while ((status = run(args, window.get(), signals)) == RESTART) {
        }
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boardsim: %s\n", e.what());
        return EXIT_BAD_INPUT;
    }
}
