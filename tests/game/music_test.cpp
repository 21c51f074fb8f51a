// The song: load from the host through JNI, the audio callback's loudness and
// output, pause and play, on the real player and the pulled output stream.
#include "game_test_support.h"
#include "jvm_support.h"

#include "audiokit/AudioFilePlayer.h"
#include "audiokit/AudioOutputStream.h"
#include "engine/Log.h"
#include "music/Music.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

// One buffer of the callback, called as the output stream calls it.
struct Buffer {
    std::vector<short> out;
    float loudness;
};

// Reads the loudness on the same thread right after the callback returns, so the figure belongs to
// the buffer just filled. The callback has to report true here, even for silence; only the case
// without a loaded song calls it directly to see false.
Buffer callback(int frames = 512) {
    // Two samples per frame, left then right. The 12345 filling is neither silence nor a value the
    // checks expect there, so a sample the callback leaves unwritten shows up as a mismatch.
    Buffer b{std::vector<short>(static_cast<size_t>(2 * frames), 12345), 0.0f};
    EXPECT_TRUE(audioProcessingCallbackA(nullptr, b.out.data(), frames, 44100));
    b.loudness = getSum();
    return b;
}

// Scans the whole float buffer, not just the part last rendered. It needs a loaded song:
// stereoBuffer is null until then.
bool stereoBufferSilent() {
    for (int i = 0; i < kStereoBufferFloats; ++i)
        if (stereoBuffer[i] != 0.0f)
            return false;
    return true;
}

// The ramp's left sample at `frame` as the output gets it: the song holds k/16384
// (k from 1 to 8192), and k/16384 × 32767 rounded toward zero is, in whole numbers,
// k × 32767 / 16384; the right sample is its negation.
short rampShort(int frame) {
    // Frame 0 gives k = 1 and 32767 / 16384 = 1; frame 8191 gives k = 8192 and 16383; frame 8192
    // starts over at k = 1. The largest product, 8192 × 32767, still fits an int.
    const int k = frame % 8192 + 1;
    return static_cast<short>(k * 32767 / 16384);
}

