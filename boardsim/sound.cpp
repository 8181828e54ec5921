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
        catch_up(now);
        auto& last = clips_.back();
        const std::size_t played = sample_at(now) - sample_at(last.start);
        if (played < last.length) {
            last.length = played;
            last.samples.resize(played);
            last.samples.shrink_to_fit();
        }
    }
    clips_.push_back({now, clip.size(), {}});
    playing_ = clip;
    catch_up(now);
}

void Sound::catch_up(Micros now)
{
    if (clips_.empty())
        return;
    auto& last = clips_.back();
    const std::size_t due = std::min(last.length, sample_at(now) - sample_at(last.start) + 1);
    if (last.samples.size() < due)
        last.samples.insert(last.samples.end(), playing_.begin() + std::ptrdiff_t(last.samples.size()),
                            playing_.begin() + std::ptrdiff_t(due));
}

std::vector<std::int16_t> Sound::mix(std::size_t first, std::size_t end) const
{
    end = std::max(first, end);
    std::vector<std::int32_t> acc(end - first, 0);
    // Clips and tones are in time order and do not overlap (each new one
    // ends the one before), so only those from the first that ends after
    // `first` to the last that starts before `end` can be heard here.
    const auto clip_stop = [](const Clip& c) { return sample_at(c.start) + c.length; };
    const auto first_clip = std::partition_point(clips_.begin(), clips_.end(),
                                                 [&](const Clip& c) { return clip_stop(c) <= first; });
    for (auto c = first_clip; c != clips_.end() && sample_at(c->start) < end; ++c) {
        // Samples not read yet are read from memory now: nothing can have
        // written it since the player last caught up.
        const bool playing = &*c == &clips_.back();
        const std::size_t start = sample_at(c->start), stop = clip_stop(*c);
        for (std::size_t s = std::max(start, first); s < std::min(stop, end); ++s) {
            const std::size_t i = s - start;
            const std::uint8_t sample = i < c->samples.size() ? c->samples[i] : playing ? playing_[i] : 0x80;
            acc[s - first] += (int(sample) - 0x80) * 128;
        }
    }
    const auto first_tone = std::partition_point(tones_.begin(), tones_.end(),
                                                 [&](const Tone& t) { return sample_at(t.end) <= first; });
    for (auto t = first_tone; t != tones_.end() && sample_at(t->start) < end; ++t) {
        const std::uint64_t hertz = std::min(t->hertz, HIGHEST_TONE);
        const std::size_t start = sample_at(t->start), stop = sample_at(t->end);
        for (std::size_t s = std::max(start, first); s < std::min(stop, end); ++s) {
            // Square wave: high for the first half of each period.
            const std::uint64_t half_periods = std::uint64_t(s - start) * hertz * 2 / SAMPLE_RATE;
            acc[s - first] += (half_periods & 1) ? -BUZZER_AMPLITUDE : BUZZER_AMPLITUDE;
        }
    }
    std::vector<std::int16_t> out(acc.size());
    std::transform(acc.begin(), acc.end(), out.begin(),
                   [](std::int32_t v) { return std::int16_t(std::clamp(v, -32768, 32767)); });
    return out;
}

}  // namespace boardsim
