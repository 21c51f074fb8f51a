#include "test_songs.h"

#include "audiokit/AudioOutputStream.h"
#include "audiokit/WavCapture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>
#include <vector>

using namespace audiokit;
using namespace audiokit_test;

namespace {

constexpr unsigned int kFrames = 512;

// Writes the buffer number into every sample; odd buffers are refused.
struct Counter {
    std::atomic<int> calls{0};
    std::atomic<bool> badFrameCount{false};
    std::thread::id thread;
    static bool callback(void* user, short* audio, int frameCount, int sampleRate) {
        Counter* self = static_cast<Counter*>(user);
        (void)sampleRate;
        if (frameCount != static_cast<int>(kFrames)) {
            self->badFrameCount = true;
        }
        const int call = ++self->calls;
        for (int i = 0; i < 2 * frameCount; ++i) {
            audio[i] = static_cast<short>(call * 100 + (i & 1));
        }
        return call % 2 == 0;
    }
};

std::vector<short> readWav(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    std::vector<short> samples;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        return samples;
    }
    samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_short(f, samples.data(), info.frames);
    sf_close(f);
    return samples;
}

template <typename F> bool waitUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class OutputStreamTest : public testing::Test {
protected:
    void TearDown() override { setOutputSettings(OutputSettings{}); }
};

} // namespace

TEST(FloatToShort, ScalesTruncatesAndSaturates) {
    const float in[] = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 0.0f, 1e-5f, -1e-5f, 0.99999f};
    const short want[] = {16383, -16383, 32767, -32767, 32767, -32768, 0, 0, 0, 32766};
    short out[10] = {};
    floatToShort(in, out, 5);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(out[i], want[i]) << "sample " << i << " = " << in[i];
    }
}

// The pulled device plays only when pulled: first a buffer of silence, then one
// callback a buffer; refused buffers are silence. The capture is valid while the
// stream lives and holds every buffer after it is gone.
TEST_F(OutputStreamTest, PulledDeviceRunsOnTheCallersThreadAndCaptures) {
    const std::string wav = scratchDir("pulled") + "/out.wav";
    OutputSettings settings;
    settings.backend = OutputBackend::Pulled;
    settings.captureWavPath = wav;
    setOutputSettings(settings);
    EXPECT_EQ(pullOutputBuffers(3), 0); // no stream yet

    Counter counter;
    auto stream =
        std::make_unique<AudioOutputStream>(44100, kFrames, false, true, Counter::callback, &counter, -1, 0);
    EXPECT_EQ(stream->backend(), OutputBackend::Pulled);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(counter.calls.load(), 0);
    EXPECT_EQ(pullOutputBuffers(5), 5);
    EXPECT_EQ(counter.calls.load(), 4);
    EXPECT_EQ(stream->buffersPlayed(), 5u);

    SF_INFO info;
    EXPECT_EQ(readWav(wav, info).size(), 5u * 2 * kFrames); // before the stream is destroyed
    EXPECT_EQ(pullOutputBuffers(2), 2);
    stream.reset();
    EXPECT_EQ(pullOutputBuffers(1), 0);

    const std::vector<short> samples = readWav(wav, info);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    ASSERT_EQ(samples.size(), 7u * 2 * kFrames);
    for (int buffer = 0; buffer < 7; ++buffer) {
        // Buffer 0 is the opening silence; callback k fills buffer k and only even k are played.
        const bool played = buffer > 0 && buffer % 2 == 0;
        const short* b = &samples[static_cast<size_t>(buffer) * 2 * kFrames];
        EXPECT_EQ(b[0], played ? buffer * 100 : 0) << "buffer " << buffer;
        EXPECT_EQ(b[2 * kFrames - 1], played ? buffer * 100 + 1 : 0) << "buffer " << buffer;
    }
    EXPECT_FALSE(counter.badFrameCount.load());
}

