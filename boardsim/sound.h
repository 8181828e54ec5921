// The board's sound: the buzzer (Buzz) and the clip player (Play_Sound),
// mixed on the virtual timeline into one track of 8000 samples per second.
//
// Buzz(tone, length): a square wave of `tone` hertz for `length` x 10 ms,
// starting now; tone 0 or length 0 is silence. A new Buzz ends a tone still
// sounding. Play_Sound(clip, length): `length` bytes of unsigned 8-bit mono
// samples (0x80 silence) at 8000 samples per second, starting now; a new
// clip ends one still playing, and a clip of length 0 just stops it. Neither
// call waits. The clip's bytes are taken when Play_Sound is called, so
// later writes to that memory do not change what is heard.
//
// Mixing: clip samples become (s - 0x80) x 128, the buzzer adds +/-6000,
// and the sum is held to 16 bits. A track of 8000 samples per second cannot
// carry a tone above 4000 Hz (a square wave of 8000 Hz sampled at 8000 Hz
// is a constant), so a higher tone is heard as the highest one the track
// carries, 4000 Hz: it is still heard when and as long as it sounds. Does
// not model: the buzzer's own resonance, volume, or filtering.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "clock.h"

namespace boardsim {

inline constexpr int SAMPLE_RATE = 8000;
inline constexpr std::uint32_t HIGHEST_TONE = SAMPLE_RATE / 2;
inline constexpr int BUZZER_AMPLITUDE = 6000;

class Sound {
public:
    struct Tone {
        Micros start;
        Micros end;
        std::uint32_t hertz;  // as asked for; the mix holds it to HIGHEST_TONE
    };
    struct Clip {
        Micros start;
        std::vector<std::uint8_t> samples;  // cut short when a later clip replaced it
    };

    void buzz(Micros now, std::uint32_t tone, std::uint32_t length);
    void play(Micros now, std::span<const std::uint8_t> clip);

    const std::vector<Tone>& tones() const { return tones_; }
    const std::vector<Clip>& clips() const { return clips_; }

    // Everything heard from time 0 to `until`, as signed 16-bit samples at
    // SAMPLE_RATE: sample i covers [i / 8000 s, (i + 1) / 8000 s).
    std::vector<std::int16_t> mix(Micros until) const { return mix(0, sample_at(until)); }
    // The samples [first, end) of that track.
    std::vector<std::int16_t> mix(std::size_t first, std::size_t end) const;

    static std::size_t sample_at(Micros t) { return std::size_t(t * SAMPLE_RATE / 1'000'000); }

private:
    std::vector<Tone> tones_;
    std::vector<Clip> clips_;
};

}  // namespace boardsim
