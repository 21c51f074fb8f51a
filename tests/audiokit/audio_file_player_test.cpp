#include "player_harness.h"
#include "test_songs.h"

#include "audiokit/AudioFilePlayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sndfile.h>

using audiokit::AudioFilePlayer;
using namespace audiokit_test;

namespace {

constexpr unsigned int kRate = 44100;
constexpr unsigned int kN = 512;
constexpr float kSentinel = 7.0f;

// A player on a 44.1 kHz float WAV, so what it plays can be compared exactly
// with what the decoder gives for the same file.
class PlayerTest : public testing::Test {
protected:
    void makeSong(const std::string& name, int64_t frames) {
        m_path = scratchDir(name) + "/song.wav";
        ASSERT_TRUE(
            support::writeSong(m_path, {SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, 2}, frames, support::sweeps));
        m_reference = decodeAll(m_path, 0, fileSize(m_path), kRate);
        ASSERT_EQ(m_reference.size(), static_cast<size_t>(2 * frames));
    }
    void makePlayer() {
        m_player = std::make_unique<AudioFilePlayer>(&m_events, PlayerEvents::handler, kRate, 0);
        m_events.player = m_player.get();
        m_events.renderThread = std::this_thread::get_id();
    }
    void openAndLoad() {
        m_player->open(m_path.c_str(), 0, static_cast<int>(fileSize(m_path)));
        ASSERT_EQ(m_events.waitForLoad(), AudioFilePlayer::EVENT_LOADED) << m_events.message;
    }
    // One buffer, once the loader is far enough ahead that nothing runs dry.
    bool render(std::vector<float>& out, unsigned int frames = kN) {
        out.assign(2 * frames, kSentinel);
        EXPECT_TRUE(waitBuffered(*m_player, frames));
        return m_player->render(out.data(), false, frames, 1.0f);
    }
    // Song frame `frame` (wrapping into the next pass), channel c.
    float song(uint64_t frame, int c) const {
        const size_t frames = m_reference.size() / 2;
        return m_reference[2 * (frame % frames) + static_cast<size_t>(c)];
    }
    void expectSong(const std::vector<float>& out, uint64_t from, const char* what) {
        for (size_t i = 0; i < out.size() / 2; ++i) {
            ASSERT_EQ(out[2 * i], song(from + i, 0)) << what << ", frame " << i;
            ASSERT_EQ(out[2 * i + 1], song(from + i, 1)) << what << ", frame " << i;
        }
    }
    static bool untouched(const std::vector<float>& out) {
        for (float v : out) {
            if (v != kSentinel) {
                return false;
            }
        }
        return true;
    }

