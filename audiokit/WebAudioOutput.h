#pragma once

#include <memory>

namespace audiokit {

// The page's Web Audio as a sound device. A thread of its own keeps a ring in the
// module's shared memory a few buffers ahead of the audio worklet that plays it,
// calling `produce` for one whole buffer at a time, so the game's callback sees the
// same buffers as on a phone. The audio context runs at the stream's rate (the
// browser resamples to the device) and starts at the page's first touch or key, as
// browsers let audio start only after a gesture; until then the ring stays full.
class WebAudioOutput {
public:
    // Fills one buffer of bufferFrames interleaved stereo 16-bit frames.
    using Produce = void (*)(void* user, short* out);

    WebAudioOutput();
    ~WebAudioOutput();
    WebAudioOutput(const WebAudioOutput&) = delete;
    WebAudioOutput& operator=(const WebAudioOutput&) = delete;

    // False, with one warning, when the page has no Web Audio or no thread can start.
    bool open(unsigned int sampleRate, unsigned int bufferFrames, Produce produce, void* user);
    void close();

    struct Ring;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace audiokit
