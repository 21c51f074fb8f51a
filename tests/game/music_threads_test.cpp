// The song's shared state under real threads: the output stream's audio thread
// renders and measures while the engine thread plays, pauses and reads the
// loudness, and the loader decodes ahead. Run under ThreadSanitizer in CI.
#include "GameTestSongs.h"
#include "GameTestSupport.h"

#include "audiokit/AudioOutputStream.h"
#include "music/Music.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(MusicThreads, PlayPauseAndLoudnessAgainstTheAudioThread) {
    TONEFALL_OWN_PROCESS();
    // A short loud song, so that the end of the song comes round during the run.
    const std::string path = gametest::scratchDir("music_threads") + "/loud.wav";
    std::vector<float> song;
    gametest::appendFrames(song, 22050, 0.5f, -0.5f);
    ASSERT_TRUE(gametest::writeSong(path, song));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    audiokit::OutputSettings settings;
    settings.backend = audiokit::OutputBackend::Null; // a real audio thread, paced by its clock
    audiokit::setOutputSettings(settings);
    gametest::observePlayerEvents();
    ASSERT_TRUE(loadSong(path.c_str(), 0, st.st_size));
    for (int i = 0; i < 1000 && gametest::playerEvents().loadEvent.load() < 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(gametest::playerEvents().loadEvent.load(), 0);

    // A second song is refused whatever thread asks.
    std::thread other([] { EXPECT_FALSE(loadSong("/no/such/song.wav", 0, 10)); });
    other.join();

    float loudest = 0.0f;
    const auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
        play();
        for (int i = 0; i < 8; ++i) {
            std::this_thread::sleep_for(3ms);
            loudest = std::fmax(loudest, getSum());
        }
        pauseMusic();
        std::this_thread::sleep_for(2ms);
    }
    pauseMusic();
    // Every sum the engine thread saw was a whole buffer's: 1024 samples of 0.5 at most.
    EXPECT_LE(loudest, 512.0f);
    EXPECT_GT(loudest, 0.0f);
    EXPECT_GE(gametest::playerEvents().endOfSong.load(), 1);
}

} // namespace
