#include "audiokit/WebAudioOutput.h"

#include "audiokit/KitLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

// The page's side (web-audio.js): makes the audio context and the worklet node that
// reads the ring. False when the page has no Web Audio.
extern "C" bool webAudioOpen(void* ring, unsigned int sampleRate);
extern "C" void webAudioClose();

namespace audiokit {

// Shared with the worklet, which reads it as 32-bit words: keep the layout.
struct WebAudioOutput::Ring {
    static constexpr uint32_t kFrames = 4096; // a power of two; about 93 ms at 44.1 kHz
    uint32_t capacityFrames = kFrames;
    std::atomic<uint32_t> written{0};       // frames, wrapping; the producer's
    std::atomic<uint32_t> read{0};          // frames, wrapping; the worklet's
    std::atomic<uint32_t> underrunFrames{0}; // silence the worklet played for want of frames
    uint32_t reserved[4] = {};
    int16_t samples[kFrames * 2] = {};
};

struct WebAudioOutput::State {
    Ring ring;
    unsigned int bufferFrames = 512;
    Produce produce = nullptr;
    void* user = nullptr;
    std::vector<short> buffer;
    std::thread thread;
    std::atomic<bool> quit{false};

    // Frames kept ahead of the worklet: four buffers (46 ms at 512 frames), enough
    // for a main thread that is busy drawing, short enough that a Play sounds at once.
    uint32_t target() const { return bufferFrames * 4; }

    void run() {
        const uint32_t capacity = ring.capacityFrames;
        while (!quit.load(std::memory_order_acquire)) {
            const uint32_t written = ring.written.load(std::memory_order_relaxed);
            const uint32_t read = ring.read.load(std::memory_order_acquire);
            if (written - read + bufferFrames > target()) {
                // The worklet takes 128 frames (2.9 ms) at a time.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            produce(user, buffer.data());
            for (uint32_t i = 0; i < bufferFrames; ++i) {
                const uint32_t at = (written + i) & (capacity - 1);
                ring.samples[2 * at] = buffer[2 * i];
                ring.samples[2 * at + 1] = buffer[2 * i + 1];
            }
            ring.written.store(written + bufferFrames, std::memory_order_release);
        }
    }
};

WebAudioOutput::WebAudioOutput() = default;

WebAudioOutput::~WebAudioOutput() {
    close();
}

bool WebAudioOutput::open(unsigned int sampleRate, unsigned int bufferFrames, Produce produce, void* user) {
    close();
    if (!produce || bufferFrames == 0 || bufferFrames * 4 > Ring::kFrames) {
        kitLog('W', "Web Audio: no stream of %u-frame buffers", bufferFrames);
        return false;
    }
    m_state = std::make_unique<State>();
    State& s = *m_state;
    s.bufferFrames = bufferFrames;
    s.produce = produce;
    s.user = user;
    s.buffer.assign(static_cast<size_t>(bufferFrames) * 2, 0);
    if (!webAudioOpen(&s.ring, sampleRate)) {
        kitLog('W', "Web Audio: the page has no audio output");
        m_state.reset();
        return false;
    }
    try {
        s.thread = std::thread([&s] { s.run(); });
    } catch (...) {
        kitLog('W', "Web Audio: cannot start the thread that feeds the page's audio");
        webAudioClose();
        m_state.reset();
        return false;
    }
    return true;
}

void WebAudioOutput::close() {
    if (!m_state)
        return;
    m_state->quit.store(true, std::memory_order_release);
    if (m_state->thread.joinable())
        m_state->thread.join();
    webAudioClose();
    m_state.reset();
}

} // namespace audiokit
