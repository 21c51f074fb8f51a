/*
 * Gives the audio tests their files and reference sound: a test empties a folder, writes a song
 * there and decodes a byte range of it to interleaved stereo floats. A song that can't be opened
 * decodes to an empty vector.
 */
#include "test_songs.h"

#include "audiokit/SongDecoder.h"

#include <filesystem>
#include <fstream>

namespace audiokit_test {

std::string scratchDir(const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::path(TONEFALL_BINARY_DIR) / "test-scratch" / "audiokit" / name;
    std::error_code ec;
    // Leftovers of an earlier run go first, so tests running at once need different names.
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir.string();
}

std::vector<char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeBytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<float> decodeAll(const std::string& path, int64_t offset, int64_t length, unsigned int rate) {
    audiokit::SongDecoder decoder;
    std::string error;
    std::vector<float> all;
    if (!decoder.open(path.c_str(), offset, length, rate, error)) {
        return all;
    }
    std::vector<float> chunk(2 * 3000);
    // read() counts frames, not floats: a last read of 500 frames appends 1000 floats, and 0 ends
    // the loop.
    while (size_t got = decoder.read(chunk.data(), 3000)) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    return all;
}

int64_t fileSize(const std::string& path) {
    // The error code turns a missing file into -1 instead of an exception.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

} // namespace audiokit_test
