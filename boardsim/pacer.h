// Pacing virtual time to the wall clock (--realtime): whenever the program
// waits, the pacer sleeps until the wall clock has caught up with the end of
// the wait, counted from the start of the run. When the simulation runs
// behind (a long stretch of computing), nothing sleeps and it catches up at
// the next wait. Only the wall-clock timing changes: the run's virtual time,
// and so every output, stays as it would be unpaced. A stop requested of the
// machine cuts the sleep short.
#pragma once

#include <chrono>

#include "machine.h"

namespace boardsim {

class Pacer : public MachineObserver {
public:
    using WallClock = std::chrono::steady_clock;

    explicit Pacer(const Machine& machine) : machine_(machine), start_(WallClock::now()) {}

    void waiting(Micros /*from*/, Micros until) override
    {
        machine_.sleep_until(start_ + std::chrono::microseconds(until));
    }

private:
    const Machine& machine_;
    WallClock::time_point start_;
};

}  // namespace boardsim
