/*
 * Runs the real game without a window inside a test process: it provides the GL context, launches
 * the scene, advances frames on an artificial clock, sends touches and collects log lines and
 * player events. The surface, the clock and the player events belong to the process and outlast a
 * single test, while launchGame() resets the runtime, the textures and the game's state. It must
 * come before the helpers that need a scene or a view. Cases that cannot share a process go
 * through runInOwnProcess(), which starts this same program again for one case.
 */
#include "game_test_support.h"

#include "app/Admob.h"
#include "app/GameApplication.h"
#include "audiokit/AudioFilePlayer.h"
#include "audiokit/AudioOutputStream.h"
#include "engine/EventDispatcher.h"
#include "engine/FileUtils.h"
#include "engine/GLProgram.h"
#include "engine/Log.h"
#include "engine/ProgramState.h"
#include "engine/Runtime.h"
#include "engine/ShaderProgram.h"
#include "engine/TextureCache.h"
#include "engine/View.h"
#include "engine/platform/Surface.h"
#include "engine/platform/SurfaceGlue.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"
#include "tests/peer/game_test_peer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared by hand, as POSIX leaves it to the program; it passes this process's environment on to
// the child.
extern char** environ;

namespace gametest {

LogCapture::LogCapture() {
    engine::setLogSink(&LogCapture::sink, this);
}

// Clears the sink and does not restore an earlier one, so two captures must not overlap.
LogCapture::~LogCapture() {
    engine::setLogSink(nullptr, nullptr);
}

// `user` is the capture given to setLogSink(). Lines can arrive on any thread, hence the lock.
void LogCapture::sink(int priority, const char* tag, const char* text, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.push_back({priority, std::to_string(priority) + "/" + tag + ": " + text});
}

// Counts this exact priority, unlike lines(), which also takes higher ones.
int LogCapture::count(int priority) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const Line& line : m_lines)
        n += line.priority == priority;
    return n;
}

std::vector<std::string> LogCapture::lines(int minPriority) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const Line& line : m_lines)
        if (line.priority >= minPriority)
            out.push_back(line.text);
    return out;
}

