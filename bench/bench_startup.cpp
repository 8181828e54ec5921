// How long a whole run of boardsim takes when the program does nothing:
// the 4-byte image that calls Reset at once, from starting the process to
// its end, on the wall clock (a user waits for all of it: loading the
// libraries, setting up the board, the run, writing nothing).
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/bench_report.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

double run_once(const std::string& image)
{
    int status = -1;
    const double took = bench::seconds_of([&] {
        harness::Child run({BOARDSIM_EXE, "run", image}, "/dev/null", "/dev/null");
        status = run.wait();
    });
    if (status != 0)
        throw std::runtime_error("boardsim run of the Reset image failed");
    return took;
}

}  // namespace

int main()
{
    const std::string image = "/tmp/boardsim-bench-reset-" + std::to_string(getpid()) + ".bin";
    try {
        const std::uint8_t swi_reset[4] = {0x05, 0x00, 0x00, 0xEF};
        if (!harness::write_bytes(image, swi_reset))
            throw std::runtime_error("cannot write " + image);
        run_once(image);  // the libraries into the page cache
        const auto f_run = bench::alternate(21, {[&] { return run_once(image); }});
        std::remove(image.c_str());
        const bool met = bench::report_at_most("start_up", "boardsim run of a 4-byte image that calls Reset: " +
                                                               bench::min_median(f_run[0], 1e3, 1) +
                                                               " ms of wall time (min / median)",
                                               f_run[0].min * 1e3, 25, " ms");
        return met ? 0 : 1;
    } catch (const std::exception& e) {
        std::remove(image.c_str());
        std::printf("FAIL bench_startup: %s\n", e.what());
        return 2;
    }
}
