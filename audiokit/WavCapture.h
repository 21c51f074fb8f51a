#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace audiokit {

// A 16-bit PCM WAV file written as the sound plays. Its header is rewritten after
// every write, so whenever a write has returned it counts exactly the whole frames
// on disk. The first failure (a full disk, an I/O error) cuts the file back to its
// whole frames, keeps "cannot write PATH: REASON" and ends the capture.
class WavCapture {
public:
    WavCapture() = default;
    ~WavCapture();
    WavCapture(const WavCapture&) = delete;
    WavCapture& operator=(const WavCapture&) = delete;

    // With `append`, goes on after the whole frames of a capture of the same format
    // that is there; an empty file is started afresh, and any other file is refused
    // and left untouched. False with error().
    bool open(const std::string& path, unsigned int sampleRate, unsigned int channels, bool append);
    // Interleaved frames. False once the capture has failed.
    bool write(const short* samples, size_t frames);
    // Finishes the file; false when that fails (error()) or the capture had failed.
    bool close();
    bool isOpen() const { return m_fd >= 0; }
    const std::string& error() const { return m_error; }

    static constexpr size_t kHeaderBytes = 44;

private:
    bool adopt(bool& adopted);
    bool writeHeader();
    bool fail(int err);

    int m_fd = -1;
    std::string m_path;
    unsigned int m_rate = 0;
    unsigned int m_channels = 0;
    uint64_t m_dataBytes = 0;
    std::string m_error;
};

} // namespace audiokit