// Takes no lock itself: lines() does, and locking the same std::mutex twice on one thread is not
// allowed.
std::string LogCapture::dump() const {
    std::string out;
    for (const std::string& line : lines())
        out += line + "\n";
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

// `size` matters only on the call that makes the surface. One whose create() failed is kept, so
// later calls do not try again.
bool ensureGl(int size) {
    static std::unique_ptr<engine::Surface> s_surface;
    if (!s_surface) {
        s_surface = engine::createHeadlessSurface();
        if (!s_surface->create(size, size, engine::GLContextAttrs()))
            return false;
    }
    return s_surface->isOpen() && s_surface->makeCurrent();
}

namespace {
// launchGame() does not set this back, so time moves forward across launches.
double g_time = 0.0;

// Takes down what the engine keeps for the process, so the leak check sees only leaks.
class EngineEnvironment : public ::testing::Environment {
public:
    // Runs after the last test but before static objects are destroyed, while the surface held by
    // ensureGl() still exists.
    void TearDown() override {
        engine::Runtime::getInstance()->reset();
        engine::TextureCache::getInstance()->removeAllTextures();
        engine::ShaderProgramCache::getInstance()->removeAll();
    }
};
const ::testing::Environment* const g_engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
} // namespace

HelloWorld* launchGame(int frameWidth, int frameHeight, const std::string& resources) {
    if (!ensureGl())
        return nullptr;
    engine::Runtime::getInstance()->reset();
    // Textures are cached by relative path: a scene from other resources loads its own.
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::FileUtils::setResourceRoot(resources.empty() ? std::string(TONEFALL_SOURCE_DIR "/resources")
                                                         : resources);
    // An existing application means that the init entry has already run in this process.
    if (!engine::Application::getInstance())
        engineMain(nullptr);
    // The game's process-wide state as a fresh process has it.
    HelloWorld::s_state = 0;
    Admob::visible = false;
    // This runs the launch handler, so the resource root and the game state have to be set before
    // it.
    engine::surface::created(frameWidth, frameHeight);
    return g_pHelloWorld;
}

void runFrames(int count) {
    for (int i = 0; i < count; ++i) {
        // The clock moves before the frame, so the loop sees the new time and frameTime() is that
        // of the last frame run.
        g_time += 1.0 / 60.0;
        engine::Runtime::getInstance()->mainLoop(g_time);
    }
}

double frameTime() {
    return g_time;
}

// The image comes from the resource root that launchGame() sets. Null when the note cannot be
// created, with the scene unchanged.
Note* addNote(HelloWorld* scene, int type, float x, float y) {
    Note* note = Note::create("sprites/1.png");
    if (!note)
        return nullptr;
    GameTestPeer::retype(note, type);
    note->setPosition(x, y);
    GameTestPeer::adoptNote(scene, note);
    return note;
}

void swipe(const std::vector<engine::Vec2>& points) {
    engine::EventDispatcher* dispatcher = engine::Runtime::getInstance()->getEventDispatcher();
    // Begins where no note is, so that only the moves can catch.
    dispatcher->dispatchTouchBegan(0, engine::Vec2(-500.0f, -500.0f));
    for (const engine::Vec2& p : points)
        dispatcher->dispatchTouchMoved(0, p);
    // Lifts at the last point; with no points the touch ends where it began.
    dispatcher->dispatchTouchEnded(0, points.empty() ? engine::Vec2(-500.0f, -500.0f) : points.back());
}

void tapPlay() {
    // The middle of the frame: a 540 × 960 view is touched at (270, 480). Began and ended follow
    // each other with no frame between.
    const engine::Size frame = engine::Runtime::getInstance()->getView()->getFrameSize();
    engine::surface::touchBegan(0, frame.width / 2, frame.height / 2);
    engine::surface::touchEnded(0, frame.width / 2, frame.height / 2);
}

ChildOutcome runInOwnProcess() {
    static int s_casesHere = 0;
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    ChildOutcome outcome;
    // The child is started with a filter for one case, so it ends up here and runs the body. The
    // counter lets this happen once per process; a repeated run of the case gets a new child.
    if (unit->test_to_run_count() == 1 && s_casesHere == 0) {
        ++s_casesHere;
        outcome.here = true;
        return outcome;
    }
    const ::testing::TestInfo* info = unit->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string self(4096, '\0');
    // readlink() adds no terminator and returns the length, to which the string is then cut.
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        outcome.output = "cannot find this program";
        return outcome;
    }
    self.resize(static_cast<size_t>(length));

    int out[2];
    if (pipe(out) != 0) {
        outcome.output = "no pipe";
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and error share one pipe, so the child's messages stay in order of writing;
    // its spare descriptors are closed afterwards.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), const_cast<char*>("--gtest_color=no"),
                    nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds a write end, read() below would never report the end of the output.
    close(out[1]);
    // posix_spawn() returns its error number, which is why strerror() gets the result and not
    // errno.
    if (spawned != 0) {
        close(out[0]);
        outcome.output = std::string("cannot start ") + self + ": " + std::strerror(spawned);
        return outcome;
    }
    char buffer[4096];
    ssize_t n;
    // The pipe is drained before waiting: a child blocked on a full pipe would never exit.
    while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            outcome.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const bool exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The child must have run exactly this case.
    const bool ranOne =
        outcome.output.find("[==========] 1 test from 1 test suite ran.") != std::string::npos;
    // A skipped case also exits with 0, so only the printed summary separates it from a pass.
    outcome.skipped =
        exitedCleanly && ranOne && outcome.output.find("[  SKIPPED ] 1 test") != std::string::npos;
    outcome.passed = exitedCleanly && ranOne && !outcome.skipped &&
                     outcome.output.find("[  PASSED  ] 1 test.") != std::string::npos;
    if (!exitedCleanly)
        outcome.output += "\n(child " + std::string(WIFEXITED(status) ? "exit status " : "signal ") +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status)) + ")";
    return outcome;
}

PlayerEvents& playerEvents() {
    static PlayerEvents s_events;
    return s_events;
}

int waitForSongLoad() {
    // 1000 rounds of 5 ms. An event kept from an earlier load ends the wait at once.
    for (int i = 0; i < 1000 && playerEvents().loadEvent.load() < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return playerEvents().loadEvent.load();
}

void observePlayerEvents() {
    // The lambda captures nothing and reaches its state through playerEvents(); the fields are
    // atomic because players call it from their own threads.
    audiokit::setPlayerEventObserver(
        [](void*, int event, void*) {
            if (event == audiokit::AudioFilePlayer::EVENT_LOADED ||
                event == audiokit::AudioFilePlayer::EVENT_LOAD_ERROR)
                playerEvents().loadEvent.store(event);
            else if (event == audiokit::AudioFilePlayer::EVENT_END_OF_SONG)
                ++playerEvents().endOfSong;
        },
        nullptr);
}

void usePulledAudio() {
    audiokit::OutputSettings settings;
    settings.backend = audiokit::OutputBackend::Pulled;
    audiokit::setOutputSettings(settings);
    observePlayerEvents();
}

std::vector<float> uniformValues(engine::ProgramState* state, const char* name) {
    const engine::GLProgram& program = *state->impl()->program;
    const int index = program.findUniform(name);
    if (index < 0)
        return {};
    const engine::UniformInfo& u = program.uniforms()[static_cast<size_t>(index)];
    // `offset` and `floats` count floats within the state's shared array: offset 4 with 3 floats
    // gives elements 4 to 6, returned as a copy.
    const float* v = state->impl()->values.data() + u.offset;
    return std::vector<float>(v, v + u.floats);
}

} // namespace gametest
