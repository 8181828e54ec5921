// Each program's complete default run, as `make run` makes it: the board's
// command line with the program's scenario and file store when it has them,
// and with every output that `make run` writes (screenshot, capture, sound,
// trace, level log, terminal text), against the same run with no outputs.
// Each is timed in the CPU time that the boardsim process takes (min /
// median of alternating rounds): the virtual duration divided by it says
// how much faster than real time the board runs the program. salute, the
// heaviest (about two million Put_Pixel calls), has goals: its speed with
// every output, and what the outputs cost it; and what a profile (--profile,
// which `make run` writes too) costs it, measured apart from the other
// outputs: it watches every block of code run, a cost of another order.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr int ROUNDS = 5;
// Goals of salute: times faster than real time with every output, and the
// most that the outputs may cost.
constexpr double SALUTE_SPEED = 60;
constexpr double SALUTE_OUTPUTS_COST = 1.3;
constexpr double SALUTE_PROFILE_COST = 3;

// As scripts/run-suite runs the programs.
constexpr const char* LONGEST_RUN = "60s";
const std::map<std::string, std::string> TRACE_OMIT = {{"salute", "Put_Pixel"}};

struct Run {
    double virtual_s = 0;
    double cpu_s = 0;
    std::string message;
};

// One run of the program, with its outputs in `outputs` or none, and a
// profile written to `profile` if given. Throws when the run does not end
// well.
Run run_program(const std::string& name, const std::optional<fs::path>& outputs, const fs::path& scratch,
                const std::optional<fs::path>& profile = std::nullopt)
{
    const fs::path dir = fs::path(SOURCE_DIR) / "programs" / name;
    std::vector<std::string> args = {BOARDSIM_EXE, "run", std::string(IMAGES_DIR) + "/" + name + ".elf", "--for",
                                     LONGEST_RUN};
    if (fs::exists(dir / "scenario.txt"))
        args.insert(args.end(), {"--scenario", (dir / "scenario.txt").string()});
    if (fs::is_directory(dir / "files"))
        args.insert(args.end(), {"--files", (dir / "files").string()});
    if (outputs) {
        args.insert(args.end(), {"--screenshot", (*outputs / "screenshot.png").string(), "--record",
                                 (*outputs / "capture.png").string(), "--audio", (*outputs / "audio.wav").string(),
                                 "--trace", (*outputs / "trace.jsonl").string(), "--level-log",
                                 (*outputs / "level.csv").string()});
        if (auto omit = TRACE_OMIT.find(name); omit != TRACE_OMIT.end())
            args.insert(args.end(), {"--trace-omit", omit->second});
    }
    if (profile)
        args.insert(args.end(), {"--profile", profile->string()});
    const std::string terminal = outputs ? (*outputs / "terminal.txt").string() : "/dev/null";
    const std::string messages = (scratch / "stderr.txt").string();

    harness::Child run(args, terminal, messages);
    const bool ok = run.wait() == 0;
    std::string last;
    for (const auto& line : harness::lines_of(run.err()))
        if (!line.empty())
            last = line;
    // The board's last line: "boardsim: IMAGE at 19.475 s: program called Reset".
    const auto at = last.rfind(" at ");
    const auto colon = at == std::string::npos ? std::string::npos : last.find(": ", at);
    if (!ok || colon == std::string::npos)
        throw std::runtime_error(last.empty() ? "did not run" : last);
    return {std::stod(last.substr(at + 4)), run.cpu_seconds(), last.substr(colon + 2)};
}

std::string fixed(double v, int decimals)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

int main()
{
    bool all_met = true;
    const harness::ScratchFolder scratch("bench_programs");
    const fs::path outputs = scratch / "out";
    fs::create_directories(outputs);
    std::map<std::string, bool> names;
    for (const auto& entry : fs::directory_iterator(fs::path(SOURCE_DIR) / "programs"))
        if (entry.is_directory())
            names[entry.path().filename().string()] = true;
    for (const auto& entry : names) {
        const std::string name = entry.first;
        const std::string label = "run_" + name;
        if (!fs::exists(fs::path(IMAGES_DIR) / (name + ".elf"))) {
            bench::info(label, "skipped: no image");
            continue;
        }
        try {
            Run last;
            const auto f = bench::alternate(
                ROUNDS, {[&] { return (last = run_program(name, outputs, scratch)).cpu_s; },
                         [&] { return run_program(name, std::nullopt, scratch).cpu_s; }});
            const double speed = last.virtual_s / f[0].min;
            const std::string detail = fixed(last.virtual_s, 3) + " s virtual (" + last.message +
                                       ") in " + bench::min_median(f[0], 1e3, 1) + " ms of CPU with all outputs, " +
                                       bench::min_median(f[1], 1e3, 1) + " ms with none";
            if (name == "salute") {
                all_met &= bench::report(label, detail + "; x real time with all outputs", speed, SALUTE_SPEED, "x");
                all_met &= bench::report_at_most("salute_outputs", "CPU time with all outputs / with none",
                                                 f[0].min / f[1].min, SALUTE_OUTPUTS_COST, "x");
                const auto p = bench::alternate(
                    ROUNDS, {[&] { return run_program(name, std::nullopt, scratch, scratch / "profile").cpu_s; },
                             [&] { return run_program(name, std::nullopt, scratch).cpu_s; }});
                all_met &= bench::report_at_most("salute_profile",
                                                 "CPU time with --profile (" + bench::min_median(p[0], 1e3, 1) +
                                                     " ms) / with none (" + bench::min_median(p[1], 1e3, 1) + " ms)",
                                                 p[0].min / p[1].min, SALUTE_PROFILE_COST, "x");
            } else {
                bench::info(label, detail + " -> " + fixed(speed, 1) + "x real time");
            }
        } catch (const std::exception& e) {
            std::printf("FAIL %-28s %s\n", (label + ":").c_str(), e.what());
            all_met = false;
        }
    }
    return all_met ? 0 : 1;
}
