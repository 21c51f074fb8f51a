#include "audiokit/KitLog.h"
#include "audiokit/output/OutputDevice.h"

#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace audiokit {

namespace {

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

class SdlDeviceOutput : public OutputDevice {
public:
    explicit SdlDeviceOutput(StreamCore& core) : m_core(core) {}

    ~SdlDeviceOutput() override {
        if (m_device) {
            SDL_CloseAudioDevice(m_device); // waits for a running callback
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    bool open() {
        silenceAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            kitLog('W', "no sound device (%s): playing to the null device", SDL_GetError());
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(m_core.sampleRate);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = static_cast<Uint16>(std::min(m_core.bufferFrames, 32768u));
        want.callback = callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (m_device == 0) {
            kitLog('W', "no sound device (%s): playing to the null device", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }

private:
    // SDL may ask for byte counts that are not whole buffers.
    static void callback(void* user, Uint8* stream, int len) {
        auto* self = static_cast<SdlDeviceOutput*>(user);
        StreamCore& core = self->m_core;
        // Copied as bytes: SDL promises no alignment for the stream, and a short*
        // onto it would let the compiler assume one.
        Uint8* dst = stream;
        size_t want = static_cast<size_t>(len) / sizeof(short);
        while (want > 0) {
            if (self->m_offset == 0) {
                core.produce();
                core.played.fetch_add(1, std::memory_order_relaxed);
            }
            const size_t n = std::min(want, core.buffer.size() - self->m_offset);
            std::memcpy(dst, core.buffer.data() + self->m_offset, n * sizeof(short));
            dst += n * sizeof(short);
            want -= n;
            self->m_offset = (self->m_offset + n) % core.buffer.size();
        }
    }

    StreamCore& m_core;
    SDL_AudioDeviceID m_device = 0;
    size_t m_offset = 0; // samples of the core's buffer already handed to SDL
};

} // namespace

std::unique_ptr<OutputDevice> openDeviceOutput(StreamCore& core) {
    auto device = std::make_unique<SdlDeviceOutput>(core);
    if (!device->open()) {
        return nullptr;
    }
    return device;
}

} // namespace audiokit
