/*
 * Adds up guest CPU time from sample to sample, starting over whenever the call count changes.
 */
#include "watchdog.h"

#include <algorithm>

namespace boardsim {

using namespace std::chrono_literals;

Watchdog::Duration Watchdog::interval() const
{
    if (bound_ <= Duration::zero())
        return Duration::zero();
    // A 200 ms bound gives 10 ms.
    return std::clamp<Duration>(bound_ / 20, 1ms, 50ms);
}

bool Watchdog::sample(GuestActivity::Sample now, Duration cpu)
{
    // The first sample has no predecessor to subtract, so it only sets the baseline.
    if (!sampled_ || now.calls != last_.calls)
        spun_ = Duration::zero();
    else if (!now.in_host && !last_.in_host)
        spun_ += cpu - last_cpu_;
    sampled_ = true;
    last_ = now;
    last_cpu_ = cpu;
    return bound_ > Duration::zero() && spun_ >= bound_;
}

}  // namespace boardsim
