#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace audiokit_test {

// A directory of its own under the build tree, emptied on construction.
std::string scratchDir(const std::string& name);

// Left and right: rising sweeps (0.5 and 0.3 peak), so that no two stretches look
// alike; channels beyond two hold the constant 0.1 × channel.
float toneSample(int channel, double seconds);

// Writes `frames` frames of the tone with libsndfile; format is a full SF_FORMAT_* value.
// With `title`, the file is tagged with it.
bool writeTone(const std::string& path, int format, int rate, int channels, int64_t frames,
               const char* title = nullptr);

std::vector<char> readBytes(const std::string& path);
bool writeBytes(const std::string& path, const std::vector<char>& bytes);

// Every frame that the decoder gives for one pass, interleaved stereo.
std::vector<float> decodeAll(const std::string& path, int64_t offset, int64_t length, unsigned int rate);

int64_t fileSize(const std::string& path);

} // namespace audiokit_test
