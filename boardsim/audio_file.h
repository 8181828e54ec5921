// Writing what the board's sound made heard as a WAV file: 8000 samples per
// second, one channel, 16-bit signed PCM (libsndfile).
#pragma once

#include <cstdint>
#include <string>

#include "sound.h"

namespace boardsim {

// The first `samples` samples of the sound's track. The track is mixed and
// written one stretch at a time, so a run of hours, however silent, never
// holds its whole track in memory.
bool write_wav(const std::string& path, const Sound& sound, std::uint64_t samples, std::string& error);

}  // namespace boardsim
