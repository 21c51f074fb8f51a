#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace audiokit {

// Decodes the byte range [offset, offset + length) of a file into interleaved
// stereo floats at the output rate: libsndfile through virtual I/O, so that no
// byte outside the range is read, then soxr. Mono goes to both channels; more
// than two channels are mixed down to two. Loader thread only.
class SongDecoder {
public:
    SongDecoder();
    ~SongDecoder();
    SongDecoder(const SongDecoder&) = delete;
    SongDecoder& operator=(const SongDecoder&) = delete;

    // False with a message in words a user understands ("not an audio file",
    // "truncated", "not supported: AAC/M4A", ...); the decoder is then unusable.
    bool open(const char* path, int64_t offset, int64_t length, unsigned int outputRate, std::string& error);

    // Up to maxFrames stereo frames into out; 0 at the end of the pass (or when
    // the rest of the song cannot be decoded).
    size_t read(float* out, size_t maxFrames);
    // Back to the song's start for another pass. Where the song cannot seek (some
    // encodings never can) the byte range is opened again from its path; false,
    // with the reason, when even that fails.
    bool rewind(std::string* error = nullptr);
    // Why a pass that gave no frame at all gave none, for a user.
    std::string noAudioReason() const;

    // The song's length at the output rate, as its header tells it.
    uint64_t estimatedFrames() const;
    // The song's title as its tags give it (WAV INFO, Vorbis comments, ID3), as
    // stored; empty when it has none.
    std::string title() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace audiokit
