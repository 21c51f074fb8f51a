// The audio kit as a build without threads runs it (the browser's thread-free
// page): the song's loader and the null output work only in the slices the host
// gives between frames, on the host's own thread.
#include "audiokit/AudioFilePlayer.h"
#include "audiokit/AudioOutputStream.h"
#include "tests/audiokit/test_songs.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <thread>
#include <vector>

namespace {

using audiokit::AudioFilePlayer;

struct Events {
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
};

void record(void* user, int event, void*) {
    auto* events = static_cast<Events*>(user);
    events->seen.push_back(event);
    events->threads.push_back(std::this_thread::get_id());
}

class SlicedWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of each test's own: ctest runs them at once, and each starts by
        // emptying its folder.
        m_song = audiokit_test::scratchDir(std::string("sliced_work/") +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "/tone.wav";
        ASSERT_TRUE(support::writeSong(m_song, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, kFrames,
                                       support::sweeps));
    }

    static constexpr int64_t kFrames = 44100 / 2;
    std::string m_song;
};

TEST_F(SlicedWorkTest, ThePlayerLoadsOnlyInTheHostsSlicesAndPlaysTheWholeSongOnItsThread) {
    Events events;
    AudioFilePlayer player(&events, record, 44100, 0);
    player.syncMode = 2;
    player.open(m_song.c_str(), 0, audiokit_test::fileSize(m_song));
    EXPECT_TRUE(events.seen.empty()) << "nothing may load before the host gives a slice";
    EXPECT_EQ(player.durationFrames(), 0u);

    // The host's frames: a slice of background work, then one buffer, as the page
    // renders between its animation frames.
    const std::vector<float> want =
        audiokit_test::decodeAll(m_song, 0, audiokit_test::fileSize(m_song), 44100);
    ASSERT_EQ(want.size(), static_cast<size_t>(2 * kFrames));
    std::vector<float> heard;
    std::vector<float> buffer(2 * 512);
    for (int i = 0; i < 1000 && player.durationFrames() == 0; ++i)
        audiokit::runBackgroundSlices(0.005);
    ASSERT_EQ(player.durationFrames(), static_cast<uint64_t>(kFrames));
    player.play(true);
    for (int i = 0; i < 200 && std::count(events.seen.begin(), events.seen.end(), 2) == 0; ++i) {
        audiokit::runBackgroundSlices(0.005);
        // A slow or loaded machine decodes less in a slice: more slices before the
        // buffer, so that what is checked is what was played, not how fast.
        for (int k = 0; k < 1000 && player.bufferedFrames() < 512 && !player.loaderIdle(); ++k)
            audiokit::runBackgroundSlices(0.005);
        ASSERT_TRUE(player.render(buffer.data(), false, 512, 1.0f));
        heard.insert(heard.end(), buffer.begin(), buffer.end());
    }
    ASSERT_GE(heard.size(), want.size());
    heard.resize(want.size());
    EXPECT_EQ(heard, want);
    EXPECT_EQ(player.underrunFrames(), 0u);
    EXPECT_EQ(events.seen.front(), AudioFilePlayer::EVENT_LOADED);
    EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), AudioFilePlayer::EVENT_END_OF_SONG), 1);
    for (const std::thread::id& id : events.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(SlicedWorkTest, AGoneOrFailedPlayerLeavesNoWorkAndABadSongFailsInASlice) {
    {
        AudioFilePlayer player(nullptr, nullptr, 44100, 0);
        player.open(m_song.c_str(), 0, audiokit_test::fileSize(m_song));
    } // destroyed before its loader ever ran
    EXPECT_FALSE(audiokit::runBackgroundSlices(0.005));

    const std::string bad = audiokit_test::scratchDir("sliced_work_bad") + "/notes.txt";
    ASSERT_TRUE(audiokit_test::writeBytes(bad, {'n', 'o', ' ', 's', 'o', 'n', 'g'}));
    Events events;
    AudioFilePlayer player(&events, record, 44100, 0);
    player.open(bad.c_str(), 0, audiokit_test::fileSize(bad));
    EXPECT_TRUE(audiokit::runBackgroundSlices(0.005));
    EXPECT_EQ(events.seen, std::vector<int>{AudioFilePlayer::EVENT_LOAD_ERROR});
    EXPECT_TRUE(player.loaderIdle());
    // The failed loader is done: no step of it is due again.
    EXPECT_FALSE(audiokit::runBackgroundSlices(0.005));
}

int g_buffers = 0;
bool countBuffer(void*, short* audio, int frames, int) {
    std::fill(audio, audio + 2 * frames, static_cast<short>(0));
    ++g_buffers;
    return true;
}

TEST_F(SlicedWorkTest, TheNullOutputPlaysOnlyWhenTheHostGivesItSlices) {
    audiokit::OutputSettings settings;
    settings.backend = audiokit::OutputBackend::Device; // none here: the null output stands in
    audiokit::setOutputSettings(settings);
    g_buffers = 0;
    audiokit::AudioOutputStream stream(44100, 512, false, true, countBuffer, nullptr, -1, 0);
    EXPECT_EQ(stream.backend(), audiokit::OutputBackend::Null);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stream.buffersPlayed(), 0u) << "the null output ran without a slice";
    // Its first buffer (silence) is due at once; the rest follow the clock.
    EXPECT_TRUE(audiokit::runBackgroundSlices(0.005));
    EXPECT_GE(stream.buffersPlayed(), 1u);
    for (int i = 0; i < 20 && g_buffers == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
        audiokit::runBackgroundSlices(0.005);
    }
    EXPECT_GE(g_buffers, 1) << "the stream's callback never ran";
}

} // namespace
