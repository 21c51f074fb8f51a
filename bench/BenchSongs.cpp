/*
 * Synthesises a stereo test tone and stores it as a 16-bit FLAC, reusing a non-empty file of the
 * same name, so a different length or rest setting needs a name of its own.
 */
#include "BenchSongs.h"

#include "Songs.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace bench {

std::string loudSong(const std::string& name, int seconds, bool rests) {
    const std::string dir = TONEFALL_BINARY_DIR "/bench_songs";
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    // Written beside and renamed, so that a cut-off run never leaves half a song.
    const std::string partial = path + ".part";
    double phase = 0.0;
    auto tone = [&](const support::SongFormat& f, int64_t frame, float* out) {
        const int64_t second = frame / f.rate, i = frame % f.rate;
        // Second 1 sounds 7 semitones above 220 Hz, about 330 Hz; second 4 gives 28 % 24 = 4
        // semitones.
        const double frequency = 220.0 * std::pow(2.0, static_cast<double>(second * 7 % 24) / 12.0);
        const float level = (rests && second % 4 == 3 && i > 39690) ? 0.0f : 0.4f;
        // Summing the phase keeps the wave unbroken when the pitch changes, but needs the frames
        // asked for in order.
        phase += 2.0 * M_PI * frequency / f.rate;
        out[0] = out[1] = level * static_cast<float>(std::sin(phase));
    };
    const bool ok = support::writeSong(partial, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2},
                                       static_cast<int64_t>(seconds) * 44100, tone);
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0)
        return "";
    return path;
}

} // namespace bench
