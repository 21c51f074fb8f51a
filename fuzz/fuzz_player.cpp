// The player on a byte range of arbitrary bytes: open, load, play to the end of
// the song, as the game does (the end-of-song handler sets the stop flag).
#include "FuzzSongFile.h"

#include "audiokit/AudioFilePlayer.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

struct Events {
    std::atomic<int> load{-1};
    std::atomic<int> ends{0};
};

void handler(void* user, int event, void* value) {
    Events* events = static_cast<Events*>(user);
    if (event == audiokit::AudioFilePlayer::EVENT_END_OF_SONG) {
        events->ends.fetch_add(1);
        *static_cast<bool*>(value) = true;
    } else if (events->load.load() < 0) {
        events->load.store(event);
    }
}

// About 23 s of sound: enough for every seed; a header that promises hours stops here.
constexpr int kMaxBuffers = 2000;
constexpr unsigned int kFrames = 512;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::SongFile file;
    if (!fuzzing::writeSongFile(data, size, file))
        return 0;
    Events events;
    audiokit::AudioFilePlayer player(&events, handler, 44100, 0);
    player.open(file.path.c_str(), file.offset, file.length);
    player.syncMode = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (events.load.load() < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (events.load.load() != audiokit::AudioFilePlayer::EVENT_LOADED)
        return 0;
    std::vector<float> buffer(2 * kFrames);
    player.play(true);
    for (int i = 0; i < kMaxBuffers && events.ends.load() == 0; ++i) {
        for (int wait = 0; wait < 20000 && player.bufferedFrames() < kFrames && !player.loaderIdle(); ++wait)
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        player.render(buffer.data(), false, kFrames, 1.0f);
    }
    // Once more from the start, a little: the pass after a rewind.
    player.play(false);
    for (int i = 0; i < 4; ++i)
        player.render(buffer.data(), false, kFrames, 1.0f);
    return 0;
}
