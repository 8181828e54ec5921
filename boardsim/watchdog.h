// The watchdog's reckoning: how long the program has run without a service
// call, from samples that the machine's watchdog thread takes now and then.
//
// Only time in guest code counts. A sample says how many service calls the
// run has made, whether the run's thread is in host work (a service
// handler, an observer: a window held paused, a pacer asleep) and the CPU
// time that thread has used. The time between two samples counts when both
// found the thread in guest code and no call was made in between. The CPU
// time of the run's thread rather than the wall clock, so that a loaded
// machine, or a process stopped and continued, does not trip it either.
//
// Why samples: counting guest instructions exactly would be deterministic,
// but on Unicorn 2.0.1 an instruction limit or a callback on every block
// slows compute-bound code to a third or a half of the bare CPU's speed;
// the samples leave the guest's code untouched, and the service hook's part
// is one relaxed atomic store on the way in and one on the way out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace boardsim {

// What the run's thread tells the watchdog: the count of service calls so
// far, and whether it is in host work, in one word so that a call's hook
// pays one store on entry and one on exit.
class GuestActivity {
public:
    void enter_host(std::uint64_t calls) { word_.store(calls << 1 | 1, std::memory_order_relaxed); }
    void enter_guest(std::uint64_t calls) { word_.store(calls << 1, std::memory_order_relaxed); }

    struct Sample {
        std::uint64_t calls;
        bool in_host;
    };
    Sample read() const
    {
        const std::uint64_t w = word_.load(std::memory_order_relaxed);
        return {w >> 1, (w & 1) != 0};
    }

private:
    std::atomic<std::uint64_t> word_{0};
};

class Watchdog {
public:
    using Duration = std::chrono::nanoseconds;

    // Fires after `bound` of guest time without a service call; a zero
    // bound never fires.
    explicit Watchdog(Duration bound) : bound_(bound) {}

    // How often to sample: a twentieth of the bound, from 1 ms to 50 ms, so
    // that the watchdog fires within a few percent of its bound and costs
    // next to nothing. Zero when it is off.
    Duration interval() const;

    // Takes one sample, `cpu` being the run's thread's CPU time now.
    // Returns true once the program has gone the bound without a call.
    bool sample(GuestActivity::Sample now, Duration cpu);

    // Guest time since the last service call, as the samples measured it.
    Duration spun() const { return spun_; }

private:
    Duration bound_;
    Duration spun_{0};
    bool sampled_ = false;
    GuestActivity::Sample last_{};
    Duration last_cpu_{0};
};

}  // namespace boardsim
