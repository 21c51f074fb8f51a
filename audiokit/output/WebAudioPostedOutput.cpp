// The browser's sound device in a build without threads: the page's Web Audio,
// fed from the page's own thread.
//
// The page's side (web-audio.js) asks for sound whenever the audio worklet has
// played some and on a timer; each time, whole buffers are rendered through the
// stream's callback, as on a phone, and posted to the worklet until it holds
// enough to ride out a main thread busy for 100 ms and more. The callback's rules
// hold as they do on an audio thread; here nothing else ever holds its lock.

#include "audiokit/KitLog.h"
#include "audiokit/output/OutputDevice.h"

#include <cstdint>

// web-audio.js: `fill(user)` is called whenever there may be room.
extern "C" bool webAudioOpenPosted(unsigned int sampleRate, void (*fill)(void*), void* user);
extern "C" uint32_t webAudioQueuedFrames();
extern "C" void webAudioPost(const short* samples, uint32_t frames);
extern "C" void webAudioClose();

namespace audiokit {

namespace {

class WebAudioPostedOutput : public OutputDevice {
public:
    explicit WebAudioPostedOutput(StreamCore& core) : m_core(core) {}

    ~WebAudioPostedOutput() override { webAudioClose(); }

    bool open() {
        if (!webAudioOpenPosted(m_core.sampleRate, &WebAudioPostedOutput::fill, this)) {
            kitLog('W', "the page has no Web Audio: playing to the null device");
            return false;
        }
        fillAhead();
        return true;
    }

private:
    // 16 buffers (186 ms at 512 frames): a 100 ms stall of the page's thread, with
    // the worklet's reports a few milliseconds apart, leaves sound to spare.
    static constexpr uint32_t kBuffersAhead = 16;

    static void fill(void* self) { static_cast<WebAudioPostedOutput*>(self)->fillAhead(); }

    void fillAhead() {
        const uint32_t frames = m_core.bufferFrames;
        while (webAudioQueuedFrames() + frames <= frames * kBuffersAhead) {
            m_core.produce();
            m_core.played.fetch_add(1, std::memory_order_relaxed);
            webAudioPost(m_core.buffer.data(), frames);
        }
    }

    StreamCore& m_core;
};

} // namespace

std::unique_ptr<OutputDevice> openDeviceOutput(StreamCore& core) {
    auto device = std::make_unique<WebAudioPostedOutput>(core);
    if (!device->open())
        return nullptr;
    return device;
}

} // namespace audiokit
