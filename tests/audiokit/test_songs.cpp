/*
 * Makes and inspects audio files for decoder tests. A test takes a scratch directory, writes a
 * synthetic tone into it through libsndfile, then decodes the file or works on its raw bytes. The
 * tone depends only on channel and time, so the sample expected at a given position can be
 * computed instead of kept as reference audio. Failed writes come back as false, a failed open for
 * decoding as an empty vector.
 */
#include "test_songs.h"

#include "audiokit/SongDecoder.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sndfile.h>

namespace audiokit_test {

std::string scratchDir(const std::string& name) {
    const std::filesystem::path dir =
        std::filesystem::path(TONEFALL_BINARY_DIR) / "test-scratch" / "audiokit" / name;
    // Errors are dropped and the path is returned regardless; a directory that could not be made
    // shows up later, when a file in it fails to open.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    return dir.string();
}

float toneSample(int channel, double t) {
    switch (channel) {
    case 0:
        // The frequency is the derivative of the phase, 220 + 400t Hz here: 220 Hz at the start,
        // 620 Hz after one second.
        return static_cast<float>(0.5 * std::sin(2.0 * M_PI * (220.0 * t + 200.0 * t * t)));
    case 1:
        return static_cast<float>(0.3 * std::sin(2.0 * M_PI * (330.0 * t + 150.0 * t * t)));
    default:
        return 0.1f * static_cast<float>(channel);
    }
}

bool writeTone(const std::string& path, int format, int rate, int channels, int64_t frames,
               const char* title) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        return false;
    }
    if (title && sf_set_string(f, SF_STR_TITLE, title) != 0) {
        sf_close(f);
        return false;
    }
    std::vector<float> block(4096 * static_cast<size_t>(channels));
    for (int64_t start = 0; start < frames; start += 4096) {
        // The last block may be short: 10000 frames go out as 4096, 4096 and 1808.
        const int64_t n = std::min<int64_t>(4096, frames - start);
        for (int64_t i = 0; i < n; ++i) {
            for (int c = 0; c < channels; ++c) {
                block[static_cast<size_t>(i * channels + c)] =
                    toneSample(c, static_cast<double>(start + i) / rate);
            }
        }
        if (sf_writef_float(f, block.data(), n) != n) {
            sf_close(f);
            return false;
        }
    }
    return sf_close(f) == 0;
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
    // The count is in frames, so 3000 of them fill the 6000 floats and 2 * got floats are kept;
    // zero ends the pass.
    while (size_t got = decoder.read(chunk.data(), 3000)) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    return all;
}

int64_t fileSize(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

} // namespace audiokit_test
