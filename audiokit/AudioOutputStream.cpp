#include "audiokit/AudioOutputStream.h"

#include "audiokit/KitLog.h"

#include <SDL.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sndfile.h>
#include <thread>
#include <vector>

namespace audiokit {

namespace {

std::mutex g_settingsMutex;
OutputSettings g_settings;

// Live pulled streams; pullOutputBuffers() runs them under this lock.
std::mutex g_pulledMutex;
std::vector<AudioOutputStream::Impl*> g_pulled;

// Live streams that capture to a file, for finishOutputCaptures(). Never destroyed:
// a stream may outlive the exit handlers.
std::mutex g_capturingMutex;
std::vector<AudioOutputStream::Impl*>& capturingStreams() {
    static auto* s_streams = new std::vector<AudioOutputStream::Impl*>();
    return *s_streams;
}

// alsa-lib prints its own lines to stderr when there is no sound card; our one
// warning says what matters. SDL loads the library at run time, so it is reached
// the same way, and SDL's copy is the same one.
void silentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
    // Once per process, whichever thread makes the first stream.
    static const bool s_silenced = [] {
        void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!alsa) {
            return false;
        }
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
        // Stays loaded: the handler must outlive every use of the library.
        return set && set(silentAlsaError) == 0;
    }();
    (void)s_silenced;
}

} // namespace

