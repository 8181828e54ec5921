// The board's sound track for the live window, mixed one stretch at a time
// as the virtual clock passes it. The samples are those of Sound::mix, so
// what the window plays is what the WAV output holds.
//
// At a speed other than 1x the track is resampled by picking: the window's
// sample n after a change of speed is the board's sample at n * speed from
// there (every other one at 2x, each twice at 1/2x). What is heard at a
// wall-clock moment is then what the board played at the virtual moment
// that the window's pacing maps it to; the pitch goes up and down with the
// speed (an octave at 2x), which is the honest sound of a faster board.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound.h"

namespace boardsim {

class TrackMixer {
public:
    // The next sample of the board's track to play.
    std::size_t next() const { return base_ + std::size_t(played_ * num_ / den_); }
    // Leaves samples out (after a pause or a single step, say).
    void skip_to(std::size_t sample) { rebase(std::max(next(), sample)); }

    // Board samples per played sample: num / den (both 1 or more).
    void set_speed(std::uint64_t num, std::uint64_t den)
    {
        rebase(next());
        num_ = std::max<std::uint64_t>(1, num);
        den_ = std::max<std::uint64_t>(1, den);
    }

    // The samples to play for the board's track from next() up to the
    // sample at `until`. Only what was started before `until` counts, so a
    // stretch is final once the clock has passed its end.
    std::vector<std::int16_t> mix_to(const Sound& sound, Micros until)
    {
        const std::size_t first = next(), end = Sound::sample_at(until);
        if (end <= first)
            return {};
        const auto track = sound.mix(first, end);
        // The played samples n with base + floor(n * num / den) < end.
        const std::uint64_t last = ((end - base_) * den_ + num_ - 1) / num_;
        std::vector<std::int16_t> out;
        out.reserve(std::size_t(last - played_));
        for (; played_ < last; ++played_)
            out.push_back(track[base_ + std::size_t(played_ * num_ / den_) - first]);
        return out;
    }

private:
    void rebase(std::size_t sample)
    {
        base_ = sample;
        played_ = 0;
    }

    std::size_t base_ = 0;       // the board's sample where this speed began
    std::uint64_t played_ = 0;   // samples played since
    std::uint64_t num_ = 1, den_ = 1;
};

}  // namespace boardsim
