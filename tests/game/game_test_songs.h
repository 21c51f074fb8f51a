#pragma once

// The game tests' songs: stretches of samples, which support::writeSamples writes.
#include "Songs.h"

#include <string>
#include <vector>

namespace gametest {

// A folder of the test's own under the build tree, emptied first.
std::string scratchDir(const std::string& name);

// `frames` stereo frames of a constant left and right value.
void appendFrames(std::vector<float>& song, int frames, float left, float right);
// A ramp that tells each frame of a stretch apart: frame i holds rampValue(i) on the
// left and its negative on the right.
float rampValue(int frame);
void appendRamp(std::vector<float>& song, int frames);

} // namespace gametest
