// The board's sound: the buzzer (Buzz) and the clip player (Play_Sound),
// mixed on the virtual timeline into one track of 8000 samples per second.
//
// Buzz(tone, length): a square wave of `tone` hertz for `length` x 10 ms,
// starting now; tone 0 or length 0 is silence. A new Buzz ends a tone still
// sounding. Play_Sound(clip, length): `length` bytes of unsigned 8-bit mono
// samples (0x80 silence) at 8000 samples per second, starting now; a new
// clip ends one still playing, and a clip of length 0 just stops it. Neither
// call waits.
//
// The player reads the clip from the program's memory as it plays, as the
// board's does, never copying it whole: each sample is read at its own
// time, so a write to the clip's memory changes the samples from then on,
// not those already heard. The machine tells the player the time
// (catch_up) before anything can write memory again: before guest code
// runs and before each service. Straight-line code takes no virtual time,
// so a store right after Play_Sound already changes its second sample. A
// clip costs the host the samples that are heard, however long it is.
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
        // How many samples it plays: its length as far as it lies in
        // memory, cut short when a later clip replaced it.
        std::size_t length;
        // The samples read so far, from the first.
        std::vector<std::uint8_t> samples;
    };

    void buzz(Micros now, std::uint32_t tone, std::uint32_t length);
    // `clip` must stay readable until the clip ends or is replaced: it is
    // guest memory, read as the clip plays.
    void play(Micros now, std::span<const std::uint8_t> clip);
    // Reads the playing clip's samples up to the one at `now`.
    void catch_up(Micros now);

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
    // The last clip's bytes in memory; only its samples not yet read matter.
    std::span<const std::uint8_t> playing_;
};

}  // namespace boardsim
