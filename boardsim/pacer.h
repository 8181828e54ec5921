// Pacing virtual time to the wall clock (--realtime): whenever the program
// waits, the pacer sleeps until the wall clock has caught up with the end of
// the wait, counted from the start of the run. When the simulation runs
// behind (a long stretch of computing), nothing sleeps and it catches up at
// the next wait. Only the wall-clock timing changes: the run's virtual time,
// and so every output, stays as it would be unpaced.
#pragma once

#include <chrono>
#include <thread>

#include "machine.h"

namespace boardsim {

class Pacer : public MachineObserver {
public:
    using WallClock = std::chrono::steady_clock;

    Pacer() : start_(WallClock::now()) {}

    void waiting(Micros /*from*/, Micros until) override
    {
        std::this_thread::sleep_until(start_ + std::chrono::microseconds(until));
    }

private:
    WallClock::time_point start_;
};

}  // namespace boardsim
