/*
 * Tests whether a song plays by opening it with SongDecoder and decoding up to 1024 frames, with
 * stderr optionally diverted meanwhile.
 */
#include "audiokit/SongProbe.h"

#include "audiokit/SongDecoder.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace audiokit {

namespace {

// Points stderr at /dev/null for its lifetime.
class StderrSilenced {
public:
    explicit StderrSilenced(bool active) {
        if (!active) {
            return;
        }
        // Text already buffered still belongs on the real stderr.
        std::fflush(stderr);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) {
            return;
        }
        // The minimum of 3 keeps the saved copy clear of the standard descriptors. If this fails,
        // m_saved stays negative and the destructor restores nothing.
        m_saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_saved >= 0) {
            dup2(null, STDERR_FILENO);
        }
        ::close(null);
    }
    ~StderrSilenced() {
        if (m_saved < 0) {
            return;
        }
        // Flushed before the restore, so leftover library output is dropped too.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    StderrSilenced(const StderrSilenced&) = delete;
    StderrSilenced& operator=(const StderrSilenced&) = delete;

private:
    int m_saved = -1;
};

} // namespace

std::string probeSong(const char* path, int64_t offset, int64_t length, bool quietStderr,
                      std::string* title) {
    // The player's rate; the song's own rate makes no difference to whether it plays.
    constexpr unsigned int kRate = 44100;
    constexpr size_t kFrames = 1024;
    // Declared before the decoder and so destroyed after it, which covers what closing prints.
    StderrSilenced quiet(quietStderr);
    SongDecoder decoder;
    std::string error;
    if (title) {
        title->clear();
    }
    if (!decoder.open(path, offset, length, kRate, error)) {
        return error;
    }
    if (title) {
        *title = decoder.title();
    }
    std::vector<float> frames(2 * kFrames);
    // A header can open well with no sound behind it, so one frame must really decode.
    if (decoder.read(frames.data(), kFrames) == 0) {
        return decoder.noAudioReason();
    }
    return std::string();
}

} // namespace audiokit
