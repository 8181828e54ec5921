// The board's sound track for the live window, mixed one stretch at a time
// as the virtual clock passes it. The samples are those of Sound::mix, so
// what the window plays is what the WAV output holds; mixing a stretch
// costs only the tones and clips that sound in it.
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
        const std::size_t first = next_, end = std::max(first, Sound::sample_at(until));
        std::vector<std::int32_t> acc(end - first, 0);

        const auto& clips = sound.clips();
        for (std::size_t i = first_clip_; i < clips.size(); ++i) {
            const auto& c = clips[i];
            const std::size_t start = Sound::sample_at(c.start), stop = start + c.samples.size();
            if (stop <= first) {
                if (i == first_clip_)
                    ++first_clip_;  // done with for good: a clip is only ever cut shorter
                continue;
            }
            for (std::size_t s = std::max(start, first); s < std::min(stop, end); ++s)
                acc[s - first] += (int(c.samples[s - start]) - 0x80) * 128;
        }
        const auto& tones = sound.tones();
        for (std::size_t i = first_tone_; i < tones.size(); ++i) {
            const auto& t = tones[i];
            const std::size_t start = Sound::sample_at(t.start), stop = Sound::sample_at(t.end);
            if (stop <= first) {
                if (i == first_tone_)
                    ++first_tone_;
                continue;
            }
            const std::uint64_t hertz = std::min(t.hertz, HIGHEST_TONE);
            for (std::size_t s = std::max(start, first); s < std::min(stop, end); ++s) {
                // Square wave: high for the first half of each period.
                const std::uint64_t half_periods = std::uint64_t(s - start) * hertz * 2 / SAMPLE_RATE;
                acc[s - first] += (half_periods & 1) ? -BUZZER_AMPLITUDE : BUZZER_AMPLITUDE;
            }
        }
        next_ = end;

        std::vector<std::int16_t> out(acc.size());
        std::transform(acc.begin(), acc.end(), out.begin(),
                       [](std::int32_t v) { return std::int16_t(std::clamp(v, -32768, 32767)); });
        return out;
    }

private:
    std::size_t next_ = 0;
    std::size_t first_tone_ = 0, first_clip_ = 0;
};

}  // namespace boardsim
