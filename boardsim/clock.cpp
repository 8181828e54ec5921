#include "clock.h"

namespace boardsim {

void Clock::schedule(Micros at, std::string name, Action action)
{
    events_.emplace(at, Event{std::move(name), std::move(action)});
}

void Clock::advance_to(Micros until)
{
    interrupted_ = false;
    while (!events_.empty() && events_.begin()->first <= until) {
        // An interrupt ends the advance, but only after every event of the
        // same instant: two keys pressed at once are seen together.
        if (interrupted_ && events_.begin()->first > now_)
            return;
        auto node = events_.extract(events_.begin());
        if (node.key() > now_)
            now_ = node.key();
        node.mapped().action(now_);
    }
    if (interrupted_)
        return;
    if (until > now_)
        now_ = until;
}

}  // namespace boardsim
