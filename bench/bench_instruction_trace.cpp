// What keeping the last instructions costs a run: salute's whole run (69.2
// million instructions) with --trace-instructions-last 64 against
// the same run without it, in the CPU time of the boardsim process (min /
// median of alternating rounds). Every instruction then calls a hook that
// stores its address, and every block reads the CPSR's T bit.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_report.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr int ROUNDS = 5;

// The CPU time of one run of salute with these options; throws when it does
// not end well.
double run_salute(std::vector<std::string> options, const fs::path& scratch)
{
    std::vector<std::string> args = {BOARDSIM_EXE, "run", std::string(IMAGES_DIR) + "/salute.elf"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string messages = (scratch / "stderr.txt").string();
    harness::Child run(args, "/dev/null", messages);
    if (run.wait() != 0)
        throw std::runtime_error("salute did not end well: " + run.err());
    return run.cpu_seconds();
}

}  // namespace

int main()
{
    const harness::ScratchFolder scratch("bench_instruction_trace");
    const std::string trace = (scratch / "last.txt").string();
    try {
        const auto f = bench::alternate(
            ROUNDS, {[&] { return run_salute({"--trace-instructions", trace, "--trace-instructions-last", "64"},
                                             scratch); },
                     [&] { return run_salute({}, scratch); }});
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2f", f[0].min / f[1].min);
        bench::info("salute_trace_last_64", "salute in " + bench::min_median(f[0], 1e3, 1) +
                                                " ms of CPU with --trace-instructions-last 64, " +
                                                bench::min_median(f[1], 1e3, 1) + " ms without -> " + ratio + "x");
    } catch (const std::exception& e) {
        std::printf("FAIL %-28s %s\n", "salute_trace_last_64:", e.what());
        return 1;
    }
    return 0;
}
