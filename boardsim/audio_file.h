// Writing what the board's sound made heard as a WAV file: 8000 samples per
// second, one channel, 16-bit signed PCM (libsndfile).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace boardsim {

bool write_wav(const std::string& path, std::span<const std::int16_t> samples, int rate,
               std::string& error);

}  // namespace boardsim