    std::string m_path;
    std::vector<float> m_reference;
    PlayerEvents m_events;
    std::unique_ptr<AudioFilePlayer> m_player;
};

struct BadSong {
    const char* name;
    // Writes the file and gives the byte range to open.
    void (*make)(const std::string& dir, std::string& path, int& offset, int& length);
};

void goodWav(const std::string& dir, std::string& path, int& offset, int& length) {
    path = dir + "/good.wav";
    support::writeSong(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 4000, support::sweeps);
    offset = 0;
    length = static_cast<int>(fileSize(path));
}

const BadSong kBadSongs[] = {
    {"missing",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         path = dir + "/no-such-song.ogg";
         offset = 0;
         length = 1000;
     }},
    {"directory",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         path = dir;
         offset = 0;
         length = 10;
     }},
    {"empty",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         path = dir + "/empty.wav";
         writeBytes(path, {});
         offset = 0;
         length = 0;
     }},
    {"truncatedWav",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         goodWav(dir, path, offset, length);
         std::vector<char> bytes = readBytes(path);
         bytes.resize(30);
         path = dir + "/truncated.wav";
         writeBytes(path, bytes);
         length = 30;
     }},
    {"truncatedOgg",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         path = dir + "/full.ogg";
         support::writeSong(path, {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2}, 44100, support::sweeps);
         std::vector<char> bytes = readBytes(path);
         bytes.resize(200);
         path = dir + "/truncated.ogg";
         writeBytes(path, bytes);
         offset = 0;
         length = 200;
     }},
    {"headerOnlyWav",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         path = dir + "/silent.wav";
         support::writeSong(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 0, support::sweeps);
         offset = 0;
         length = static_cast<int>(fileSize(path));
     }},
    {"garbage",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         std::mt19937 random(4);
         std::vector<char> bytes(8192);
         for (char& b : bytes) {
             b = static_cast<char>(random());
         }
         path = dir + "/garbage.mp3";
         writeBytes(path, bytes);
         offset = 0;
         length = static_cast<int>(bytes.size());
     }},
    {"png",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         static const unsigned char png[] = {
             0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
             0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
             0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
             0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D, 0xB4, 0x00,
             0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
         path = dir + "/image.png";
         writeBytes(path, std::vector<char>(png, png + sizeof png));
         offset = 0;
         length = sizeof png;
     }},
    {"negativeOffset",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         goodWav(dir, path, offset, length);
         offset = -44;
     }},
    {"offsetPastEnd",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         goodWav(dir, path, offset, length);
         offset = length + 1;
         length = 100;
     }},
    {"negativeLength",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         goodWav(dir, path, offset, length);
         length = -1;
     }},
    {"lengthPastEnd",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         goodWav(dir, path, offset, length);
         offset = 10;
         length = length - 9;
     }},
    {"lengthZero",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         goodWav(dir, path, offset, length);
         length = 0;
     }},
    {"rangeMissesTheHeader",
     [](const std::string& dir, std::string& path, int& offset, int& length) {
         goodWav(dir, path, offset, length);
         offset = 44;
         length -= 44;
     }},
};

class BadSongs : public testing::TestWithParam<BadSong> {};

} // namespace

TEST_P(BadSongs, GiveALoadErrorAndSilence) {
    std::string path;
    int offset = 0;
    int length = 0;
    GetParam().make(scratchDir(std::string("bad-") + GetParam().name), path, offset, length);

    PlayerEvents events;
    AudioFilePlayer player(&events, PlayerEvents::handler, kRate, 0);
    player.play(false);
    player.open(path.c_str(), offset, length);
    ASSERT_EQ(events.waitForLoad(), AudioFilePlayer::EVENT_LOAD_ERROR);
    EXPECT_FALSE(events.message.empty());

    std::vector<float> out(2 * kN, kSentinel);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(player.render(out.data(), false, kN, 1.0f));
    }
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == kSentinel; }));
    EXPECT_EQ(player.durationFrames(), 0u);
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.loadEvents.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadSongs, testing::ValuesIn(kBadSongs),
                         [](const testing::TestParamInfo<BadSong>& info) {
                             return std::string(info.param.name);
                         });

namespace {
struct Observed {
    std::mutex mutex;
    std::vector<std::pair<void*, int>> seen; // (client data, event)
};
void observe(void* user, int event, void* value) {
    (void)value;
    Observed* o = static_cast<Observed*>(user);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->seen.emplace_back(nullptr, event);
}
} // namespace