// The player, the output stream and the float buffer are globals, and a second load is refused
// once a song is in. Each case therefore has to begin with no song loaded, which SetUp asserts
// before it does anything else.
class MusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gametest::testVm(), nullptr);
        ASSERT_EQ(m_pPlayer, nullptr) << "an earlier case loaded the song in this process";
        // Chosen before any load, so that the stream opened by the load delivers buffers only when
        // a case asks for them and frame positions can be counted exactly.
        gametest::usePulledAudio();
        // One directory per running test, so that the song.wav of one case is not overwritten by
        // another. For a parameterised test the name holds a slash, which makes it a nested
        // directory.
        m_dir = gametest::scratchDir(std::string("music/") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { audiokit::setPlayerEventObserver(nullptr, nullptr); }

    // Writes the song, hands it to load from Java and waits until it is decoded ahead.
    void load(const std::vector<float>& song) {
        const std::string path = m_dir + "/song.wav";
        ASSERT_TRUE(support::writeSamples(path, song));
        // Opened at its end, the file's position is its size, so the range is offset 0 and the
        // full length, in the order load expects.
        const std::vector<jlong> range{0, static_cast<jlong>(std::ifstream(path, std::ios::ate).tellg())};
        gametest::callLoadFromJava(path.c_str(), &range);
        ASSERT_NE(m_pPlayer, nullptr);
        // The player exists as soon as the call returns, but the outcome of loading arrives later
        // as an event.
        ASSERT_EQ(gametest::waitForSongLoad(), audiokit::AudioFilePlayer::EVENT_LOADED);
        // The vector holds interleaved stereo, hence the half. The 40960 frames of the loudness
        // song are awaited whole; a song above 60000 frames is awaited only up to that count.
        const uint64_t wanted = std::min<uint64_t>(song.size() / 2, 60000);
        // Polls for some two seconds at the least before giving up; the assertion after it turns a
        // timeout into a failure here, rather than into puzzling gaps of silence in a later
        // comparison.
        for (int i = 0; i < 2000 && m_pPlayer->bufferedFrames() < wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GE(m_pPlayer->bufferedFrames(), wanted);
    }

    std::string m_dir;
};

TEST_F(MusicTest, BeforeLoadNothingPlays) {
    TONEFALL_OWN_PROCESS();
    EXPECT_EQ(getSum(), 0.0f);
    play();
    pauseMusic();
    // Although pauseMusic was just called, the flag stays false: without a player there is nothing
    // to pause.
    EXPECT_FALSE(pausing);
    EXPECT_EQ(stereoBuffer, nullptr);
    short out[1024];
    EXPECT_FALSE(audioProcessingCallbackA(nullptr, out, 512, 44100));
    EXPECT_EQ(getSum(), 0.0f);
}

TEST_F(MusicTest, LoudnessAndOutputOfEachBuffer) {
    TONEFALL_OWN_PROCESS();
    // Loudness is the sum of the absolute left and right samples over 512 frames: 0.5 on both
    // gives 2 × 512 × 0.5 = 512. It is taken before clipping, so 1.5 counts as 1536 while the
    // output stops at 32767 and -32768. Scaling is by 32767 toward zero: 0.5 gives 16383, and -1.0
    // gives -32767, not -32768.
    struct Stretch {
        float left, right;
        float loudness;
        short outLeft, outRight;
    } stretches[] = {{0.5f, 0.5f, 512.0f, 16383, 16383},
                     {-0.5f, -0.5f, 512.0f, -16383, -16383},
                     {1.0f, -1.0f, 1024.0f, 32767, -32767},
                     {1.5f, -1.5f, 1536.0f, 32767, -32768},
                     {0.0f, 0.0f, 0.0f, 0, 0}};
    // Whole buffers per stretch keep every boundary between stretches on a buffer boundary, so no
    // buffer mixes two levels and exact equality can be asked for.
    constexpr int kBuffersEach = 16;
    std::vector<float> song;
    for (const Stretch& s : stretches)
        gametest::appendFrames(song, kBuffersEach * 512, s.left, s.right);
    load(song);

    // Loaded and not started: silence, buffer after buffer.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(audiokit::pullOutputBuffers(1), 1);
        EXPECT_EQ(getSum(), 0.0f);
        EXPECT_TRUE(stereoBufferSilent());
    }
    play();
    for (int s = 0; s < 5; ++s)
        for (int k = 0; k < kBuffersEach; ++k) {
            SCOPED_TRACE(testing::Message() << "stretch " << s << ", buffer " << k);
            const Buffer b = callback();
            ASSERT_EQ(b.loudness, stretches[s].loudness);
            for (int i = 0; i < 512; ++i) {
                ASSERT_EQ(b.out[2 * i], stretches[s].outLeft) << i;
                ASSERT_EQ(b.out[2 * i + 1], stretches[s].outRight) << i;
            }
        }
    // The song ended with the last buffer: silence for good from then on.
    EXPECT_EQ(gametest::playerEvents().endOfSong.load(), 1);
    // The song is exactly 80 buffers long, so the 80th callback itself must report the end and
    // stop the player, not a following one that finds nothing left.
    EXPECT_FALSE(m_pPlayer->isPlaying());
    int loudAfterEnd = 0;
    for (int i = 0; i < 10; ++i)
        loudAfterEnd += callback().loudness > 0.0f;
    EXPECT_EQ(loudAfterEnd, 0);
    EXPECT_EQ(getSum(), 0.0f);
    EXPECT_EQ(gametest::playerEvents().endOfSong.load(), 1);
}

