// The loader and the render call against start, pause and destruction from
// other threads; run under ThreadSanitizer in CI.
#include "player_harness.h"
#include "test_songs.h"

#include <gtest/gtest.h>
#include <random>
#include <sndfile.h>

using audiokit::AudioFilePlayer;
using namespace audiokit_test;

namespace {
void countEnds(void* user, int event, void*) {
    static_cast<std::atomic<int>*>(user)->fetch_add(event == AudioFilePlayer::EVENT_END_OF_SONG ? 1 : 0);
}
} // namespace

// Starts and pauses from one thread while another renders and the loader decodes.
// The control thread lets the render thread drain its requests every few posts:
// the queue holds 64, and a render thread held off the processor for a dozen
// milliseconds would otherwise see it fill, as no real caller of a player does.
TEST(PlayerThreads, RenderWhileAnotherThreadStartsAndPauses) {
    const std::string path = scratchDir("tsan-control") + "/song.wav";
    ASSERT_TRUE(
        support::writeSong(path, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1}, 3000, support::sweeps));
    std::atomic<int> observedEnds{0};
    audiokit::setPlayerEventObserver(countEnds, &observedEnds);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        PlayerEvents events;
        auto player = std::make_unique<AudioFilePlayer>(&events, PlayerEvents::handler, 44100, 0);
        events.player = player.get();
        events.pauseOnEnd = run == 1;
        player->syncMode = 2;
        const int endsBefore = observedEnds.load();
        player->open(path.c_str(), 0, static_cast<int>(fileSize(path)));
        std::atomic<bool> done{false};
        std::atomic<int> renders{0};
        std::thread render([&] {
            events.renderThread = std::this_thread::get_id();
            std::vector<float> out(2 * 256);
            for (int i = 0; i < 1500; ++i) {
                player->render(out.data(), false, 256, 1.0f);
                (void)player->positionFrames();
                renders.fetch_add(1, std::memory_order_release);
                if (i % 50 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            }
            done = true;
        });
        std::thread control([&] {
            std::mt19937 random(static_cast<unsigned>(run));
            int posted = 0;
            while (!done) {
                switch (random() % 4) {
                case 0:
                    player->play(true);
                    ++posted;
                    break;
                case 1:
                    player->play(false);
                    ++posted;
                    break;
                case 2:
                    player->pause();
                    ++posted;
                    break;
                default:
                    (void)player->isPlaying();
                    (void)player->underrunFrames();
                    (void)player->durationFrames();
                }
                if (posted == 16) {
                    // A render call that begins after this load takes everything posted so far.
                    const int seen = renders.load(std::memory_order_acquire);
                    while (!done && renders.load(std::memory_order_acquire) < seen + 2) {
                        std::this_thread::yield();
                    }
                    posted = 0;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        render.join();
        control.join();
        EXPECT_EQ(player->droppedRequests(), 0u);
        // The observer sees each end the handler saw, on the same thread, after it.
        EXPECT_EQ(observedEnds.load() - endsBefore, events.ends.load());
        EXPECT_FALSE(events.endOffRenderThread);
        player.reset(); // the loader is still at work here
    }
    audiokit::setPlayerEventObserver(nullptr, nullptr);
}

// Destroyed at once, or after a few buffers, while the loader decodes a song of
// several seconds: the loader stops, no event comes after the destructor returns,
// the load is never told as a failure, and every frame taken from the ring was
// either played or counted as an underrun.
TEST(PlayerThreads, DestroyWhileLoadingAndRendering) {
    const std::string path = scratchDir("tsan-destroy") + "/song.ogg";
    ASSERT_TRUE(
        support::writeSong(path, {SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2}, 48000 * 5, support::sweeps));
    constexpr int kRuns = 6;
    // Kept to the end, so an event that came late would still be seen.
    std::vector<std::unique_ptr<PlayerEvents>> events;
    std::vector<size_t> eventsAtDestruction;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        events.push_back(std::make_unique<PlayerEvents>());
        PlayerEvents& e = *events.back();
        auto player = std::make_unique<AudioFilePlayer>(&e, PlayerEvents::handler, 44100, 0);
        player->play(false);
        player->open(path.c_str(), 0, static_cast<int>(fileSize(path)));
        uint64_t written = 0;
        std::thread render([&] {
            e.renderThread = std::this_thread::get_id();
            std::vector<float> out(2 * 512);
            for (int i = 0; i < run * 20; ++i) {
                if (player->render(out.data(), false, 512, 1.0f)) {
                    written += 512;
                }
            }
        });
        render.join();
        // Far short of the song's five seconds: no end, and the play position is
        // what was written less the silence of the underruns.
        EXPECT_EQ(player->positionFrames(), written - player->underrunFrames());
        player.reset();
        std::lock_guard<std::mutex> lock(e.mutex);
        eventsAtDestruction.push_back(e.loadEvents.size());
        EXPECT_LE(e.loadEvents.size(), 1u);
        for (int event : e.loadEvents) {
            EXPECT_EQ(event, AudioFilePlayer::EVENT_LOADED) << e.message;
        }
        EXPECT_EQ(e.ends.load(), 0);
    }
    for (int run = 0; run < kRuns; ++run) {
        std::lock_guard<std::mutex> lock(events[run]->mutex);
        EXPECT_EQ(events[run]->loadEvents.size(), eventsAtDestruction[run]) << "run " << run;
    }
}