// A start posted before any data exists writes nothing; once the song is there
// the same start plays it from its first frame. The observer sees the load.
TEST_F(PlayerTest, StartBeforeDataWaitsForTheSong) {
    makeSong("early-start", 20000);
    Observed observed;
    audiokit::setPlayerEventObserver(observe, &observed);
    makePlayer();
    m_player->play(false);
    std::vector<float> out(2 * kN, kSentinel);
    EXPECT_FALSE(m_player->render(out.data(), false, kN, 1.0f));
    EXPECT_TRUE(untouched(out));

    openAndLoad();
    EXPECT_EQ(m_player->durationFrames(), 20000u);
    ASSERT_TRUE(render(out));
    expectSong(out, 0, "first buffer");
    EXPECT_TRUE(m_player->isPlaying());
    // The observer runs just after the handler that woke this thread. The lock is
    // let go before each sleep, or the loader could hardly ever take it.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> lock(observed.mutex);
            if (!observed.seen.empty()) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    audiokit::setPlayerEventObserver(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(observed.mutex);
    ASSERT_EQ(observed.seen.size(), 1u);
    EXPECT_EQ(observed.seen[0].second, AudioFilePlayer::EVENT_LOADED);
}

TEST_F(PlayerTest, SynchronisedStartNeedsASyncMode) {
    makeSong("sync", 20000);
    makePlayer();
    openAndLoad();
    std::vector<float> out;
    m_player->play(true);
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(render(out));
    }
    EXPECT_TRUE(untouched(out));
    EXPECT_FALSE(m_player->isPlaying());

    // An unsynchronised start does not wait for the mode.
    m_player->play(false);
    ASSERT_TRUE(render(out));
    expectSong(out, 0, "after an unsynchronised start");

    m_player->pause();
    m_player->syncMode = 2;
    m_player->play(true);
    ASSERT_TRUE(render(out));
    expectSong(out, kN, "after a synchronised start in mode 2");
}

// Pause then start before the next render (how the game resumes): nothing is
// lost or repeated. Pause alone: one fading buffer, then nothing, and the next
// start goes on after the faded frames.
TEST_F(PlayerTest, PauseKeepsContinuityAndFadesOnce) {
    makeSong("pause", 40000);
    makePlayer();
    openAndLoad();
    std::vector<float> out;
    m_player->play(false);
    uint64_t at = 0;
    for (int i = 0; i < 4; ++i, at += kN) {
        ASSERT_TRUE(render(out));
        expectSong(out, at, "before the pause");
    }
    m_player->pause();
    EXPECT_FALSE(m_player->isPlaying()); // at once, before any render
    m_player->play(false);
    for (int i = 0; i < 4; ++i, at += kN) {
        ASSERT_TRUE(render(out));
        expectSong(out, at, "after pause and start");
    }
    EXPECT_EQ(m_player->positionFrames(), at);

    m_player->pause();
    ASSERT_TRUE(render(out));
    for (unsigned int i = 0; i < kN; ++i) {
        const float gain = 1.0f - static_cast<float>(i + 1) / kN;
        ASSERT_FLOAT_EQ(out[2 * i], song(at + i, 0) * gain) << i;
        ASSERT_FLOAT_EQ(out[2 * i + 1], song(at + i, 1) * gain) << i;
    }
    EXPECT_EQ(out[2 * kN - 2], 0.0f);
    at += kN;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(render(out));
        EXPECT_TRUE(untouched(out));
    }
    m_player->play(false);
    ASSERT_TRUE(render(out));
    expectSong(out, at, "after the fade");
}

TEST_F(PlayerTest, AddsAtTheGivenVolume) {
    makeSong("volume", 20000);
    makePlayer();
    openAndLoad();
    m_player->play(false);
    ASSERT_TRUE(waitBuffered(*m_player, kN));
    std::vector<float> out(2 * kN, 0.25f);
    ASSERT_TRUE(m_player->render(out.data(), true, kN, 0.5f));
    for (unsigned int i = 0; i < kN; ++i) {
        ASSERT_FLOAT_EQ(out[2 * i], 0.25f + 0.5f * song(i, 0));
        ASSERT_FLOAT_EQ(out[2 * i + 1], 0.25f + 0.5f * song(i, 1));
    }
}