TEST_F(MusicTest, PauseSilencesTheNextBufferAndPlayGoesOnWhereItStopped) {
    TONEFALL_OWN_PROCESS();
    std::vector<float> song;
    gametest::appendRamp(song, 8192);
    load(song);
    play();
    Buffer b{};
    // Three buffers of 512 frames play frames 0 to 1535.
    for (int i = 0; i < 3; ++i)
        b = callback();
    EXPECT_GT(b.loudness, 0.0f);
    // Frame 1535 was the last one played.
    EXPECT_EQ(stereoBuffer[2 * 511], gametest::rampValue(1535));

    pauseMusic();
    EXPECT_TRUE(pausing);
    for (int i = 0; i < 4; ++i) {
        b = callback();
        EXPECT_EQ(b.loudness, 0.0f);
        // The callback must write the zeros itself, as the 12345 filling would otherwise remain.
        EXPECT_EQ(b.out, std::vector<short>(1024, 0));
        EXPECT_TRUE(stereoBufferSilent());
    }
    // Pulled by the stream itself too.
    audiokit::pullOutputBuffers(2);
    EXPECT_EQ(getSum(), 0.0f);

    play();
    EXPECT_FALSE(pausing);
    // Neither the four callbacks nor the two pulled buffers during the pause may use up song
    // frames. The first sample is frame 1536 at full level, k = 1537, which is 3073, with no
    // fade-in.
    b = callback();
    EXPECT_EQ(b.out[0], rampShort(1536));
    EXPECT_EQ(b.out[1], static_cast<short>(-rampShort(1536)));
    EXPECT_EQ(stereoBuffer[0], gametest::rampValue(1536));
    EXPECT_EQ(stereoBuffer[2 * 511], gametest::rampValue(2047));
    EXPECT_GT(b.loudness, 0.0f);
}

TEST_F(MusicTest, AnyFrameCountStaysInsideTheBuffer) {
    TONEFALL_OWN_PROCESS();
    std::vector<float> song;
    gametest::appendRamp(song, 8192);
    load(song);
    play();
    int position = 0; // song frames the player has rendered
    // The sizes lie around the 64-frame minimum and the 512-frame buffer. Together they move the
    // song on by 7458 frames, short of its 8192, so the end does not interfere; keep that in mind
    // when adding sizes.
    for (int frames : {512, 1, 63, 64, 511, 513, 1000, 1024, 2100, 1030, 576}) {
        SCOPED_TRACE(frames);
        const Buffer b = callback(frames);
        // Covers the whole request, not its last piece, and for a short request only the frames
        // asked for, not the 64 rendered. Left and right have the same magnitude, hence the two
        // equal additions per frame.
        float loudness = 0.0f;
        for (int i = 0; i < frames; ++i) {
            // Longer requests are rendered a buffer at a time and follow on; the player
            // renders no fewer than 64 frames, of which a short request plays the first.
            const float left = gametest::rampValue(position + i);
            ASSERT_EQ(b.out[2 * i], rampShort(position + i)) << i;
            ASSERT_EQ(b.out[2 * i + 1], -rampShort(position + i)) << i;
            loudness += std::fabs(left);
            loudness += std::fabs(left);
        }
        EXPECT_FLOAT_EQ(b.loudness, loudness);
        // After a request for 1 frame the next begins 64 frames on. Requests of 513 or 1030 must
        // advance by exactly their length, although whole buffers leave 1 or 6 frames over.
        position += frames < 64 ? 64 : frames;
    }
}

// Songs that end inside a buffer: a loud opening and a silent end, and a song
// shorter than one buffer.
struct EndingSong {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* name;
    int rampFrames;
    int silentFrames;
};

class MusicEndTest : public MusicTest, public ::testing::WithParamInterface<EndingSong> {};

