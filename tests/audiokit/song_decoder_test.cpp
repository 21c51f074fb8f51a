#include "test_songs.h"

#include "audiokit/SongDecoder.h"
#include "audiokit/SongProbe.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace audiokit_test;

namespace {

constexpr unsigned int kOut = 44100;

struct Case {
    const char* name;
    int format;
    int rate;
    int channels;
    bool lossless;
};

// The relative RMS error between decoded stereo and the tone at `lag` frames.
double relativeError(const std::vector<float>& s, int channels, long lag, long from, long to) {
    double err = 0.0;
    double ref = 0.0;
    for (long i = from; i < to; ++i) {
        const double t = static_cast<double>(i - lag) / kOut;
        for (int c = 0; c < 2; ++c) {
            const double want = support::sweepSample(channels == 1 ? 0 : c, t);
            const double d = s[static_cast<size_t>(2 * i + c)] - want;
            err += d * d;
            ref += want * want;
        }
    }
    return std::sqrt(err / ref);
}

class SongDecoderFormats : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(SongDecoderFormats, ContentAndLengthMatchTheSource) {
    const Case& c = GetParam();
    const std::string path = scratchDir(std::string("decode-") + c.name) + "/song";
    const int64_t frames = 2 * c.rate;
    ASSERT_TRUE(support::writeSong(path, {c.format, c.rate, c.channels}, frames, support::sweeps))
        << sf_strerror(nullptr);

    const std::vector<float> s = decodeAll(path, 0, fileSize(path), kOut);
    const long got = static_cast<long>(s.size() / 2);
    const long want = static_cast<long>(frames * kOut / c.rate);
    // Gapless decoding trims the coders' padding, so even lossy songs keep their length.
    EXPECT_NEAR(got, want, 2);
    ASSERT_GT(got, want * 9 / 10);

