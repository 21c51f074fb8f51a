#include "audiokit/AudioOutputStream.h"

#include "audiokit/KitLog.h"
#include "audiokit/output/OutputDevice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace audiokit {

namespace {

std::mutex g_settingsMutex;
OutputSettings g_settings;

// Live streams that capture to a file, for finishOutputCaptures(). Never destroyed:
// a stream may outlive the exit handlers.
std::mutex g_capturingMutex;
std::vector<StreamCore*>& capturingStreams() {
    static auto* s_streams = new std::vector<StreamCore*>();
    return *s_streams;
}

} // namespace

void setOutputSettings(const OutputSettings& settings) {
    if (settings.backend == OutputBackend::Device) {
        // SDL asks a PulseAudio server for a target buffer of one callback's
        // length, which leaves the audio thread about 3 ms to answer each request:
        // on a busy machine it misses some, and the server plays a request's worth
        // of silence. A target of four buffers keeps the 512-frame callbacks and
        // gives it time. The server asks for a quarter of the target at a time, and
        // SDL writes only whole buffers: below four buffers (46.4 ms) a request falls
        // short of one, SDL waits for the next, and a buffer of the margin is gone, so
        // the whole milliseconds are rounded up. A latency the user set stays. Set
        // here, before the host starts any thread that could read the environment.
        setenv("PULSE_LATENCY_MSEC", "47", 0);
    }
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

OutputSettings outputSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

void StreamCore::produce() {
    short* out = buffer.data();
    const size_t samples = buffer.size();
    if (!startedSilence) {
        startedSilence = true;
        std::memset(out, 0, samples * sizeof(short));
    } else if (!callback ||
               !callback(clientData, out, static_cast<int>(bufferFrames), static_cast<int>(sampleRate))) {
        std::memset(out, 0, samples * sizeof(short));
    }
}

namespace {

// The first capture that failed, for the host to report. Never destroyed, as the
// list of capturing streams.
std::mutex g_captureErrorMutex;
std::string& captureError() {
    static auto* s_error = new std::string();
    return *s_error;
}

void noteCaptureError(const std::string& error) {
    std::lock_guard<std::mutex> lock(g_captureErrorMutex);
    if (captureError().empty())
        captureError() = error;
}

} // namespace

void StreamCore::runBuffer() {
    produce();
    {
        std::lock_guard<std::mutex> lock(captureMutex);
        // A failed write ends the capture; the stream plays on.
        if (capture.isOpen() && !capture.write(buffer.data(), bufferFrames))
            noteCaptureError(capture.error());
    }
    played.fetch_add(1, std::memory_order_relaxed);
}

void StreamCore::openCapture(const std::string& path, bool append) {
    if (path.empty()) {
        return;
    }
    if (!capture.open(path, sampleRate, 2, append)) {
        noteCaptureError(capture.error());
        return;
    }
    std::lock_guard<std::mutex> lock(g_capturingMutex);
    capturingStreams().push_back(this);
}

void StreamCore::finishCapture() {
    std::lock_guard<std::mutex> lock(captureMutex);
    if (capture.isOpen() && !capture.close())
        noteCaptureError(capture.error());
}

struct AudioOutputStream::Impl {
    StreamCore core;
    OutputBackend backend = OutputBackend::Null;
    std::unique_ptr<OutputDevice> device;
};

AudioOutputStream::AudioOutputStream(unsigned int sampleRate, unsigned int bufferFrames, bool enableInput,
                                     bool enableOutput, AudioCallback callback, void* clientData,
                                     int streamType, int latency)
    : m_impl(new Impl) {
    // No microphone is ever opened; stream type and latency have no meaning off the phone.
    (void)enableInput;
    (void)enableOutput;
    (void)streamType;
    (void)latency;
    StreamCore& core = m_impl->core;
    if (sampleRate == 0 || bufferFrames == 0) {
        kitLog('W', "output stream of %u Hz, %u frames: using 44100 Hz, 512 frames", sampleRate,
               bufferFrames);
    }
    core.sampleRate = sampleRate ? sampleRate : 44100;
    core.bufferFrames = bufferFrames ? bufferFrames : 512;
    core.callback = callback;
    core.clientData = clientData;
    core.buffer.assign(static_cast<size_t>(core.bufferFrames) * 2, 0);

    const OutputSettings settings = outputSettings();
    m_impl->backend = settings.backend;
    if (m_impl->backend == OutputBackend::Device) {
        m_impl->device = openDeviceOutput(core);
        if (m_impl->device) {
            return;
        }
        m_impl->backend = OutputBackend::Null;
    }
    core.openCapture(settings.captureWavPath, settings.appendToCapture);
    m_impl->device = m_impl->backend == OutputBackend::Pulled ? openPulledOutput(core) : openNullOutput(core);
}

AudioOutputStream::~AudioOutputStream() {
    // The device first: once it is gone, nothing calls the core any more.
    m_impl->device.reset();
    {
        std::lock_guard<std::mutex> lock(g_capturingMutex);
        auto& streams = capturingStreams();
        streams.erase(std::remove(streams.begin(), streams.end(), &m_impl->core), streams.end());
    }
    m_impl->core.finishCapture();
}

std::string outputCaptureError() {
    std::lock_guard<std::mutex> lock(g_captureErrorMutex);
    return captureError();
}

void finishOutputCaptures() {
    std::lock_guard<std::mutex> lock(g_capturingMutex);
    for (StreamCore* stream : capturingStreams()) {
        stream->finishCapture();
    }
}

OutputBackend AudioOutputStream::backend() const {
    return m_impl->backend;
}

uint64_t AudioOutputStream::buffersPlayed() const {
    return m_impl->core.played.load(std::memory_order_relaxed);
}

} // namespace audiokit
