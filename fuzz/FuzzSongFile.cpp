/*
 * Wraps each fuzz input in junk bytes inside one reused memory file, described by path, offset and
 * length.
 */
#include "FuzzSongFile.h"

#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace fuzzing {

namespace {
constexpr size_t kJunkBefore = 37;
constexpr size_t kJunkAfter = 19;
} // namespace

bool writeSongFile(const uint8_t* data, size_t size, SongFile& file) {
    static const int fd = memfd_create("fuzz-song", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> bytes(kJunkBefore, 0xA5);
    bytes.insert(bytes.end(), data, data + size);
    bytes.insert(bytes.end(), kJunkAfter, 0x5A);
    // Emptying first drops the tail a longer earlier input would leave.
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        return false;
    file.path = "/proc/self/fd/" + std::to_string(fd);
    // With 100 input bytes the file holds 156: offset 37, length 100, then 19 of junk.
    file.offset = static_cast<int64_t>(kJunkBefore);
    file.length = static_cast<int64_t>(size);
    return true;
}

} // namespace fuzzing
