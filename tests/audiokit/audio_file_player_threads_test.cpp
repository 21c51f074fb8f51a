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
void quietObserver(void* user, int event, void*) {
    static_cast<std::atomic<int>*>(user)->fetch_add(event == 2 ? 1 : 0);
}
} // namespace

TEST(PlayerThreads, RenderWhileAnotherThreadStartsAndPauses) {
    const std::string path = scratchDir("tsan-control") + "/song.wav";
    ASSERT_TRUE(writeTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 3000));
    std::atomic<int> observedEnds{0};
    audiokit::setPlayerEventObserver(quietObserver, &observedEnds);
    for (int run = 0; run < 3; ++run) {
        PlayerEvents events;
        auto player = std::make_unique<AudioFilePlayer>(&events, PlayerEvents::handler, 44100, 0);
        events.player = player.get();
        events.pauseOnEnd = run == 1;
        player->syncMode = 2;
        player->open(path.c_str(), 0, static_cast<int>(fileSize(path)));
        std::atomic<bool> done{false};
        std::thread render([&] {
            std::vector<float> out(2 * 256);
            for (int i = 0; i < 1500; ++i) {
                player->render(out.data(), false, 256, 1.0f);
                (void)player->positionFrames();
                if (i % 50 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            }
            done = true;
        });
        std::thread control([&] {
            std::mt19937 random(static_cast<unsigned>(run));
            while (!done) {
                switch (random() % 4) {
                case 0:
                    player->play(true);
                    break;
                case 1:
                    player->play(false);
                    break;
                case 2:
                    player->pause();
                    break;
                default:
                    (void)player->isPlaying();
                    (void)player->underrunFrames();
                    (void)player->durationFrames();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        render.join();
        control.join();
        EXPECT_EQ(player->droppedRequests(), 0u);
        player.reset(); // the loader is still at work here
    }
    audiokit::setPlayerEventObserver(nullptr, nullptr);
}

TEST(PlayerThreads, DestroyWhileLoadingAndRendering) {
    const std::string path = scratchDir("tsan-destroy") + "/song.ogg";
    ASSERT_TRUE(writeTone(path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, 48000 * 5));
    for (int run = 0; run < 6; ++run) {
        PlayerEvents events;
        auto player = std::make_unique<AudioFilePlayer>(&events, PlayerEvents::handler, 44100, 0);
        player->play(false);
        player->open(path.c_str(), 0, static_cast<int>(fileSize(path)));
        std::thread render([&] {
            std::vector<float> out(2 * 512);
            for (int i = 0; i < run * 20; ++i) {
                player->render(out.data(), false, 512, 1.0f);
            }
        });
        render.join();
        player.reset();
    }
}
