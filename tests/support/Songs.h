#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

// A song file's shape: its container and coding as a full SF_FORMAT_* value, its
// sample rate and its channels.
struct SongFormat {
    int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    int rate = 44100;
    int channels = 2;
    // False: the signal gives the file's own integer values (-32768 to 32767 in a
    // 16-bit file), written exactly, instead of floats of -1 to 1.
    bool normalized = true;
};

// What a song holds: one frame's value for each of the format's channels, into `out`.
// The writer asks for frames 0, 1, 2... in order, so a signal may keep state.
using Signal = std::function<void(const SongFormat& format, int64_t frame, float* out)>;

// Writes `frames` frames of `signal` with libsndfile, tagged with `title` where one is
// given. False where libsndfile cannot write the format, the tag or every frame.
bool writeSong(const std::string& path, const SongFormat& format, int64_t frames, const Signal& signal,
               const char* title = nullptr);

// Interleaved stereo floats at `rate`, written as a 32-bit float WAV, which the player
// hands back sample for sample at 44100 Hz.
bool writeSamples(const std::string& path, const std::vector<float>& interleaved, int rate = 44100);

// Left and right: rising sweeps (0.5 and 0.3 peak), so that no two stretches look
// alike; channels beyond two hold the constant 0.1 × channel.
float sweepSample(int channel, double seconds);
void sweeps(const SongFormat& format, int64_t frame, float* out);

// A steady tone of `level` peak: sample n of the interleaved stream is level × sin(0.05 n).
Signal sine(float level);

} // namespace support
