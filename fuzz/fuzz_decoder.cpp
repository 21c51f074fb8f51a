// The decoder on a byte range of arbitrary bytes: one pass, back to the start,
// a second pass; and the launcher's check of whether a song plays.
#include "FuzzSongFile.h"

#include "audiokit/SongDecoder.h"
#include "audiokit/SongProbe.h"

#include <vector>

namespace {
// A header can promise any length; a minute of sound is plenty for what follows a rewind.
constexpr size_t kMaxFrames = 60 * 44100;
constexpr size_t kChunk = 4096;

size_t readPass(audiokit::SongDecoder& decoder, std::vector<float>& chunk) {
    size_t total = 0;
    while (total < kMaxFrames) {
        const size_t got = decoder.read(chunk.data(), kChunk);
        if (got == 0)
            break;
        total += got;
    }
    return total;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::SongFile file;
    if (!fuzzing::writeSongFile(data, size, file))
        return 0;
    (void)audiokit::probeSong(file.path.c_str(), file.offset, file.length);
    audiokit::SongDecoder decoder;
    std::string error;
    if (!decoder.open(file.path.c_str(), file.offset, file.length, 44100, error))
        return 0;
    std::vector<float> chunk(2 * kChunk);
    readPass(decoder, chunk);
    if (decoder.rewind(&error))
        readPass(decoder, chunk);
    return 0;
}
