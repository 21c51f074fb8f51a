// The whole game in one process: launched through the surface glue, the song handed
// over by the host through JNI, audio pulled in step with the frames.
#include "game_test_support.h"
#include "jvm_support.h"

#include "app/Admob.h"
#include "app/GameApplication.h"
#include "audiokit/AudioFilePlayer.h"
#include "audiokit/AudioOutputStream.h"
#include "engine/ImageMenuItem.h"
#include "engine/Runtime.h"
#include "engine/TextLabel.h"
#include "engine/platform/SurfaceGlue.h"
#include "music/Music.h"
#include "scene/HelloWorld.h"
#include "tests/peer/game_test_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

engine::Runtime* runtime() {
    return engine::Runtime::getInstance();
}

class LifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(gametest::testVm(), nullptr);
        ASSERT_EQ(m_pPlayer, nullptr) << "an earlier case loaded the song in this process";
        gametest::usePulledAudio();
        gametest::resetHostCounts();
    }
    void TearDown() override { audiokit::setPlayerEventObserver(nullptr, nullptr); }

    // Launches on a song of `seconds` at a constant 0.5: loud, 512 a buffer.
    void launch(double seconds) {
        const std::string dir = gametest::scratchDir(
            std::string("lifecycle/") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::vector<float> song;
        gametest::appendFrames(song, static_cast<int>(seconds * 44100), 0.5f, 0.5f);
        ASSERT_TRUE(support::writeSamples(dir + "/song.wav", song));
        gametest::setHostSong(dir + "/song.wav");
        m_scene = gametest::launchGame(270, 480);
        ASSERT_NE(m_scene, nullptr);
        ASSERT_NE(m_pPlayer, nullptr);
        ASSERT_EQ(gametest::waitForSongLoad(), audiokit::AudioFilePlayer::EVENT_LOADED);
    }

    // One frame as the headless runner makes it: 735 frames of audio, then the frame.
    void frames(int count) {
        for (int i = 0; i < count; ++i) {
            m_carried += 735;
            const int buffers = m_carried / 512;
            m_carried %= 512;
            // Faster than real time: let the loader keep ahead, so no buffer underruns.
            for (int k = 0; k < 2000 && m_pPlayer->bufferedFrames() < static_cast<uint64_t>(buffers * 512);
                 ++k)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            audiokit::pullOutputBuffers(buffers);
            gametest::runFrames(1);
        }
    }
    // Frames until the state is `state`; false after `limit` frames.
    bool framesUntilState(int state, int limit) {
        for (int i = 0; i < limit && HelloWorld::getState() != state; ++i)
            frames(1);
        return HelloWorld::getState() == state;
    }
    void expectScreen(int state, bool title, bool play, bool labels) {
        EXPECT_EQ(HelloWorld::getState(), state);
        EXPECT_EQ(m_scene->getTitleLabel()->isVisible(), title);
        EXPECT_EQ(m_scene->getPlayItem()->isVisible(), play);
        EXPECT_EQ(m_scene->getScoreLabel()->isVisible(), labels);
        EXPECT_EQ(m_scene->getMultiplierLabel()->isVisible(), labels);
    }

    HelloWorld* m_scene = nullptr;
    int m_carried = 0;
};

TEST(LoadHook, RunsTheInitEntryOnce) {
    ASSERT_NE(gametest::testVm(), nullptr);
    EXPECT_EQ(
        std::count(gametest::loadHookLog().begin(), gametest::loadHookLog().end(), "3/main: engineMain"), 1);
    EXPECT_NE(dynamic_cast<GameApplication*>(engine::Application::getInstance()), nullptr);
}

TEST_F(LifecycleTest, StatesAcrossPlayTheEndOfTheSongAndPlayAgain) {
    TONEFALL_OWN_PROCESS();
    launch(0.5);
    // The set-up asked for the song and then for the banner, once each.
    EXPECT_EQ(gametest::hostCalls(), "startIO showAd ");
    EXPECT_EQ(gametest::hostInt("startIOCalls"), 1);
    EXPECT_EQ(gametest::hostInt("showAdCalls"), 1);
    EXPECT_TRUE(Admob::isVisible());

    frames(3);
    expectScreen(0, true, true, false);
    EXPECT_EQ(getSum(), 0.0f);

    gametest::tapPlay();
    expectScreen(1, false, false, true);
    frames(3);
    EXPECT_EQ(getSum(), 512.0f);

    ASSERT_TRUE(framesUntilState(2, 120));
    EXPECT_EQ(gametest::playerEvents().endOfSong.load(), 1);
    expectScreen(2, false, true, true);
    // After the end: silence, so no more notes.
    frames(3);
    EXPECT_EQ(getSum(), 0.0f);
    const uint64_t launched = m_scene->getSpawnedCount();
    EXPECT_GT(launched, 20u);
    frames(10);
    EXPECT_EQ(m_scene->getSpawnedCount(), launched);
    EXPECT_EQ(gametest::playerEvents().endOfSong.load(), 1);

    GameTestPeer::setScoreAndMultiplier(m_scene, 77, 4);
    gametest::tapPlay();
    expectScreen(1, false, false, true);
    EXPECT_EQ(m_scene->getScore(), 0);
    EXPECT_EQ(m_scene->getScoreLabel()->getString(), "Score: 0");
    EXPECT_EQ(m_scene->getMultiplierLabel()->getString(), "x1");
    frames(3);
    EXPECT_EQ(getSum(), 512.0f); // the song again
    ASSERT_TRUE(framesUntilState(2, 120));
    EXPECT_EQ(gametest::playerEvents().endOfSong.load(), 2);
}