// The game's end of song: the handler pauses from inside render. The ending
// buffer carries the song's start after its end, one buffer fades, then
// nothing; a later start plays on and ends again, once per pass.
TEST_F(PlayerTest, EndOfSongOncePerPassWithTheStartAfterIt) {
    const uint64_t frames = 5000; // ends inside the tenth buffer
    makeSong("end", static_cast<int64_t>(frames));
    makePlayer();
    m_events.pauseOnEnd = true;
    openAndLoad();
    std::vector<float> out;
    m_player->play(false);
    uint64_t at = 0;
    for (int i = 0; i < 9; ++i, at += kN) {
        ASSERT_TRUE(render(out));
    }
    EXPECT_EQ(m_events.ends.load(), 0);
    ASSERT_TRUE(render(out));
    EXPECT_EQ(m_events.ends.load(), 1);
    expectSong(out, at, "the buffer with the end"); // song() wraps to the start
    at += kN;
    EXPECT_EQ(m_player->positionFrames(), at - frames);
    EXPECT_FALSE(m_player->isPlaying());

    ASSERT_TRUE(render(out)); // the fade
    EXPECT_FLOAT_EQ(out[0], song(at, 0) * (1.0f - 1.0f / kN));
    at += kN;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(render(out));
    }
    EXPECT_EQ(m_events.ends.load(), 1);

    m_player->play(false);
    int buffers = 0;
    while (m_events.ends.load() == 1 && buffers < 100) {
        ASSERT_TRUE(render(out));
        if (m_events.ends.load() == 1) {
            expectSong(out, at, "the second pass");
        }
        at += kN;
        ++buffers;
    }
    EXPECT_EQ(m_events.ends.load(), 2);
    EXPECT_EQ(static_cast<uint64_t>(buffers), (2 * frames - (at - buffers * kN) + kN - 1) / kN);
    EXPECT_FALSE(m_events.endOffRenderThread.load());
    EXPECT_TRUE(m_events.stopFlagWasFalse.load());
    EXPECT_EQ(m_player->underrunFrames(), 0u);
}

// A handler that sets the stop flag ends playback on the last frame of the song.
TEST_F(PlayerTest, StopFlagEndsPlaybackAtTheSongsEnd) {
    const uint64_t frames = 1000;
    makeSong("stop", static_cast<int64_t>(frames));
    makePlayer();
    m_events.stopOnEnd = true;
    openAndLoad();
    std::vector<float> out;
    m_player->play(false);
    ASSERT_TRUE(render(out));
    ASSERT_TRUE(render(out));
    ASSERT_EQ(m_events.ends.load(), 1);
    for (unsigned int i = 0; i < kN; ++i) {
        const uint64_t frame = kN + i;
        ASSERT_EQ(out[2 * i], frame < frames ? song(frame, 0) : 0.0f) << i;
    }
    EXPECT_FALSE(m_player->isPlaying());
    EXPECT_FALSE(render(out));
    m_player->play(false);
    ASSERT_TRUE(render(out));
    expectSong(out, 0, "after the stop");
}