// The end stops the song where it ends: nothing of its opening after its end, one
// end of song per pass, and Play again starts at its first frame.
TEST_P(MusicEndTest, NothingAfterTheEndAndPlayAgainFromTheFirstFrame) {
    const EndingSong& param = GetParam();
    std::vector<float> song;
    gametest::appendRamp(song, param.rampFrames);
    gametest::appendFrames(song, param.silentFrames, 0.0f, 0.0f);
    const int frames = param.rampFrames + param.silentFrames;
    load(song);

    std::vector<short> passes[2];
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first play" : "second play");
        play();
        // The event count runs on across both passes, so pass 0 waits for it to leave 0 and pass 1
        // for it to leave 1. The limit of 100 buffers keeps a missing end event from looping for
        // ever.
        for (int i = 0; i < 100 && gametest::playerEvents().endOfSong.load() == pass; ++i) {
            const Buffer b = callback();
            passes[pass].insert(passes[pass].end(), b.out.begin(), b.out.end());
        }
        ASSERT_EQ(gametest::playerEvents().endOfSong.load(), pass + 1);
        // Rounded up to whole buffers of 1024 samples: 5500 frames take 11 buffers, 100 frames
        // take one.
        ASSERT_EQ(passes[pass].size(), static_cast<size_t>((frames + 511) / 512 * 1024));
        for (size_t i = 0; i < passes[pass].size() / 2; ++i) {
            const int f = static_cast<int>(i);
            // Zero covers both the song's own silent end and the rest of the last buffer after it,
            // where a song that wrapped round would show its opening again.
            const short left = f < param.rampFrames ? rampShort(f) : 0;
            ASSERT_EQ(passes[pass][2 * i], left) << "frame " << i;
            ASSERT_EQ(passes[pass][2 * i + 1], static_cast<short>(-left)) << "frame " << i;
        }
        for (int i = 0; i < 5; ++i) {
            const Buffer b = callback();
            ASSERT_EQ(b.loudness, 0.0f);
            ASSERT_EQ(b.out, std::vector<short>(1024, 0));
        }
        EXPECT_EQ(gametest::playerEvents().endOfSong.load(), pass + 1);
        EXPECT_FALSE(m_pPlayer->isPlaying());
    }
    EXPECT_EQ(passes[0], passes[1]);
}

INSTANTIATE_TEST_SUITE_P(Songs, MusicEndTest,
                         ::testing::Values(EndingSong{"LoudOpeningSilentEnd", 3000, 2500},
                                           EndingSong{"ShorterThanABuffer", 100, 0}),
                         [](const ::testing::TestParamInfo<EndingSong>& info) { return info.param.name; });

