// The board output that Set_Level drives, 0 to 255, kept as a log of every
// change with its time, for the trace and the level log. It is 0 at power-on;
// a Set_Level that leaves the value as it was is not a change.
#pragma once

#include <cstdint>
#include <vector>

#include "clock.h"

namespace boardsim {

class Level {
public:
    struct Change {
        Micros at;
        std::uint32_t level;
    };

    // Values above 255 keep their low 8 bits, as an 8-bit output port would.
    void set(Micros at, std::uint32_t level)
    {
        const std::uint32_t next = level & 0xFF;
        if (next == current_)
            return;
        current_ = next;
        log_.push_back({at, current_});
    }
    std::uint32_t current() const { return current_; }
    const std::vector<Change>& log() const { return log_; }

private:
    std::uint32_t current_ = 0;
    std::vector<Change> log_;
};

}  // namespace boardsim
