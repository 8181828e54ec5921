// The board's sound track for the live window, mixed one stretch at a time
// as the virtual clock passes it. The samples are those of Sound::mix, so
// what the window plays is what the WAV output holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound.h"

namespace boardsim {

class TrackMixer {
public:
    // The next sample to mix.
    std::size_t next() const { return next_; }
    // Leaves samples out (after a pause or a single step, say).
    void skip_to(std::size_t sample) { next_ = std::max(next_, sample); }

    // Samples from next() up to the one at `until`. Only what was started
    // before `until` counts, so a stretch is final once the clock has passed
    // its end.
    std::vector<std::int16_t> mix_to(const Sound& sound, Micros until)
    {
        const std::size_t first = next_;
        next_ = std::max(first, Sound::sample_at(until));
        return sound.mix(first, next_);
    }

private:
    std::size_t next_ = 0;
};

}  // namespace boardsim
