#include "sound.h"

#include <algorithm>

namespace boardsim {

void Sound::buzz(Micros now, std::uint32_t tone, std::uint32_t length)
{
    if (!tones_.empty() && tones_.back().end > now)
        tones_.back().end = now;
    if (tone == 0 || length == 0)
        return;
    tones_.push_back({now, now + Micros(length) * 10'000, tone});
}

void Sound::play(Micros now, std::span<const std::uint8_t> clip)
{
    if (!clips_.empty()) {
        auto& last = clips_.back();
        const std::size_t played = sample_at(now) - sample_at(last.start);
        if (played < last.samples.size()) {
            last.samples.resize(played);
            last.samples.shrink_to_fit();
        }
    }
    clips_.push_back({now, std::vector<std::uint8_t>(clip.begin(), clip.end())});
}

std::vector<std::int16_t> Sound::mix(Micros until) const
{
    std::vector<std::int32_t> acc(sample_at(until), 0);
    for (const auto& c : clips_) {
        const std::size_t first = sample_at(c.start);
        if (first >= acc.size())
            continue;
        const std::size_t n = std::min(c.samples.size(), acc.size() - first);
        for (std::size_t i = 0; i < n; ++i)
            acc[first + i] += (int(c.samples[i]) - 0x80) * 128;
    }
    for (const auto& t : tones_) {
        const std::uint64_t hertz = std::min(t.hertz, HIGHEST_TONE);
        const std::size_t first = sample_at(t.start), last = std::min(sample_at(t.end), acc.size());
        for (std::size_t i = first; i < last; ++i) {
            // Square wave: high for the first half of each period.
            const std::uint64_t half_periods = std::uint64_t(i - first) * hertz * 2 / SAMPLE_RATE;
            acc[i] += (half_periods & 1) ? -BUZZER_AMPLITUDE : BUZZER_AMPLITUDE;
        }
    }
    std::vector<std::int16_t> out(acc.size());
    std::transform(acc.begin(), acc.end(), out.begin(),
                   [](std::int32_t v) { return std::int16_t(std::clamp(v, -32768, 32767)); });
    return out;
}

}  // namespace boardsim
