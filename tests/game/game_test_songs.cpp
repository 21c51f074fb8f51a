/*
 * Fills interleaved stereo buffers, left sample before right, with constant or ramp values, and
 * prepares empty folders for tests.
 */
#include "game_test_songs.h"

#include <filesystem>

namespace gametest {

std::string scratchDir(const std::string& name) {
    std::string dir = std::string(TONEFALL_BINARY_DIR) + "/game_scratch/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

void appendFrames(std::vector<float>& song, int frames, float left, float right) {
    for (int i = 0; i < frames; ++i) {
        song.push_back(left);
        song.push_back(right);
    }
}

float rampValue(int frame) {
    // Runs from 1/16384 at frame 0 to 0.5 at frame 8191, then repeats; no value is zero, so a ramp
    // differs from silence.
    return static_cast<float>((frame % 8192) + 1) / 16384.0f;
}

void appendRamp(std::vector<float>& song, int frames) {
    for (int i = 0; i < frames; ++i) {
        song.push_back(rampValue(i));
        song.push_back(-rampValue(i));
    }
}

} // namespace gametest
