#include "audio_file.h"

#include <sndfile.h>

namespace boardsim {

bool write_wav(const std::string& path, std::span<const std::int16_t> samples, int rate,
               std::string& error)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t written = sf_write_short(f, samples.data(), sf_count_t(samples.size()));
    const bool complete = written == sf_count_t(samples.size());
    if (!complete)
        error = "cannot write " + path + ": " + sf_strerror(f);
    if (sf_close(f) != 0 && complete) {
        error = "cannot finish " + path;
        return false;
    }
    return complete;
}

}  // namespace boardsim
