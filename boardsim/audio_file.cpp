#include "audio_file.h"

#include <sndfile.h>

#include <algorithm>

#include "output_file.h"

namespace boardsim {

namespace {

constexpr std::uint64_t STRETCH = 1 << 16;  // samples mixed at a time

}  // namespace

bool write_wav(const std::string& path, const Sound& sound, std::uint64_t samples, std::string& error)
{
    auto out = OutputFile::create(path, error);
    if (!out)
        return false;
    SF_INFO info{};
    info.samplerate = SAMPLE_RATE;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // libsndfile writes through the output's descriptor and leaves closing it to the output.
    SNDFILE* f = sf_open_fd(out->descriptor(), SFM_WRITE, &info, SF_FALSE);
    // On a failure the temporary file is dropped and libsndfile's reason reported.
    const auto failed = [&](const std::string& reason) {
        out->fail(EIO);
        std::string ignored;
        out->commit(ignored);
        error = "cannot write " + path + ": " + reason;
        return false;
    };
    if (!f)
        return failed(sf_strerror(nullptr));
    bool complete = true;
    for (std::uint64_t first = 0; first < samples && complete; first += STRETCH) {
        const auto stretch = sound.mix(first, std::min(samples, first + STRETCH));
        complete = sf_write_short(f, stretch.data(), sf_count_t(stretch.size())) == sf_count_t(stretch.size());
    }
    const std::string reason = sf_strerror(f);
    if (sf_close(f) != 0 || !complete)
        return failed(reason);
    return out->commit(error);
}

}  // namespace boardsim
