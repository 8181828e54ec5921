// The board's sound: the buzzer (Buzz) and the clip player (Play_Sound),
// mixed on the virtual timeline into one 8000-samples-per-second track.
//
// Buzz(tone, length): a square wave of `tone` hertz for `length` x 10 ms.
// Play_Sound(clip, length): `length` bytes of unsigned 8-bit mono samples
// (0x80 silence) at 8000 samples per second, starting now; neither call
// waits. A new clip replaces one still playing, a new tone the old tone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "clock.h"

namespace boardsim {

inline constexpr int SAMPLE_RATE = 8000;

class Sound {
public:
    struct Tone {
        Micros start;
        Micros end;
        std::uint32_t hertz;
    };
    struct Clip {
        Micros start;
        std::vector<std::uint8_t> samples;
    };

    void buzz(Micros now, std::uint32_t tone, std::uint32_t length);
    void play(Micros now, std::span<const std::uint8_t> clip);

    const std::vector<Tone>& tones() const { return tones_; }
    const std::vector<Clip>& clips() const { return clips_; }

    // Everything heard from time 0 to `until`, as signed 16-bit samples at
    // SAMPLE_RATE.
    std::vector<std::int16_t> mix(Micros until) const;

private:
    std::vector<Tone> tones_;
    std::vector<Clip> clips_;
};

}  // namespace boardsim