// A stream that adds to its capture goes on after what a stream before it wrote there;
// a file that is no capture of this format is left as it is, and the stream plays on.
TEST_F(OutputStreamTest, CaptureAddsToTheFileThereWhenAsked) {
    const std::string dir = scratchDir("append");
    const std::string wav = dir + "/out.wav", mono = dir + "/mono.wav";
    OutputSettings settings;
    settings.backend = OutputBackend::Pulled;
    settings.captureWavPath = wav;
    for (bool append : {false, true}) {
        settings.appendToCapture = append;
        setOutputSettings(settings);
        Counter counter;
        AudioOutputStream stream(44100, kFrames, false, true, Counter::callback, &counter, -1, 0);
        EXPECT_EQ(pullOutputBuffers(3), 3);
    }
    SF_INFO info;
    const std::vector<short> samples = readWav(wav, info);
    ASSERT_EQ(samples.size(), 6u * 2 * kFrames);
    // Each stream's buffers: the opening silence, then callbacks 1 and 2 (only even ones play).
    for (size_t start : {size_t{0}, size_t{3 * 2 * kFrames}}) {
        EXPECT_EQ(samples[start], 0);
        EXPECT_EQ(samples[start + 2 * 2 * kFrames], 200);
    }
    EXPECT_EQ(static_cast<int64_t>(readBytes(wav).size()), 44 + 6 * 4 * kFrames); // the header counts both

    const auto oneTwoThree = [](const support::SongFormat&, int64_t frame, float* out) {
        out[0] = static_cast<float>(frame + 1);
    };
    ASSERT_TRUE(
        support::writeSong(mono, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, false}, 3, oneTwoThree));
    const std::vector<char> before = readBytes(mono);
    settings.captureWavPath = mono;
    setOutputSettings(settings);
    {
        Counter counter;
        AudioOutputStream stream(44100, kFrames, false, true, Counter::callback, &counter, -1, 0);
        EXPECT_EQ(pullOutputBuffers(2), 2);
    }
    EXPECT_EQ(readBytes(mono), before);
    EXPECT_NE(outputCaptureError().find("cannot add to " + mono), std::string::npos) << outputCaptureError();
}

// Going on with a capture file: after the whole frames of one of this format (a
// torn last frame goes), afresh in an empty one, and never in any other file,
// which is left byte for byte as it was.
TEST(WavCapture, AddsOnlyToACaptureOfItsOwnFormat) {
    const std::string dir = scratchDir("capture-append");
    auto wav = [&](const std::string& name, int rate, int channels, int frames) {
        const std::string path = dir + "/" + name;
        // Sample n of the file holds 1000 + n.
        const auto counting = [](const support::SongFormat& f, int64_t frame, float* out) {
            for (int c = 0; c < f.channels; ++c)
                out[c] = static_cast<float>(1000 + frame * f.channels + c);
        };
        EXPECT_TRUE(support::writeSong(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, false},
                                       frames, counting));
        return path;
    };
    const short added[4] = {-1, -2, -3, -4}; // two stereo frames
    {
        // Two whole frames and half of a third, as a run cut off in a write leaves it.
        const std::string torn = wav("torn.wav", 44100, 2, 2);
        std::vector<char> bytes = readBytes(torn);
        bytes.insert(bytes.end(), {'\x11', '\x22'});
        ASSERT_TRUE(writeBytes(torn, bytes));
        WavCapture capture;
        ASSERT_TRUE(capture.open(torn, 44100, 2, true)) << capture.error();
        ASSERT_TRUE(capture.write(added, 2));
        ASSERT_TRUE(capture.close());
        SF_INFO info;
        EXPECT_EQ(readWav(torn, info), (std::vector<short>{1000, 1001, 1002, 1003, -1, -2, -3, -4}));
        EXPECT_EQ(readBytes(torn).size(), WavCapture::kHeaderBytes + 4 * 4);
    }
    {
        const std::string empty = dir + "/empty.wav";
        ASSERT_TRUE(writeBytes(empty, {}));
        WavCapture capture;
        ASSERT_TRUE(capture.open(empty, 44100, 2, true)) << capture.error();
        ASSERT_TRUE(capture.write(added, 2));
        ASSERT_TRUE(capture.close());
        SF_INFO info;
        EXPECT_EQ(readWav(empty, info), (std::vector<short>(added, added + 4)));
    }
    std::string text = dir + "/notes.txt";
    ASSERT_TRUE(writeBytes(text, {'n', 'o', 't', 'e', 's', '\n'}));
    for (const std::string& other : {wav("mono.wav", 44100, 1, 5), wav("rate.wav", 22050, 2, 5),
                                     wav("one-frame.wav", 44100, 1, 1), text}) {
        SCOPED_TRACE(other);
        const std::vector<char> before = readBytes(other);
        WavCapture capture;
        EXPECT_FALSE(capture.open(other, 44100, 2, true));
        EXPECT_EQ(capture.error(), "cannot add to " + other +
                                       ": it is not a capture of this sound (16-bit, 2 channels, 44100 Hz); "
                                       "it was left as it is");
        EXPECT_FALSE(capture.write(added, 2));
        EXPECT_EQ(readBytes(other), before);
    }
}

