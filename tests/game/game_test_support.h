#pragma once

#include "engine/Types.h"
#include "game_test_songs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class HelloWorld;
class Note;
namespace engine {
class ProgramState;
}

namespace gametest {

// The log lines the engine and the game write while it is alive (any thread).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int count(int priority) const;
    // Lines of at least `priority`, as "P/tag: text".
    std::vector<std::string> lines(int minPriority = 0) const;
    std::string dump() const;
    void clear();

private:
    static void sink(int priority, const char* tag, const char* text, void* user);
    struct Line {
        int priority;
        std::string text;
    };
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// A headless GL context of `size` × `size` pixels, made once for the process and
// left current, so cached textures and programs stay valid from test to test.
bool ensureGl(int size = 64);

// The game as a phone launches it: the native init entry once per process, then a
// view of the frame size through the surface glue, which runs the launch handler.
// The game state and `Admob::visible` start as in a fresh process. Resources come
// from `resources` (the game's own when empty). Returns the scene's
// layer, or null.
HelloWorld* launchGame(int frameWidth, int frameHeight, const std::string& resources = "");
// Frames at 60 per second, continuing the time of the last one.
void runFrames(int count);
double frameTime();

// A note of the given type, placed in the container's space and owned by the scene.
Note* addNote(HelloWorld* scene, int type, float x, float y);
// A touch that starts away from the notes and moves to each point (design units).
void swipe(const std::vector<engine::Vec2>& points);
// A tap on the Play button in the middle of the view's frame, through the surface
// glue as a host hands its touches over (frame pixels).
void tapPlay();

// Cases that need a process of their own (the song is loaded once per process, the
// init entry runs once). Such a case runs here when it is the only case this run
// selected; otherwise this program runs it alone in a child process and reports the
// child's outcome. Put TONEFALL_OWN_PROCESS() first in the case's body.
struct ChildOutcome {
    bool here = false;    // go on in this process
    bool passed = false;  // the child ran the case and it passed
    bool skipped = false; // the child skipped it
    std::string output;   // what the child printed
};
ChildOutcome runInOwnProcess();
#define TONEFALL_OWN_PROCESS()                                                                               \
    do {                                                                                                     \
        const ::gametest::ChildOutcome outcome_ = ::gametest::runInOwnProcess();                             \
        if (outcome_.here)                                                                                   \
            break;                                                                                           \
        if (outcome_.skipped)                                                                                \
            GTEST_SKIP() << "skipped in its own process:\n" << outcome_.output;                              \
        if (!outcome_.passed)                                                                                \
            FAIL() << "failed in its own process:\n" << outcome_.output;                                     \
        return;                                                                                              \
    } while (false)

// What the players report from their own threads: the last load event (-1 before
// any) and how many times a song ended.
struct PlayerEvents {
    std::atomic<int> loadEvent{-1};
    std::atomic<int> endOfSong{0};
};
PlayerEvents& playerEvents();
// Waits up to 5 s for the song's load event and gives it (-1 when none came).
int waitForSongLoad();
// Installs the observer that fills playerEvents().
void observePlayerEvents();
// Songs loaded from now on play through the pulled device, and their events are observed.
void usePulledAudio();

// A uniform's current values in a program state (the engine's inside view); empty
// when its program has no such uniform.
std::vector<float> uniformValues(engine::ProgramState* state, const char* name);

} // namespace gametest
