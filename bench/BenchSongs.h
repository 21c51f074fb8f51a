#pragma once

#include <string>

namespace bench {

// A loud FLAC song of a tone that changes every second, made once under the build
// folder and kept between runs; with `rests`, the last tenth of every fourth second
// is silent. Returns its path, or "" when it cannot be written.
std::string loudSong(const std::string& name, int seconds, bool rests);

} // namespace bench