TEST_F(OutputStreamTest, NullDeviceRunsOnItsOwnClockUntilDestroyed) {
    const std::string wav = scratchDir("null") + "/out.wav";
    OutputSettings settings;
    settings.backend = OutputBackend::Null;
    settings.captureWavPath = wav;
    setOutputSettings(settings);

    Counter counter;
    auto stream =
        std::make_unique<AudioOutputStream>(44100, kFrames, false, true, Counter::callback, &counter, -1, 0);
    EXPECT_EQ(stream->backend(), OutputBackend::Null);
    ASSERT_TRUE(waitUntil([&] { return counter.calls.load() >= 6; }));
    stream.reset();
    const int calls = counter.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(counter.calls.load(), calls);

    SF_INFO info;
    const std::vector<short> samples = readWav(wav, info);
    EXPECT_EQ(samples.size(), static_cast<size_t>(calls + 1) * 2 * kFrames);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[2 * 2 * kFrames], 200);
}

// SDL's dummy driver stands in for a sound card; a driver that cannot open
// makes the stream fall back to the null device.
TEST_F(OutputStreamTest, DeviceOrFallbackToNull) {
    struct Case {
        const char* driver;
        OutputBackend expected;
    };
    for (const Case& c :
         {Case{"dummy", OutputBackend::Device}, Case{"no-such-driver", OutputBackend::Null}}) {
        setenv("SDL_AUDIODRIVER", c.driver, 1);
        Counter counter;
        {
            AudioOutputStream stream(44100, kFrames, false, true, Counter::callback, &counter, -1, 0);
            EXPECT_EQ(stream.backend(), c.expected) << c.driver;
            // The opening silence and then three callbacks.
            EXPECT_TRUE(waitUntil([&] { return counter.calls.load() >= 3 && stream.buffersPlayed() >= 4; }))
                << c.driver;
        }
        EXPECT_FALSE(counter.badFrameCount.load()) << c.driver;
    }
    unsetenv("SDL_AUDIODRIVER");
}

// SDL's disk driver writes what the device was handed to a file: silence (SDL's
// own while the device starts paused, then the stream's opening buffer and the
// first call, which refuses), then each buffer the callback kept, in order, with
// its bytes intact.
TEST_F(OutputStreamTest, DeviceGetsEveryBufferInOrder) {
    const std::string path = scratchDir("disk-driver") + "/device.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    Counter counter;
    {
        AudioOutputStream stream(44100, kFrames, false, true, Counter::callback, &counter, -1, 0);
        ASSERT_EQ(stream.backend(), OutputBackend::Device);
        EXPECT_TRUE(waitUntil([&] { return counter.calls.load() >= 6; }));
    }
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    const std::vector<char> bytes = readBytes(path);
    std::vector<short> samples(bytes.size() / sizeof(short));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(short));
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0)
        ++first;
    const size_t bufferSamples = 2 * kFrames;
    // From call 2 on: calls 2, 3 and 4 at least, as whole buffers.
    const size_t buffers = (samples.size() - first) / bufferSamples;
    ASSERT_GE(buffers, 3u) << samples.size() << " samples, the first sound at " << first;
    for (size_t b = 0; b < buffers; ++b) {
        const size_t call = b + 2;
        for (size_t i = 0; i < bufferSamples; ++i) {
            const short expected = call % 2 == 0 ? static_cast<short>(call * 100 + (i & 1)) : 0;
            ASSERT_EQ(samples[first + b * bufferSamples + i], expected)
                << "call " << call << ", sample " << i;
        }
    }
}
