// The browser's sound device: the page's Web Audio.
//
// A thread of its own keeps a ring in the module's shared memory a few buffers
// ahead of the audio worklet that plays it (web-audio-worklet.js), producing one
// whole buffer at a time, so the stream's callback sees the same buffers as on a
// phone. The worklet runs on the browser's audio thread and only copies, so a main
// thread that is busy drawing never starves it. The audio context runs at the
// stream's rate (the browser resamples to the device) and starts at the page's
// first touch or key, as browsers let audio start only after a gesture; until then
// the ring stays full and the feeder waits.

#include "audiokit/KitLog.h"
#include "audiokit/output/OutputDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// The page's side (web-audio.js): makes the audio context and the worklet node
// that reads the ring, whose layout it is given here (byte addresses in the
// module's memory). False when the page has no Web Audio.
extern "C" bool webAudioOpen(unsigned int sampleRate, uint32_t capacityFrames, const void* written,
                             const void* read, const void* underrunFrames, const void* samples);
extern "C" void webAudioClose();

namespace audiokit {

namespace {

// Shared with the worklet, which is told where each part lies.
struct Ring {
    static constexpr uint32_t kFrames = 4096; // a power of two; 93 ms at 44.1 kHz
    uint32_t capacityFrames = kFrames;
    std::atomic<uint32_t> written{0};        // frames, wrapping; the feeder's
    std::atomic<uint32_t> read{0};           // frames, wrapping; the worklet's
    std::atomic<uint32_t> underrunFrames{0}; // silence the worklet played for want of frames
    int16_t samples[kFrames * 2] = {};
};
static_assert(sizeof(std::atomic<uint32_t>) == 4 && alignof(std::atomic<uint32_t>) == 4,
              "the worklet reads the counters as 32-bit words");

class WebAudioOutput : public OutputDevice {
public:
    explicit WebAudioOutput(StreamCore& core) : m_core(core) {}

    ~WebAudioOutput() override {
        m_quit.store(true, std::memory_order_release);
        if (m_thread.joinable())
            m_thread.join();
        webAudioClose();
    }

    bool open() {
        if (m_core.bufferFrames * 4 > Ring::kFrames) {
            kitLog('W', "Web Audio: no room for %u-frame buffers: playing to the null device",
                   m_core.bufferFrames);
            return false;
        }
        if (!webAudioOpen(m_core.sampleRate, m_ring.capacityFrames, &m_ring.written, &m_ring.read,
                          &m_ring.underrunFrames, m_ring.samples)) {
            kitLog('W', "the page has no Web Audio: playing to the null device");
            return false;
        }
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            kitLog('W', "Web Audio: no thread to feed it: playing to the null device");
            webAudioClose();
            return false;
        }
        return true;
    }

private:
    // Four buffers ahead (46 ms at 512 frames): enough to ride out a busy main
    // thread and the feeder's own sleeps, short enough that Play sounds at once.
    uint32_t ahead() const { return m_core.bufferFrames * 4; }

    void run() {
        const uint32_t mask = m_ring.capacityFrames - 1;
        const uint32_t frames = m_core.bufferFrames;
        while (!m_quit.load(std::memory_order_acquire)) {
            const uint32_t written = m_ring.written.load(std::memory_order_relaxed);
            const uint32_t read = m_ring.read.load(std::memory_order_acquire);
            if (written - read + frames > ahead()) {
                // The worklet takes 128 frames (2.9 ms) at a time.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            m_core.produce();
            m_core.played.fetch_add(1, std::memory_order_relaxed);
            const short* buffer = m_core.buffer.data();
            for (uint32_t i = 0; i < frames; ++i) {
                const uint32_t at = (written + i) & mask;
                m_ring.samples[2 * at] = buffer[2 * i];
                m_ring.samples[2 * at + 1] = buffer[2 * i + 1];
            }
            m_ring.written.store(written + frames, std::memory_order_release);
        }
    }

    StreamCore& m_core;
    Ring m_ring;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
};

} // namespace

std::unique_ptr<OutputDevice> openDeviceOutput(StreamCore& core) {
    auto device = std::make_unique<WebAudioOutput>(core);
    if (!device->open())
        return nullptr;
    return device;
}

} // namespace audiokit