// A song that lies past the 2 GiB mark of a larger (sparse) file plays.
TEST_F(MusicTest, SongPastTwoGibibytesInsideALargerFile) {
    std::vector<float> song;
    gametest::appendRamp(song, 4096);
    const std::string songPath = m_dir + "/song.wav";
    ASSERT_TRUE(support::writeSamples(songPath, song));
    std::ifstream in(songPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Shifted as a 64-bit value: 2147483648 + 4096 lies above the largest int32, so an offset cut
    // to 32 bits anywhere on the way would turn negative.
    const jlong offset = (jlong(1) << 31) + 4096;
    const std::string packPath = m_dir + "/pack.bin";
    {
        std::ofstream pack(packPath, std::ios::binary);
        // Seeking past the end of the empty file leaves a hole, so the first two gibibytes need
        // not be written.
        pack.seekp(offset);
        pack.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Bytes after the song make the length matter: the song ends inside the file, not with it.
        pack << "and more after it";
        ASSERT_TRUE(pack.good());
    }
    const std::vector<jlong> range{offset, static_cast<jlong>(bytes.size())};
    gametest::LogCapture log;
    gametest::callLoadFromJava(packPath.c_str(), &range);
    EXPECT_TRUE(log.lines(engine::LOG_ERROR).empty()) << log.dump();
    ASSERT_NE(m_pPlayer, nullptr);
    ASSERT_EQ(gametest::waitForSongLoad(), audiokit::AudioFilePlayer::EVENT_LOADED);
    for (int i = 0; i < 2000 && m_pPlayer->bufferedFrames() < 4096; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    play();
    // Eight buffers of 512 are the whole 4096-frame song.
    for (int k = 0; k < 8; ++k) {
        const Buffer b = callback();
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(b.out[2 * i], rampShort(512 * k + i)) << k << ", " << i;
    }
    std::remove(packPath.c_str());
}

TEST_F(MusicTest, SongThatCannotBeDecodedStaysSilent) {
    TONEFALL_OWN_PROCESS();
    const std::string path = m_dir + "/song.ogg";
    std::ofstream(path) << "not a song at all, only words";
    // 29 is the length of the text just written, so the range itself is valid and only the content
    // can fail.
    const std::vector<jlong> range{0, 29};
    gametest::callLoadFromJava(path.c_str(), &range);
    // Undecodable content does not fail the load call: the player is made, and the failure comes
    // as an event.
    ASSERT_NE(m_pPlayer, nullptr);
    EXPECT_EQ(gametest::waitForSongLoad(), audiokit::AudioFilePlayer::EVENT_LOAD_ERROR);
    play();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(callback().loudness, 0.0f);
    EXPECT_EQ(gametest::playerEvents().endOfSong.load(), 0);
}

TEST_F(MusicTest, LoadIgnoresBadInputsAndASecondCall) {
    TONEFALL_OWN_PROCESS();
    std::vector<float> song;
    gametest::appendFrames(song, 4096, 0.5f, 0.5f);
    const std::string path = m_dir + "/song.wav";
    ASSERT_TRUE(support::writeSamples(path, song));
    const jlong length = static_cast<jlong>(std::ifstream(path, std::ios::ate).tellg());

    // A false flag passes null for that argument. The last row guards against narrowing: INT32_MIN
    // - 1 cut to 32 bits becomes 2147483647, which would pass a test for negative values.
    struct Case {
        const char* what;
        bool path;
        bool array;
        std::vector<jlong> values;
    } bad[] = {{"no path", false, true, {0, length}},
               {"no array", true, false, {}},
               {"empty array", true, true, {}},
               {"one element", true, true, {0}},
               {"negative offset", true, true, {-1, length}},
               {"negative length", true, true, {0, -1}},
               {"both below int32", true, true, {jlong(INT32_MIN) - 1, jlong(INT32_MIN) - 1}}};
    // A refusal means exactly one error line, no other log output and no Java exception left
    // pending.
    auto attempt = [&](const Case& c) {
        gametest::LogCapture log;
        gametest::callLoadFromJava(c.path ? path.c_str() : nullptr, c.array ? &c.values : nullptr);
        EXPECT_FALSE(gametest::exceptionPending());
        EXPECT_EQ(log.count(engine::LOG_ERROR), 1) << log.dump();
        EXPECT_EQ(log.lines().size(), 1u) << log.dump();
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        attempt(c);
        // Runs before the good load, as only then can null show that a refusal left nothing half
        // built. The load that follows also shows that refusals do not block a later good call.
        EXPECT_EQ(m_pPlayer, nullptr);
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(stereoBuffer, nullptr);
    }

    {
        gametest::LogCapture log;
        const std::vector<jlong> range{0, length};
        gametest::callLoadFromJava(path.c_str(), &range);
        EXPECT_TRUE(log.lines(engine::LOG_ERROR).empty()) << log.dump();
    }
    ASSERT_NE(m_pPlayer, nullptr);
    ASSERT_NE(output, nullptr);
    ASSERT_NE(stereoBuffer, nullptr);
    // Kept to show that refused calls neither replace nor release what the first load set up.
    audiokit::AudioFilePlayer* player = m_pPlayer;
    audiokit::AudioOutputStream* stream = output;
    float* buffer = stereoBuffer;

    // Once loaded, a second call is refused like a bad one, good inputs or not.
    Case again[] = {{"second call", true, true, {0, length}},
                    bad[0],
                    bad[4],
                    {"far out", true, true, {jlong(1) << 40, length}}};
    // Two rows are taken from the first table by index, the missing path and the negative offset,
    // so reordering that table changes what is tried here.
    for (const Case& c : again) {
        SCOPED_TRACE(c.what);
        attempt(c);
        EXPECT_EQ(m_pPlayer, player);
        EXPECT_EQ(output, stream);
        EXPECT_EQ(stereoBuffer, buffer);
    }
    EXPECT_EQ(audiokit::pullOutputBuffers(1), 1); // one output stream
}

} // namespace
