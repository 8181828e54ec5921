// Each program's complete default run, as the suite runs it (the board's
// command line with the program's scenario and file store when it has
// them), timed on the wall clock: the virtual duration divided by the wall
// time says how much faster than real time the board runs it. salute, the
// heaviest (about two million Put_Pixel calls), has a goal; the others are
// reported. Programs without a built image are skipped.
//
// Then what the outputs cost: salute with every output that the suite turns
// on (scripts/run-suite: the trace without Put_Pixel, the animated capture,
// the sound, the level log, the screenshot, the terminal text to a file)
// against salute with none, in CPU time of the run and of writing its
// outputs, the best of several rounds taken alternately. The goal: all the
// outputs cost at most 1.3 times the bare run, said as the bare run taking
// at least 1 / 1.3 (77%) of the time with all of them. The capture's own
// share of that run (looking at the screen at each wait, writing the file)
// is reported beside it.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "audio_file.h"
#include "bench/bench_report.h"
#include "board.h"
#include "image.h"
#include "level_log.h"
#include "machine.h"
#include "png_file.h"
#include "screen_recording.h"
#include "trace.h"

namespace fs = std::filesystem;
using boardsim::Micros;

namespace {

// Goals in "times faster than real time".
const std::map<std::string, double> goals = {{"salute", 40}};

// A run of the board that stops at the scenario's end, at Reset, or after
// this much virtual time, whichever comes first.
constexpr const char* LONGEST_RUN = "120s";

struct Outcome {
    bool ok = false;
    double virtual_s = 0;
    double wall_s = 0;
    std::string message;
};

std::string quoted(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Outcome run_program(const std::string& name)
{
    const fs::path dir = fs::path(SOURCE_DIR) / "programs" / name;
    std::string cmd = quoted(BOARDSIM_EXE) + " run " + quoted(std::string(IMAGES_DIR) + "/" + name + ".elf") +
                      " --for " + LONGEST_RUN;
    if (fs::exists(dir / "scenario.txt"))
        cmd += " --scenario " + quoted((dir / "scenario.txt").string());
    if (fs::is_directory(dir / "files"))
        cmd += " --files " + quoted((dir / "files").string());
    cmd += " 2>&1 >/dev/null";

    Outcome out;
    std::string output;
    int status = -1;
    out.wall_s = bench::seconds_of([&] {
        FILE* p = popen(cmd.c_str(), "r");
        if (!p)
            return;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p))
            output += buf;
        status = pclose(p);
    });
    // The board's last line: "boardsim: IMAGE at 19.475 s: program called Reset".
    const auto at = output.rfind(" at ");
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos) {
        out.message = output.empty() ? "did not run" : output.substr(0, output.find('\n'));
        return out;
    }
    out.virtual_s = std::stod(output.substr(at + 4));
    out.ok = true;
    out.message = output.substr(output.find(": ", at) + 2);
    while (!out.message.empty() && out.message.back() == '\n')
        out.message.pop_back();
    return out;
}

constexpr Micros SALUTE_LONGEST_RUN = 120'000'000;

// The capture's part of a run: CPU time in looking at the screen at each
// wait, and in writing the file.
struct CaptureCost {
    double waits_s = 0;
    double write_s = 0;
    int waits = 0;
};

class TimedRecorder : public boardsim::MachineObserver {
public:
    TimedRecorder(boardsim::ScreenRecorder& recorder, CaptureCost& cost) : recorder_(recorder), cost_(cost) {}
    void waiting(Micros from, Micros until) override
    {
        const double start = bench::thread_seconds();
        recorder_.waiting(from, until);
        cost_.waits_s += bench::thread_seconds() - start;
        ++cost_.waits;
    }

private:
    boardsim::ScreenRecorder& recorder_;
    CaptureCost& cost_;
};

