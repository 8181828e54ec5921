// Each program's complete default run, as the suite runs it (the board's
// command line with the program's scenario and file store when it has
// them), timed on the wall clock: the virtual duration divided by the wall
// time says how much faster than real time the board runs it. salute, the
// heaviest (about two million Put_Pixel calls), has a goal; the others are
// reported. Programs without a built image are skipped.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_report.h"

namespace fs = std::filesystem;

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
    return all_met ? 0 : 1;
}