namespace {
struct UnseekableSong {
    const char* name;
    int format;
    int rate;
    int64_t frames;
};
const UnseekableSong kUnseekable[] = {
    {"gsmWav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 8000},
    {"xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 44100, 30000},
};

// A player on the whole file that stops at each end of the song, as the game does.
std::unique_ptr<AudioFilePlayer> openStopping(const std::string& path, PlayerEvents& events) {
    events.stopOnEnd = true;
    auto player = std::make_unique<AudioFilePlayer>(&events, PlayerEvents::handler, kRate, 0);
    events.player = player.get();
    events.renderThread = std::this_thread::get_id();
    player->open(path.c_str(), 0, fileSize(path));
    return player;
}

// Renders until the song ends (the handler sets the stop flag); every frame played.
std::vector<float> playToTheEnd(AudioFilePlayer& player, PlayerEvents& events) {
    std::vector<float> played;
    const int endsBefore = events.ends.load();
    player.play(false);
    std::vector<float> out(2 * kN);
    for (int i = 0; i < 2000 && events.ends.load() == endsBefore; ++i) {
        waitBuffered(player, kN);
        if (player.render(out.data(), false, kN, 1.0f)) {
            played.insert(played.end(), out.begin(), out.end());
        }
    }
    return played;
}
} // namespace

class UnseekableSongs : public testing::TestWithParam<UnseekableSong> {};

// Songs that libsndfile cannot seek play again from their start, pass after pass.
TEST_P(UnseekableSongs, PlayAgainFromTheStart) {
    const UnseekableSong& song = GetParam();
    const std::string path = scratchDir(std::string("unseekable-") + song.name) + "/song";
    ASSERT_TRUE(support::writeSong(path, {song.format, song.rate, 1}, song.frames, support::sweeps));
    PlayerEvents events;
    const std::unique_ptr<AudioFilePlayer> player = openStopping(path, events);
    ASSERT_EQ(events.waitForLoad(), AudioFilePlayer::EVENT_LOADED) << events.message;
    const std::vector<float> first = playToTheEnd(*player, events);
    ASSERT_EQ(events.ends.load(), 1);
    EXPECT_GT(first.size(), static_cast<size_t>(song.frames));
    for (int pass = 2; pass <= 3; ++pass) {
        const std::vector<float> again = playToTheEnd(*player, events);
        ASSERT_EQ(events.ends.load(), pass);
        EXPECT_TRUE(again == first) << "pass " << pass;
    }
    EXPECT_EQ(player->underrunFrames(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Formats, UnseekableSongs, testing::ValuesIn(kUnseekable),
                         [](const testing::TestParamInfo<UnseekableSong>& info) {
                             return std::string(info.param.name);
                         });

// A song that cannot seek and whose file was replaced while it played: the pass
// under way plays to its end, and every later start ends at once, in silence.
TEST(UnseekableSong, ReplacedWhilePlayingStillEndsEachPass) {
    const std::string dir = scratchDir("unseekable-replaced");
    const std::string path = dir + "/song.wav";
    // Three seconds: longer than the ring, so the loader is not yet at the end.
    ASSERT_TRUE(
        support::writeSong(path, {SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1}, 24000, support::sweeps));
    PlayerEvents events;
    const std::unique_ptr<AudioFilePlayer> player = openStopping(path, events);
    ASSERT_EQ(events.waitForLoad(), AudioFilePlayer::EVENT_LOADED) << events.message;
    ASSERT_TRUE(writeBytes(dir + "/words", {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'n', 'g'}));
    ASSERT_EQ(std::rename((dir + "/words").c_str(), path.c_str()), 0);

    const std::vector<float> first = playToTheEnd(*player, events);
    ASSERT_EQ(events.ends.load(), 1);
    EXPECT_GT(first.size(), 2u * 3 * kRate - 2 * kN);
    for (int pass = 2; pass <= 4; ++pass) {
        const std::vector<float> again = playToTheEnd(*player, events);
        ASSERT_EQ(events.ends.load(), pass);
        EXPECT_TRUE(std::all_of(again.begin(), again.end(), [](float v) { return v == 0.0f; }));
    }
    // Nothing left to play is not a loader that fell behind.
    EXPECT_EQ(player->underrunFrames(), 0u);
}

// A song of a few frames never fills a buffer: the loader says when it can add no
// more, so that a caller waiting for a buffer's worth stops waiting.
TEST_F(PlayerTest, LoaderOfATinySongGoesIdleUntilAStartTakesAPass) {
    makeSong("tiny", 3);
    makePlayer();
    m_events.stopOnEnd = true;
    openAndLoad();
    for (int i = 0; i < 2000 && !m_player->loaderIdle(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(m_player->loaderIdle());
    EXPECT_LT(m_player->bufferedFrames(), kN);
    EXPECT_GT(m_player->bufferedFrames(), 0u);
    // Each start plays the three frames and ends.
    for (int pass = 1; pass <= 3; ++pass) {
        std::vector<float> out(2 * kN, kSentinel);
        m_player->play(false);
        ASSERT_TRUE(m_player->render(out.data(), false, kN, 1.0f));
        EXPECT_EQ(m_events.ends.load(), pass);
        expectSong(std::vector<float>(out.begin(), out.begin() + 6), 0, "the tiny song");
        EXPECT_TRUE(std::all_of(out.begin() + 6, out.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST_F(PlayerTest, DryRingGivesSilenceAndCountsTheUnderrun) {
    makeSong("underrun", 300000);
    makePlayer();
    openAndLoad();
    m_player->play(false);
    // Far more than the ring holds, so the loader cannot keep up.
    const unsigned int frames = 200000;
    std::vector<float> out(2 * frames, kSentinel);
    ASSERT_TRUE(m_player->render(out.data(), false, frames, 1.0f));
    const uint64_t underrun = m_player->underrunFrames();
    EXPECT_GT(underrun, 0u);
    const uint64_t played = frames - underrun;
    for (uint64_t i = 0; i < frames; i += 97) {
        ASSERT_EQ(out[2 * i], i < played ? song(i, 0) : 0.0f) << i;
    }
}

TEST_F(PlayerTest, SongInsideALargerFile) {
    makeSong("packed", 30000);
    const std::vector<char> song = readBytes(m_path);
    std::vector<char> pack(12345 + song.size() + 999, '\x01');
    std::fill(pack.begin(), pack.begin() + 12345, '\x55');
    std::copy(song.begin(), song.end(), pack.begin() + 12345);
    const std::string packPath = m_path + ".pack";
    ASSERT_TRUE(writeBytes(packPath, pack));
    makePlayer();
    m_player->open(packPath.c_str(), 12345, static_cast<int>(song.size()));
    ASSERT_EQ(m_events.waitForLoad(), AudioFilePlayer::EVENT_LOADED) << m_events.message;
    m_player->play(false);
    std::vector<float> out;
    for (uint64_t at = 0; at < 30000; at += 4096) {
        ASSERT_TRUE(render(out, 4096));
        expectSong(out, at, "packed song");
    }
}

// A song opened with request headers (a list of strings ending in null) and the
// multi-track option plays as one opened without them.
TEST_F(PlayerTest, HeadersAndMultiTrackOptionLeaveTheSongAsItIs) {
    makeSong("headers", 20000);
    makePlayer();
    const char* headers[] = {"User-Agent", "tonefall", "Range", "bytes=0-", nullptr};
    m_player->open(m_path.c_str(), 0, static_cast<int>(fileSize(m_path)), headers, 1);
    ASSERT_EQ(m_events.waitForLoad(), AudioFilePlayer::EVENT_LOADED) << m_events.message;
    EXPECT_EQ(m_player->durationFrames(), 20000u);
    m_player->play(false);
    std::vector<float> out;
    ASSERT_TRUE(render(out));
    expectSong(out, 0, "the song opened with headers");
}

TEST_F(PlayerTest, SecondOpenIsIgnored) {
    makeSong("reopen", 20000);
    makePlayer();
    openAndLoad();
    m_player->open("/no/such/file", 0, 100);
    m_player->play(false);
    std::vector<float> out;
    ASSERT_TRUE(render(out));
    expectSong(out, 0, "the first song");
    std::lock_guard<std::mutex> lock(m_events.mutex);
    EXPECT_EQ(m_events.loadEvents.size(), 1u);
}

// Destroying a player at any moment of its loader's work is safe and prompt.
TEST(PlayerLifetime, DestroyWhileTheLoaderWorks) {
    const std::string dir = scratchDir("destroy");
    const std::string path = dir + "/long.flac";
    ASSERT_TRUE(
        support::writeSong(path, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2}, 48000 * 20, support::sweeps));
    const int length = static_cast<int>(fileSize(path));
    for (int i = 0; i < 12; ++i) {
        PlayerEvents events;
        auto player = std::make_unique<AudioFilePlayer>(&events, PlayerEvents::handler, kRate, 0);
        player->open(path.c_str(), 0, length);
        player->play(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 == 0 ? 0 : i * 3));
        player.reset();
    }
}
