#include "sound.h"

#include <algorithm>

namespace boardsim {

namespace {

std::size_t sample_at(Micros t)
{
    return std::size_t(t * SAMPLE_RATE / 1'000'000);
}

}  // namespace

void Sound::buzz(Micros now, std::uint32_t tone, std::uint32_t length)
{
    if (!tones_.empty() && tones_.back().end > now)
        tones_.back().end = now;
    tones_.push_back({now, now + Micros(length) * 10'000, tone});
}

void Sound::play(Micros now, std::span<const std::uint8_t> clip)
{
    if (!clips_.empty()) {
        auto& last = clips_.back();
        std::size_t played = sample_at(now) - sample_at(last.start);
        if (played < last.samples.size())
            last.samples.resize(played);
    }
    clips_.push_back({now, std::vector<std::uint8_t>(clip.begin(), clip.end())});
}

std::vector<std::int16_t> Sound::mix(Micros until) const
{
    std::vector<std::int32_t> acc(sample_at(until), 0);
    for (const auto& c : clips_) {
        std::size_t first = sample_at(c.start);
        for (std::size_t i = 0; i < c.samples.size() && first + i < acc.size(); ++i)
            acc[first + i] += (int(c.samples[i]) - 0x80) * 128;
    }
    for (const auto& t : tones_) {
        if (t.hertz == 0)
            continue;
        std::size_t first = sample_at(t.start), last = std::min(sample_at(t.end), acc.size());
        for (std::size_t i = first; i < last; ++i) {
            // Square wave: high for the first half of each period.
            std::uint64_t phase = std::uint64_t(i - first) * t.hertz * 2 / SAMPLE_RATE;
            acc[i] += (phase & 1) ? -6000 : 6000;
        }
    }
    std::vector<std::int16_t> out(acc.size());
    std::transform(acc.begin(), acc.end(), out.begin(),
                   [](std::int32_t v) { return std::int16_t(std::clamp(v, -32768, 32767)); });
    return out;
}

}  // namespace boardsim