// The song ends on the audio thread and the app goes to the background before the
// next frame: the background and foreground see the end (state 2) and neither pause
// nor restart the song.
TEST_F(LifecycleTest, EndOfSongJustBeforeTheBackground) {
    launch(0.3);
    frames(2);
    gametest::tapPlay();
    frames(2);
    ASSERT_EQ(HelloWorld::getState(), 1);
    // Buffers without frames, up to the one in which the song ends.
    for (int i = 0; i < 200 && gametest::playerEvents().endOfSong.load() == 0; ++i) {
        for (int k = 0; k < 2000 && m_pPlayer->bufferedFrames() < 512 && !m_pPlayer->loaderIdle(); ++k)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        audiokit::pullOutputBuffers(1);
    }
    ASSERT_EQ(gametest::playerEvents().endOfSong.load(), 1);
    EXPECT_EQ(HelloWorld::getState(), 1); // the hand-over waits for the next frame

    engine::surface::paused();
    EXPECT_EQ(HelloWorld::getState(), 2);
    EXPECT_FALSE(pausing);
    EXPECT_TRUE(m_scene->getPlayItem()->isVisible());
    frames(5);
    engine::surface::resumed();
    EXPECT_FALSE(m_pPlayer->isPlaying());
    frames(10);
    expectScreen(2, false, true, true);
    EXPECT_EQ(getSum(), 0.0f);
    EXPECT_EQ(gametest::playerEvents().endOfSong.load(), 1);

    // Play again, and the background pauses it again.
    gametest::tapPlay();
    frames(3);
    EXPECT_EQ(getSum(), 512.0f);
    engine::surface::paused();
    EXPECT_TRUE(pausing);
    frames(2);
    EXPECT_EQ(getSum(), 0.0f);
    engine::surface::resumed();
    frames(2);
    EXPECT_EQ(getSum(), 512.0f);
    EXPECT_EQ(HelloWorld::getState(), 1);
}

TEST_F(LifecycleTest, BackgroundPausesTheSongOnlyWhilePlaying) {
    TONEFALL_OWN_PROCESS();
    launch(1.0);
    frames(2);
    struct Moment {
        int state;
        bool pauses;
    };
    auto backgroundAndBack = [&](const Moment& m) {
        SCOPED_TRACE(m.state);
        const uint64_t framesBefore = runtime()->getTotalFrames();
        const uint64_t buffersBefore = output->buffersPlayed();
        const bool playingBefore = m_pPlayer->isPlaying();
        engine::surface::paused();
        EXPECT_FALSE(runtime()->isAnimating());
        EXPECT_EQ(pausing, m.pauses);
        EXPECT_EQ(m_pPlayer->isPlaying(), playingBefore && !m.pauses);
        // No frames while stopped; the output keeps running, silent while paused.
        frames(20);
        EXPECT_EQ(runtime()->getTotalFrames(), framesBefore);
        EXPECT_GT(output->buffersPlayed(), buffersBefore);
        if (m.pauses) {
            EXPECT_EQ(getSum(), 0.0f);
        }
        EXPECT_EQ(HelloWorld::getState(), m.state);

        engine::surface::resumed();
        EXPECT_TRUE(runtime()->isAnimating());
        EXPECT_FALSE(pausing);
        frames(2);
        EXPECT_EQ(runtime()->getTotalFrames(), framesBefore + 2);
        EXPECT_EQ(runtime()->getDeltaTime(), 1.0f / 60.0f);
        EXPECT_EQ(m_pPlayer->isPlaying(), playingBefore);
        EXPECT_EQ(HelloWorld::getState(), m.state);
    };
    backgroundAndBack({0, false});

    gametest::tapPlay();
    frames(5);
    const uint64_t position = m_pPlayer->positionFrames();
    backgroundAndBack({1, true});
    EXPECT_EQ(getSum(), 512.0f);
    // The song went on where it stopped: two frames of sound since, not twenty-two.
    EXPECT_LT(m_pPlayer->positionFrames(), position + 4 * 735);

    ASSERT_TRUE(framesUntilState(2, 120));
    backgroundAndBack({2, false});
}

} // namespace