// CPU time of one run of salute from its first instruction to its end, and
// with `outputs` of writing every output into that folder as the board's
// command line does (boardsim/main.cpp), the setting up of each included.
double salute_seconds(const boardsim::ProgramImage& image, const std::optional<fs::path>& outputs,
                      CaptureCost& capture)
{
    using namespace boardsim;
    Board board;
    Machine machine(board, image);
    machine.set_time_limit(SALUTE_LONGEST_RUN);
    const double start = bench::thread_seconds();
    std::optional<TraceWriter> trace;
    std::optional<ScreenRecorder> recorder;
    std::optional<TimedRecorder> timed;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> terminal(nullptr, std::fclose);
    std::string error;
    if (outputs) {
        trace.emplace((*outputs / "trace.jsonl").string(), board);
        if (!trace->ok() || !trace->omit({"Put_Pixel"}, error))
            throw std::runtime_error("trace: " + trace->error() + error);
        machine.add_observer(*trace);
        recorder.emplace(board.lcd, board.clock.now());
        timed.emplace(*recorder, capture);
        machine.add_observer(*timed);
        terminal.reset(std::fopen((*outputs / "terminal.txt").c_str(), "w"));
        if (!terminal)
            throw std::runtime_error("cannot write terminal.txt");
        board.terminal.set_sink([file = terminal.get()](std::string_view text) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fflush(file);
        });
    }
    const RunResult r = machine.run();
    if (r.outcome != boardsim::Outcome::Reset)
        throw std::runtime_error("salute ended with: " + r.message);
    if (outputs) {
        const Micros end = board.clock.now();
        const double capture_start = bench::thread_seconds();
        bool written = recorder->write((*outputs / "capture.png").string(), end, error);
        capture.write_s = bench::thread_seconds() - capture_start;
        written = written && trace->finish() &&
                  write_wav((*outputs / "audio.wav").string(), board.sound, Sound::sample_at(end), error) &&
                  write_level_log((*outputs / "level.csv").string(), board.level, error) &&
                  write_png((*outputs / "screenshot.png").string(), board.lcd.snapshot(), SCREEN_WIDTH, SCREEN_HEIGHT,
                            error);
        terminal.reset();
        if (!written)
            throw std::runtime_error("outputs: " + trace->error() + error);
    }
    return bench::thread_seconds() - start;
}

bool outputs_cost()
{
    std::string error;
    const auto image = boardsim::load_image_file(std::string(IMAGES_DIR) + "/salute.elf", error);
    if (!image) {
        bench::info("salute_outputs", "skipped: " + error);
        return true;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench_outputs_" + std::to_string(getpid()));
    fs::create_directories(dir);
    bool met = false;
    try {
        CaptureCost best_capture{1e300, 1e300, 0}, ignored;
        const auto with_all = [&] {
            CaptureCost capture;
            const double s = salute_seconds(*image, dir, capture);
            if (capture.waits_s + capture.write_s < best_capture.waits_s + best_capture.write_s)
                best_capture = capture;
            return s;
        };
        const auto [all_s, none_s] = bench::best_of_alternate(
            7, with_all, [&] { return salute_seconds(*image, std::nullopt, ignored); });
        char detail[160];
        std::snprintf(detail, sizeof detail, "all outputs %.3f s, none %.3f s of CPU: %.2fx (goal <= 1.3x)", all_s,
                      none_s, all_s / none_s);
        met = bench::report("salute_outputs", detail, 100 * none_s / all_s, 100 / 1.3, "%");
        std::snprintf(detail, sizeof detail, "%.1f ms of CPU at %d waits (%.1f us a wait), %.1f ms writing the file",
                      best_capture.waits_s * 1e3, best_capture.waits,
                      best_capture.waits_s * 1e6 / std::max(best_capture.waits, 1), best_capture.write_s * 1e3);
        bench::info("salute_capture", detail);
    } catch (const std::exception& e) {
        std::printf("FAIL %-28s %s\n", "salute_outputs:", e.what());
    }
    fs::remove_all(dir);
    return met;
}

}  // namespace

int main()
{
    bool all_met = true;
    std::map<std::string, bool> names;
    for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "programs"))
        if (entry.is_directory())
            names[entry.path().filename().string()] = true;
    for (const auto& [name, _] : names) {
        if (!fs::exists(fs::path(IMAGES_DIR) / (name + ".elf"))) {
            bench::info("run_" + name, "skipped: no image");
            continue;
        }
        // Warm the file cache, then take the better of two runs.
        run_program(name);
        Outcome best = run_program(name);
        if (best.ok) {
            const Outcome again = run_program(name);
            if (again.ok && again.wall_s < best.wall_s)
                best = again;
        }
        if (!best.ok) {
            std::printf("FAIL %-28s %s\n", ("run_" + name + ":").c_str(), best.message.c_str());
            all_met = false;
            continue;
        }
        char detail[160];
        std::snprintf(detail, sizeof detail, "%.3f s virtual in %.3f s wall (%s)", best.virtual_s, best.wall_s,
                      best.message.c_str());
        const double speed = best.virtual_s / best.wall_s;
        if (auto goal = goals.find(name); goal != goals.end()) {
            all_met &= bench::report("run_" + name, detail, speed, goal->second, "x");
        } else {
            char line[220];
            std::snprintf(line, sizeof line, "%s -> %.1fx real time", detail, speed);
            bench::info("run_" + name, line);
        }
    }
    all_met &= outputs_cost();
    return all_met ? 0 : 1;
}
