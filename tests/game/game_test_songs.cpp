/*
 * Builds stereo test songs in memory as interleaved floats, frame by frame, and writes them as WAV
 * files through libsndfile into a scratch folder that starts empty.
 */
#include "game_test_songs.h"

#include <sndfile.h>

#include <filesystem>

namespace gametest {

std::string scratchDir(const std::string& name) {
    std::string dir = std::string(TONEFALL_BINARY_DIR) + "/game_scratch/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

bool writeSong(const std::string& path, const std::vector<float>& interleaved, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // Two floats make one frame, so 88200 values are 44100 frames.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / 2);
    const bool ok = sf_writef_float(file, interleaved.data(), frames) == frames;
    // Closes first, so the file is closed even after a short write.
    return sf_close(file) == 0 && ok;
}

void appendFrames(std::vector<float>& song, int frames, float left, float right) {
    for (int i = 0; i < frames; ++i) {
        song.push_back(left);
        song.push_back(right);
    }
}

float rampValue(int frame) {
    // Runs from 1/16384 at frame 0 to 0.5 at frame 8191, then starts over at frame 8192; it is
    // never zero.
    return static_cast<float>((frame % 8192) + 1) / 16384.0f;
}

void appendRamp(std::vector<float>& song, int frames) {
    for (int i = 0; i < frames; ++i) {
        song.push_back(rampValue(i));
        song.push_back(-rampValue(i));
    }
}

} // namespace gametest