    // A lossy coder could still shift the signal a little: align first.
    long bestLag = 0;
    double best = 1e9;
    for (long lag = -256; lag <= 256; ++lag) {
        const double e = relativeError(s, c.channels, lag, kOut / 2, kOut / 2 + 1024);
        if (e < best) {
            best = e;
            bestLag = lag;
        }
    }
    const double e = relativeError(s, c.channels, bestLag, kOut / 4, got - kOut / 4);
    if (c.lossless) {
        EXPECT_EQ(bestLag, 0);
        EXPECT_LT(e, 2e-3);
    } else {
        EXPECT_LT(e, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SongDecoderFormats,
    testing::Values(Case{"wav44100stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, true},
                    Case{"wav22050mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, true},
                    Case{"flac48000stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, true},
                    Case{"flac22050stereo", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 22050, 2, true},
                    Case{"ogg44100stereo", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, false},
                    Case{"ogg48000mono", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, false},
                    Case{"mp3_44100stereo", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, false},
                    Case{"mp3_48000mono", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1, false},
                    Case{"mp3_22050stereo", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 2, false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The probe reads the title from the tags of each format the kit plays, also of a
// song stored inside a larger file; a song without one has none.
TEST(SongProbe, GivesTheTitleFromTheTags) {
    const std::string dir = scratchDir("probe-title");
    const char* title = "Caf\xC3\xA9 at Dawn"; // tags hold UTF-8
    struct Format {
        const char* name;
        int format;
        int rate;
    } formats[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        const std::string tagged = dir + "/tagged." + f.name, plain = dir + "/plain." + f.name;
        ASSERT_TRUE(support::writeSong(tagged, {f.format, f.rate, 2}, f.rate / 2, support::sweeps, title))
            << sf_strerror(nullptr);
        ASSERT_TRUE(support::writeSong(plain, {f.format, f.rate, 2}, f.rate / 2, support::sweeps))
            << sf_strerror(nullptr);
        std::string got = "unset";
        EXPECT_EQ(audiokit::probeSong(tagged.c_str(), 0, fileSize(tagged), false, &got), "");
        EXPECT_EQ(got, title);
        EXPECT_EQ(audiokit::probeSong(plain.c_str(), 0, fileSize(plain), false, &got), "");
        EXPECT_EQ(got, "");

        std::vector<char> pack(777, '\x7f');
        const std::vector<char> song = readBytes(tagged);
        pack.insert(pack.end(), song.begin(), song.end());
        pack.insert(pack.end(), 300, '\0');
        ASSERT_TRUE(writeBytes(dir + "/pack.bin", pack));
        got = "unset";
        EXPECT_EQ(audiokit::probeSong((dir + "/pack.bin").c_str(), 777, static_cast<int64_t>(song.size()),
                                      false, &got),
                  "");
        EXPECT_EQ(got, title);
    }
    // A file that does not play has no title either.
    ASSERT_TRUE(writeBytes(dir + "/words.ogg", std::vector<char>(100, 'w')));
    std::string got = "unset";
    EXPECT_NE(audiokit::probeSong((dir + "/words.ogg").c_str(), 0, 100, false, &got), "");
    EXPECT_EQ(got, "");
}

// A song stored inside a larger file: another complete song before it and junk
// after it. Reading any byte outside the range would change what comes out.
TEST(SongDecoder, ReadsOnlyTheByteRange) {
    const std::string dir = scratchDir("range");
    ASSERT_TRUE(support::writeSong(dir + "/song.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 20000,
                                   support::sweeps));
    ASSERT_TRUE(support::writeSong(dir + "/other.wav", {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1}, 7000,
                                   support::sweeps));
    const std::vector<char> song = readBytes(dir + "/song.wav");
    std::vector<char> pack = readBytes(dir + "/other.wav");
    const int64_t offset = static_cast<int64_t>(pack.size());
    pack.insert(pack.end(), song.begin(), song.end());
    pack.insert(pack.end(), 5000, '\x7f');
    ASSERT_TRUE(writeBytes(dir + "/pack.bin", pack));

    const std::vector<float> alone = decodeAll(dir + "/song.wav", 0, static_cast<int64_t>(song.size()), kOut);
    const std::vector<float> inside =
        decodeAll(dir + "/pack.bin", offset, static_cast<int64_t>(song.size()), kOut);
    ASSERT_EQ(alone.size(), 2u * 20000);
    EXPECT_EQ(inside, alone);
}

// Mono goes to both sides; beyond two channels the first two are left and right
// and the rest are shared by both, within full scale.
TEST(SongDecoder, FoldsChannelsIntoStereo) {
    const std::string dir = scratchDir("channels");
    ASSERT_TRUE(support::writeSong(dir + "/mono.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1}, 1000,
                                   support::sweeps));
    const std::vector<float> mono = decodeAll(dir + "/mono.wav", 0, fileSize(dir + "/mono.wav"), kOut);
    ASSERT_EQ(mono.size(), 2000u);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(mono[2 * i], mono[2 * i + 1]);
        ASSERT_FLOAT_EQ(mono[2 * i], support::sweepSample(0, static_cast<double>(i) / kOut));
    }

    // Channels 2 and 3 hold the constants 0.2 and 0.3.
    ASSERT_TRUE(support::writeSong(dir + "/quad.wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 4}, 1000,
                                   support::sweeps));
    const std::vector<float> quad = decodeAll(dir + "/quad.wav", 0, fileSize(dir + "/quad.wav"), kOut);
    ASSERT_EQ(quad.size(), 2000u);
    for (size_t i = 0; i < 1000; i += 37) {
        const double t = static_cast<double>(i) / kOut;
        EXPECT_NEAR(quad[2 * i], (support::sweepSample(0, t) + 0.5 * 0.5) / 2.0, 1e-6);
        EXPECT_NEAR(quad[2 * i + 1], (support::sweepSample(1, t) + 0.5 * 0.5) / 2.0, 1e-6);
    }
}

TEST(SongDecoder, RewindGivesTheSamePassAgain) {
    const std::string path = scratchDir("rewind") + "/song.ogg";
    ASSERT_TRUE(
        support::writeSong(path, {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2}, 30000, support::sweeps));
    audiokit::SongDecoder decoder;
    std::string error;
    ASSERT_TRUE(decoder.open(path.c_str(), 0, fileSize(path), kOut, error)) << error;
    std::vector<float> passes[2];
    std::vector<float> chunk(2 * 1000);
    for (auto& pass : passes) {
        while (size_t got = decoder.read(chunk.data(), 1000)) {
            pass.insert(pass.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(2 * got));
        }
        ASSERT_TRUE(decoder.rewind());
    }
    EXPECT_GT(passes[0].size(), 0u);
    EXPECT_EQ(passes[0], passes[1]);
}

namespace {
// The amplitude of the component at `hz` in `from`..`from + n` of one channel,
// a whole number of its periods long, so that other such components add nothing.
double amplitudeAt(const std::vector<float>& stereo, size_t from, size_t n, double hz) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / kOut;
        re += stereo[2 * (from + i)] * std::cos(phase);
        im -= stereo[2 * (from + i)] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}
} // namespace

// Upsampling a 22.05 kHz song: a 10 kHz tone near its upper edge passes at its level,
// and its image mirrored about 11.025 kHz, at 12.05 kHz, stays below the 20 bits the
// kit resamples with (about 148 dB under the tone here; the resampler's cheaper
// settings give 114, 86 and 4 dB).
TEST(SongDecoder, ResamplingKeepsAHighToneAndLeavesNoImage) {
    const std::string path = scratchDir("resample-image") + "/song.wav";
    constexpr int kIn = 22050;
    constexpr double kTone = 10000.0, kImage = kIn - kTone;
    constexpr double kLevel = 0.5;
    const auto high = [&](const support::SongFormat&, int64_t frame, float* out) {
        out[0] = static_cast<float>(kLevel * std::sin(2.0 * M_PI * kTone * frame / kIn));
    };
    ASSERT_TRUE(support::writeSong(path, {SF_FORMAT_WAV | SF_FORMAT_FLOAT, kIn, 1}, 2 * kIn, high));

    const std::vector<float> out = decodeAll(path, 0, fileSize(path), kOut);
    ASSERT_EQ(out.size(), 2u * 2 * kOut);
    // Half a second from the middle, clear of the filter's start and end: 5 Hz
    // apart, both frequencies fall on whole periods.
    const size_t from = kOut / 2, n = kOut / 2;
    const double tone = amplitudeAt(out, from, n, kTone);
    const double image = amplitudeAt(out, from, n, kImage);
    EXPECT_NEAR(20.0 * std::log10(tone / kLevel), 0.0, 0.1);
    EXPECT_LT(20.0 * std::log10(image / tone), -120.0) << "image at " << kImage << " Hz";
}
