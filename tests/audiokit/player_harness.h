#pragma once

#include "audiokit/AudioFilePlayer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace audiokit_test {

// Records a player's events. The end-of-song path takes no lock and allocates
// nothing, since it runs inside render().
struct PlayerEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> loadEvents; // 0 and 1, in arrival order
    std::string message;

    audiokit::AudioFilePlayer* player = nullptr;
    std::atomic<int> ends{0};
    std::atomic<bool> endOffRenderThread{false};
    std::atomic<bool> stopFlagWasFalse{true};
    std::thread::id renderThread;
    bool pauseOnEnd = false; // what the game does
    bool stopOnEnd = false;  // sets the stop flag instead

    static void handler(void* user, int event, void* value) {
        PlayerEvents* self = static_cast<PlayerEvents*>(user);
        if (event == audiokit::AudioFilePlayer::EVENT_END_OF_SONG) {
            self->ends.fetch_add(1);
            if (std::this_thread::get_id() != self->renderThread) {
                self->endOffRenderThread = true;
            }
            bool* stop = static_cast<bool*>(value);
            if (*stop) {
                self->stopFlagWasFalse = false;
            }
            if (self->stopOnEnd) {
                *stop = true;
            }
            if (self->pauseOnEnd) {
                self->player->pause(0.0f, 0);
            }
            return;
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->loadEvents.push_back(event);
        if (event == audiokit::AudioFilePlayer::EVENT_LOAD_ERROR && value) {
            self->message = static_cast<const char*>(value);
        }
        self->changed.notify_all();
    }

    // The first loading event, or -1 after the timeout.
    int waitForLoad(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, timeout, [this] { return !loadEvents.empty(); });
        return loadEvents.empty() ? -1 : loadEvents.front();
    }
};

// Waits until the ring holds `frames` frames (the loader runs at its own pace),
// or the loader can add no more before frames are played; true when it holds them.
inline bool waitBuffered(const audiokit::AudioFilePlayer& player, uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.bufferedFrames() < frames && !player.loaderIdle()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return player.bufferedFrames() >= frames;
}

} // namespace audiokit_test