void setOutputSettings(const OutputSettings& settings) {
    if (settings.backend == OutputBackend::Device) {
        // SDL asks a PulseAudio server for a target buffer of one callback's
        // length, which leaves the audio thread about 3 ms to answer each request:
        // on a busy machine it misses some, and the server plays a request's worth
        // of silence. A target of four buffers keeps the 512-frame callbacks and
        // gives it time. A latency the user set stays. Set here, before the host
        // starts any thread that could read the environment.
        setenv("PULSE_LATENCY_MSEC", "46", 0);
    }
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

OutputSettings outputSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

struct AudioOutputStream::Impl {
    unsigned int sampleRate = 44100;
    unsigned int bufferFrames = 512;
    AudioCallback callback = nullptr;
    void* clientData = nullptr;
    OutputBackend backend = OutputBackend::Null;

    std::vector<short> buffer; // one buffer, interleaved stereo
    bool startedSilence = false;
    std::atomic<uint64_t> played{0};
    SNDFILE* capture = nullptr;
    std::mutex captureMutex; // held only around one buffer's write, and to finish the file

    // Null device.
    std::thread thread;
    std::atomic<bool> quit{false};

    // Sound device: SDL may ask for byte counts that are not whole buffers.
    SDL_AudioDeviceID device = 0;
    size_t deviceOffset = 0; // samples of `buffer` already handed to SDL

    // The first buffer is silence, then one callback per buffer.
    void produce() {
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

    // Null and pulled devices: one whole buffer, captured if asked.
    void runBuffer() {
        produce();
        {
            std::lock_guard<std::mutex> lock(captureMutex);
            if (capture) {
                sf_writef_short(capture, buffer.data(), bufferFrames);
            }
        }
        played.fetch_add(1, std::memory_order_relaxed);
    }

    void openCapture(const std::string& path) {
        if (path.empty()) {
            return;
        }
        SF_INFO info{};
        info.samplerate = static_cast<int>(sampleRate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        capture = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!capture) {
            kitLog('W', "cannot capture to %s: %s", path.c_str(), sf_strerror(nullptr));
            return;
        }
        // The header is rewritten after every buffer, so the file stays valid
        // even when the process ends without destroying the stream.
        sf_command(capture, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
        std::lock_guard<std::mutex> lock(g_capturingMutex);
        capturingStreams().push_back(this);
    }

    void finishCapture() {
        std::lock_guard<std::mutex> lock(captureMutex);
        if (capture) {
            sf_close(capture);
            capture = nullptr;
        }
    }

    static void sdlCallback(void* user, Uint8* stream, int len) {
        Impl* self = static_cast<Impl*>(user);
        // Copied as bytes: SDL promises no alignment for the stream, and a short*
        // onto it would let the compiler assume one.
        Uint8* dst = stream;
        size_t want = static_cast<size_t>(len) / sizeof(short);
        while (want > 0) {
            if (self->deviceOffset == 0) {
                self->produce();
                self->played.fetch_add(1, std::memory_order_relaxed);
            }
            const size_t n = std::min(want, self->buffer.size() - self->deviceOffset);
            std::memcpy(dst, self->buffer.data() + self->deviceOffset, n * sizeof(short));
            dst += n * sizeof(short);
            want -= n;
            self->deviceOffset = (self->deviceOffset + n) % self->buffer.size();
        }
    }

    bool openDevice() {
        silenceAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            kitLog('W', "no sound device (%s): playing to the null device", SDL_GetError());
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(sampleRate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = static_cast<Uint16>(std::min(bufferFrames, 32768u));
        want.callback = sdlCallback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device == 0) {
            kitLog('W', "no sound device (%s): playing to the null device", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(device, 0);
        return true;
    }

    void runNull() {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(bufferFrames) / sampleRate));
        auto next = Clock::now();
        while (!quit.load(std::memory_order_acquire)) {
            runBuffer();
            next += period;
            const auto now = Clock::now();
            if (now - next > std::chrono::milliseconds(200)) {
                next = now; // fell far behind (suspended): do not race to catch up
            }
            std::this_thread::sleep_until(next);
        }
    }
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
    Impl& d = *m_impl;
    if (sampleRate == 0 || bufferFrames == 0) {
        kitLog('W', "output stream of %u Hz, %u frames: using 44100 Hz, 512 frames", sampleRate,
               bufferFrames);
    }
    d.sampleRate = sampleRate ? sampleRate : 44100;
    d.bufferFrames = bufferFrames ? bufferFrames : 512;
    d.callback = callback;
    d.clientData = clientData;
    d.buffer.assign(static_cast<size_t>(d.bufferFrames) * 2, 0);

    const OutputSettings settings = outputSettings();
    d.backend = settings.backend;
    if (d.backend == OutputBackend::Device && !d.openDevice()) {
        d.backend = OutputBackend::Null;
    }
    if (d.backend == OutputBackend::Device) {
        return;
    }
    d.openCapture(settings.captureWavPath);
    if (d.backend == OutputBackend::Pulled) {
        std::lock_guard<std::mutex> lock(g_pulledMutex);
        g_pulled.push_back(&d);
        return;
    }
    try {
        d.thread = std::thread([&d] { d.runNull(); });
    } catch (...) {
        kitLog('E', "cannot start the null output thread: the stream stays silent");
    }
}

AudioOutputStream::~AudioOutputStream() {
    Impl& d = *m_impl;
    if (d.device) {
        SDL_CloseAudioDevice(d.device); // waits for a running callback
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (d.backend == OutputBackend::Pulled) {
        std::lock_guard<std::mutex> lock(g_pulledMutex);
        g_pulled.erase(std::remove(g_pulled.begin(), g_pulled.end(), &d), g_pulled.end());
    }
    d.quit.store(true, std::memory_order_release);
    if (d.thread.joinable()) {
        d.thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(g_capturingMutex);
        auto& streams = capturingStreams();
        streams.erase(std::remove(streams.begin(), streams.end(), &d), streams.end());
    }
    d.finishCapture();
}

void finishOutputCaptures() {
    std::lock_guard<std::mutex> lock(g_capturingMutex);
    for (AudioOutputStream::Impl* stream : capturingStreams()) {
        stream->finishCapture();
    }
}

OutputBackend AudioOutputStream::backend() const {
    return m_impl->backend;
}

uint64_t AudioOutputStream::buffersPlayed() const {
    return m_impl->played.load(std::memory_order_relaxed);
}

int pullOutputBuffers(int count) {
    std::lock_guard<std::mutex> lock(g_pulledMutex);
    int ran = 0;
    for (int i = 0; i < count; ++i) {
        for (AudioOutputStream::Impl* stream : g_pulled) {
            stream->runBuffer();
            ++ran;
        }
    }
    return ran;
}

} // namespace audiokit
