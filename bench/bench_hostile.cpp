// What a hostile program costs the host. Play_Sound of the whole 64 MiB of
// RAM in a loop, run for 2 ms of virtual time (a thousand calls), against
// the same loop calling a service that does nothing: each call must cost
// what is heard, not the clip's length, so the goal is at least half the
// plain loop's speed. Measured in CPU time of the run itself, min / median
// of rounds taken alternately; the images are tests/hostile's.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/bench_report.h"
#include "board.h"
#include "image.h"
#include "machine.h"
#include "tests/harness.h"

using namespace boardsim;

namespace {

constexpr Micros RUN_TIME = 2000;

double run_seconds(const ProgramImage& image)
{
    Board board;
    Machine machine(board, image);
    machine.set_time_limit(RUN_TIME);
    const double start = bench::thread_seconds();
    const RunResult r = machine.run();
    const double took = bench::thread_seconds() - start;
    if (r.outcome != Outcome::TimeLimit)
        throw std::runtime_error("run ended with: " + r.message);
    return took;
}

}  // namespace

int main()
{
    try {
        const auto play = harness::load_program("play_sound_loop"), plain = harness::load_program("plain_call_loop");
        const auto f = bench::alternate(20, {[&] { return run_seconds(play); }, [&] { return run_seconds(plain); }});
        const std::string detail = "2 ms of 64 MiB Play_Sound calls " + bench::min_median(f[0], 1e3, 2) +
                                   " ms, of plain calls " + bench::min_median(f[1], 1e3, 2) + " ms (min / median)";
        return bench::report("play_sound_64mib_loop", detail, 100 * f[1].min / f[0].min, 50, "%") ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("FAIL play_sound_64mib_loop: %s\n", e.what());
        return 1;
    }
}
