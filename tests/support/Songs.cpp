/*
 * Renders test audio into sound files. writeSong opens the file through libsndfile, asks a Signal
 * for the frames in rising order and writes them in blocks; writeSamples wraps it with a signal
 * that reads from a vector. The sweep and sine signals depend only on the frame number and the
 * format, so a test can work out the expected value of any sample again by itself.
 */
#include "Songs.h"

#include <algorithm>
#include <cmath>

namespace support {

bool writeSong(const std::string& path, const SongFormat& format, int64_t frames, const Signal& signal,
               const char* title) {
    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = format.channels;
    info.format = format.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // libsndfile by default scales floats of -1 to 1 to the integer range of the file; with that
    // off, 1000.0f is stored as 1000 in a 16-bit file.
    if (!format.normalized)
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
    // The tag goes in before the first frame, where libsndfile can still put it ahead of the
    // audio.
    bool ok = !title || sf_set_string(file, SF_STR_TITLE, title) == 0;
    constexpr int64_t kBlock = 4096;
    std::vector<float> block(static_cast<size_t>(kBlock * format.channels));
    for (int64_t start = 0; ok && start < frames; start += kBlock) {
        // The last block may be short: 10000 frames go out as 4096, 4096 and 1808.
        const int64_t n = std::min(kBlock, frames - start);
        for (int64_t i = 0; i < n; ++i)
            signal(format, start + i, &block[static_cast<size_t>(i * format.channels)]);
        ok = sf_writef_float(file, block.data(), n) == n;
    }
    // The close comes first in the expression so that the handle is released after a failed write
    // too.
    return sf_close(file) == 0 && ok;
}

bool writeSamples(const std::string& path, const std::vector<float>& interleaved, int rate) {
    const SongFormat format{SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 2};
    return writeSong(path, format, static_cast<int64_t>(interleaved.size() / 2),
                     [&](const SongFormat&, int64_t frame, float* out) {
                         out[0] = interleaved[static_cast<size_t>(2 * frame)];
                         out[1] = interleaved[static_cast<size_t>(2 * frame + 1)];
                     });
}

float sweepSample(int channel, double t) {
    switch (channel) {
    case 0:
        // The phase is the integral of the pitch, so the pitch here is 220 + 400t Hz: 220 at the
        // start, 620 after one second.
        return static_cast<float>(0.5 * std::sin(2.0 * M_PI * (220.0 * t + 200.0 * t * t)));
    case 1:
        return static_cast<float>(0.3 * std::sin(2.0 * M_PI * (330.0 * t + 150.0 * t * t)));
    default:
        return 0.1f * static_cast<float>(channel);
    }
}

void sweeps(const SongFormat& format, int64_t frame, float* out) {
    for (int c = 0; c < format.channels; ++c)
        out[c] = sweepSample(c, static_cast<double>(frame) / format.rate);
}

Signal sine(float level) {
    return [level](const SongFormat& format, int64_t frame, float* out) {
        for (int c = 0; c < format.channels; ++c) {
            const int64_t n = frame * format.channels + c;
            out[c] = level * static_cast<float>(std::sin(0.05 * static_cast<double>(n)));
        }
    };
}

} // namespace support
