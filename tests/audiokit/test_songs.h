#pragma once

// The audio kit's tests write their songs with support::writeSong, mostly of support::sweeps.
#include "Songs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace audiokit_test {

// A directory of its own under the build tree, emptied on construction.
std::string scratchDir(const std::string& name);

std::vector<char> readBytes(const std::string& path);
bool writeBytes(const std::string& path, const std::vector<char>& bytes);

// Every frame that the decoder gives for one pass, interleaved stereo.
std::vector<float> decodeAll(const std::string& path, int64_t offset, int64_t length, unsigned int rate);

int64_t fileSize(const std::string& path);

} // namespace audiokit_test
