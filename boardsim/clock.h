// The board's virtual clock and its scheduler of named, timed events.
// Time only moves when the program waits (Delay, Delay_Short) or makes a
// service call; nothing is measured on the wall clock, so a run is the same
// every time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace boardsim {

using Micros = std::uint64_t;

class Clock {
public:
    using Action = std::function<void(Micros at)>;

    Micros now() const { return now_; }

    // Runs `action` when the clock reaches `at` (at once on the next advance
    // if `at` has passed). Events at the same time run in the order scheduled.
    void schedule(Micros at, std::string name, Action action);

    // Moves time to `until`, running every event due on the way at its own
    // time. Returns early, with time at that event, when an event asks to
    // stop by calling `interrupt()` (after the other events of that instant).
    void advance_to(Micros until);
    void advance(Micros by) { advance_to(now_ + by); }

    // Called from an event action: ends the current advance after it.
    void interrupt() { interrupted_ = true; }
    bool pending_events() const { return !events_.empty(); }

private:
    struct Event {
        std::string name;
        Action action;
    };
    Micros now_ = 0;
    std::multimap<Micros, Event> events_;
    bool interrupted_ = false;
};

}  // namespace boardsim
