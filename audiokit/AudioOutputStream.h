#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace audiokit {

// Called once per buffer with room for frameCount interleaved stereo 16-bit frames.
// Return true to play what was written, false to play silence.
// It runs on the stream's audio thread: no allocation, no locks beyond one short
// one, no file access, no logging, no JNI.
using AudioCallback = bool (*)(void* clientData, short* audio, int frameCount, int sampleRate);

enum class OutputBackend {
    Device, // the platform's sound device (SDL2 here); falls back to Null with one warning
    Null,   // paced by a clock on a thread of its own
    Pulled, // runs a buffer only when pullOutputBuffers() is called
};

struct OutputSettings {
    OutputBackend backend = OutputBackend::Device;
    // When set, everything the stream plays (Null and Pulled) is also written to this WAV file.
    std::string captureWavPath;
    // Add to a capture file that is there (of the same format) instead of starting it afresh.
    bool appendToCapture = false;
};

// Chosen by the host before a stream is made, and for the sound device before the
// host starts other threads (it may set the sound server's latency in the environment).
void setOutputSettings(const OutputSettings& settings);
OutputSettings outputSettings();

// A stream that starts at once, with one buffer of silence, and runs until destroyed.
class AudioOutputStream {
public:
    AudioOutputStream(unsigned int sampleRate, unsigned int bufferFrames, bool enableInput, bool enableOutput,
                      AudioCallback callback, void* clientData, int streamType, int latency);
    ~AudioOutputStream();
    AudioOutputStream(const AudioOutputStream&) = delete;
    AudioOutputStream& operator=(const AudioOutputStream&) = delete;

    OutputBackend backend() const;
    uint64_t buffersPlayed() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Pulled backend: runs `count` buffers of every live pulled stream on the calling
// thread; returns how many buffers ran.
int pullOutputBuffers(int count);

// A build without threads runs the kit's background work (the song's loader, a
// clock-paced output) on the host's thread: the host calls this between frames,
// and it runs what is due for at most about `seconds`. True when it ran anything;
// always false where that work has threads of its own.
bool runBackgroundSlices(double seconds);

// Closes every capture file, complete and valid, while the streams go on playing
// (from then on without capture). For a process that leaves without destroying its streams.
void finishOutputCaptures();

// "cannot write PATH: REASON" for the first capture file that could not be made or
// written (the capture then stops, the stream plays on); empty while all is well.
std::string outputCaptureError();

// Interleaved stereo: each sample × 32767, rounded toward zero, saturated.
void floatToShort(const float* input, short* output, unsigned int frames);

} // namespace audiokit
