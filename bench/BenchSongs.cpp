/*
 * Synthesises a stereo test song second by second, writes it as FLAC and reuses any non-empty file
 * already there under the same name. The length and rests are not part of that check, so a changed
 * song needs a new name.
 */
#include "BenchSongs.h"

#include <sndfile.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace bench {

std::string loudSong(const std::string& name, int seconds, bool rests) {
    const std::string dir = TONEFALL_BINARY_DIR "/bench_songs";
    mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    // Written beside and renamed, so that a cut-off run never leaves half a song.
    const std::string partial = path + ".part";
    SNDFILE* file = sf_open(partial.c_str(), SFM_WRITE, &info);
    if (!file)
        return "";
    std::vector<float> block(2 * 44100);
    double phase = 0.0;
    bool ok = true;
    for (int second = 0; ok && second < seconds; ++second) {
        // Steps of seven semitones, folded into two octaves above 220 Hz: second 4 gives 28 % 24 =
        // 4, about 277 Hz.
        const double frequency = 220.0 * std::pow(2.0, (second * 7 % 24) / 12.0);
        for (int i = 0; i < 44100; ++i) {
            const float level = (rests && second % 4 == 3 && i > 39690) ? 0.0f : 0.4f;
            phase += 2.0 * M_PI * frequency / 44100.0;
            block[2 * i] = block[2 * i + 1] = level * static_cast<float>(std::sin(phase));
        }
        ok = sf_writef_float(file, block.data(), 44100) == 44100;
    }
    // The close comes first in the expression so that it also happens after a failed write.
    ok = sf_close(file) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0)
        return "";
    return path;
}

} // namespace bench
