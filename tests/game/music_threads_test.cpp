// The song's shared state under real threads: the output stream's audio thread
// renders and measures while the engine thread plays, pauses and reads the
// loudness, and the loader decodes ahead. Run under ThreadSanitizer in CI.
#include "game_test_songs.h"
#include "game_test_support.h"

#include "audiokit/AudioFilePlayer.h"
#include "audiokit/AudioOutputStream.h"
#include "music/Music.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(MusicThreads, PlayPauseAndLoudnessAgainstTheAudioThread) {
    TONEFALL_OWN_PROCESS();
    // A short loud song, so that the end of the song comes round during the run.
    const std::string path = gametest::scratchDir("music_threads") + "/loud.wav";
    std::vector<float> song;
    gametest::appendFrames(song, 22050, 0.5f, -0.5f);
    ASSERT_TRUE(support::writeSamples(path, song));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);

    audiokit::OutputSettings settings;
    settings.backend = audiokit::OutputBackend::Null; // a real audio thread, paced by its clock
    audiokit::setOutputSettings(settings);
    gametest::observePlayerEvents();
    ASSERT_TRUE(loadSong(path.c_str(), 0, st.st_size));
    ASSERT_EQ(gametest::waitForSongLoad(), 0);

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

// Runs the calling thread on one CPU of those this process may use; false when it has
// fewer than `index` + 1.
bool pinToCpu(int index) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    for (int cpu = 0, seen = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && seen++ == index) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        }
    return false;
}

// The engine thread reads the loudness while the audio thread adds a buffer up: it must
// only ever see a whole buffer's sum. At a constant 0.5 on both channels a whole request
// of n frames sums to exactly n (0.5 and its sums are exact in float), so any other value
// read once the sums of n-frame requests are published is a partial sum (or a reset).
// Requests of 512 frames, the output's own, then of 1536, which the callback renders
// in three pieces. Each size runs until the reader has read the loudness a few hundred
// times while a callback was at work, on a CPU of its own.
TEST(MusicThreads, LoudnessIsPublishedAsAWholeBuffersSum) {
    TONEFALL_OWN_PROCESS();
    cpu_set_t own;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof own, &own), 0);
    if (CPU_COUNT(&own) < 2)
        GTEST_SKIP() << "needs two CPUs: a reader beside the audio thread";
    const std::string path = gametest::scratchDir("music_threads_whole") + "/half.wav";
    std::vector<float> song;
    gametest::appendFrames(song, 70 * 44100, 0.5f, 0.5f);
    ASSERT_TRUE(support::writeSamples(path, song));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    gametest::usePulledAudio(); // only this test's thread calls the audio callback
    ASSERT_TRUE(loadSong(path.c_str(), 0, st.st_size));
    ASSERT_EQ(gametest::waitForSongLoad(), 0);
    play();

    constexpr long kWatched = 300; // reads during a callback wanted for each size
    // The request size whose whole sums are being published; 0 while it changes.
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    std::atomic<long> calls{0};   // odd while a callback runs
    std::atomic<long> watched{0}; // reads during a callback at the current size
    // Counts the reader's turns: a callback starts only once the reader is seen at
    // work, so that a loaded machine that runs one thread at a time cannot keep the
    // reader from ever watching a callback.
    std::atomic<long> readerTurns{0};
    std::thread audio([&] {
        pinToCpu(1);
        std::vector<short> out(2 * 1536);
        const struct {
            int frames, requests;
        } phases[] = {{512, 3000}, {1536, 900}}; // 66 s of the 70 s song at most
        for (const auto& phase : phases) {
            // No judging while the size changes. An exchange, as its acquire half keeps
            // the next sums after it (where a fence would, which the thread sanitizer
            // cannot follow).
            published.exchange(0, std::memory_order_acq_rel);
            watched.store(0);
            for (int i = 0; i < phase.requests && watched.load() < kWatched; ++i) {
                // Never ahead of the loader, so that no request renders short.
                for (int k = 0; k < 5000 && m_pPlayer->bufferedFrames() < static_cast<uint64_t>(phase.frames);
                     ++k)
                    std::this_thread::sleep_for(100us);
                const long turn = readerTurns.load();
                for (int k = 0; k < 100000 && readerTurns.load() == turn; ++k)
                    std::this_thread::yield();
                calls.fetch_add(1);
                audioProcessingCallbackA(nullptr, out.data(), phase.frames, 44100);
                calls.fetch_add(1);
                if (published.load() != phase.frames && getSum() == static_cast<float>(phase.frames))
                    published.store(phase.frames, std::memory_order_release);
            }
            if (watched.load() < kWatched)
                break; // the reader could not watch; reported below
        }
        done.store(true);
    });

    ASSERT_TRUE(pinToCpu(0));
    long reads = 0, wrong = 0;
    long watchedAt[2] = {0, 0}; // for 512 and 1536
    float firstWrong = 0.0f;
    int wrongFor = 0;
    while (!done.load()) {
        readerTurns.fetch_add(1, std::memory_order_relaxed);
        const int frames = published.load(std::memory_order_acquire);
        const long before = calls.load();
        const float value = getSum();
        // A read-modify-write, as its release half keeps the (relaxed) read of the sum
        // before it.
        const long after = calls.fetch_add(0, std::memory_order_acq_rel);
        // Judged only when the size stood still around the read.
        if (frames == 0 || published.load() != frames)
            continue;
        ++reads;
        if (before == after && (before & 1) != 0) {
            ++watchedAt[frames == 512 ? 0 : 1];
            watched.fetch_add(1);
        }
        if (value != static_cast<float>(frames)) {
            if (wrong++ == 0) {
                firstWrong = value;
                wrongFor = frames;
            }
        }
    }
    audio.join();
    pthread_setaffinity_np(pthread_self(), sizeof own, &own);
    pauseMusic();
    EXPECT_EQ(wrong, 0) << "first seen: " << firstWrong << " while whole sums were " << wrongFor;
    // The reader did watch the callbacks at work, or the check above proves nothing.
    EXPECT_GE(watchedAt[0], kWatched) << "of " << reads << " reads";
    EXPECT_GE(watchedAt[1], kWatched) << "of " << reads << " reads";
}

} // namespace
