#pragma once

// The seam between an output stream and the platform that plays it.
//
// A new platform provides openDeviceOutput() in a file of its own in this folder,
// chosen in audiokit/output/CMakeLists.txt (SdlDeviceOutput.cpp on the desktop;
// the browser's Web Audio output goes beside it). Its device asks the core for
// sound buffer by buffer (StreamCore::produce or runBuffer) on whatever thread the
// platform plays from, and its destructor stops that: once it returns, the core
// is never called again. The audio-thread rules of AudioCallback hold for
// everything the device does per buffer. The null and pulled outputs are the
// same on every platform.

#include "audiokit/AudioOutputStream.h"
#include "audiokit/WavCapture.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace audiokit {

// What every output shares: the callback, one interleaved stereo buffer, the
// count of buffers played and the optional WAV capture.
struct StreamCore {
    unsigned int sampleRate = 44100;
    unsigned int bufferFrames = 512;
    AudioCallback callback = nullptr;
    void* clientData = nullptr;

    std::vector<short> buffer; // one buffer, interleaved stereo
    bool startedSilence = false;
    std::atomic<uint64_t> played{0};
    WavCapture capture;
    std::mutex captureMutex; // held only around one buffer's write, and to finish the file

    // The first buffer is silence, then one callback per buffer.
    void produce();
    // One whole buffer, captured if asked, and counted.
    void runBuffer();
    // With `append`, after what a capture file that is there holds.
    void openCapture(const std::string& path, bool append);
    void finishCapture();
};

// A running output; destroying it stops it.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
};

// The platform's sound device. Null, with one warning, when there is none.
std::unique_ptr<OutputDevice> openDeviceOutput(StreamCore& core);
// Paced by a clock on a thread of its own. Null, with one error line, when the thread cannot start.
std::unique_ptr<OutputDevice> openNullOutput(StreamCore& core);
// Runs buffers only when pullOutputBuffers() asks.
std::unique_ptr<OutputDevice> openPulledOutput(StreamCore& core);

} // namespace audiokit
