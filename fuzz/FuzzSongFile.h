#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// The input as the byte range of a file between junk, as a song lies inside an
// app package. The file is in memory (memfd) and named by a /proc path, so that
// the code under test opens it by name, as it opens a song.
struct SongFile {
    std::string path;
    int64_t offset = 0;
    int64_t length = 0;
};

// Rewrites the one file of this process; false when it cannot be made.
bool writeSongFile(const uint8_t* data, size_t size, SongFile& file);

} // namespace fuzzing
