#include "host/desktop/Runner.h"

#include "app/GameView.h"
#include "audiokit/AudioOutputStream.h"
#include "audiokit/SongProbe.h"
#include "audiokit/WavCapture.h"
#include "engine/FileUtils.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/Runtime.h"
#include "engine/platform/HeadlessSurface.h"
#include "engine/platform/Surface.h"
#include "engine/platform/SurfaceGlue.h"
#include "engine/platform/WindowSurface.h"
#include "host/common/FrameDriver.h"
#include "host/common/LogFilter.h"
#include "host/common/Script.h"
#include "host/common/SongTitle.h"
#include "host/common/Trace.h"
#include "host/desktop/GamePaths.h"
#include "host/desktop/JavaHost.h"
#include "host/desktop/Restart.h"
#include "host/desktop/StopSignals.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

constexpr int kFramesPerSecond = FrameDriver::kFramesPerSecond;

void fail(const std::string& message) {
    // File names reach the terminal here: they are shown, never obeyed.
    std::fprintf(stderr, "tonefall: %s\n", engine::visibleText(message.c_str()).c_str());
}

// A file that would not play: why, in the words the command line gets; empty when it plays.
std::string whyNotPlayable(const std::string& path, bool quietStderr, std::string* title) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0)
        return "cannot read the song " + path;
    const std::string why = audiokit::probeSong(path.c_str(), 0, st.st_size, quietStderr, title);
    return why.empty() ? why : "cannot play " + path + ": " + why;
}

// The game holds a dozen files open and opens its images as it goes (the Java VM,
// the GL driver, the song, the outputs): a limit below this would leave parts of
// it unloaded in the middle of a run.
constexpr rlim_t kFilesNeeded = 64;

// Raises the limit on open files as far as the system lets a process; false, with
// the reason, when even that is too few.
bool allowFilesEnough(std::string& error) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return true;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur >= kFilesNeeded)
        return true;
    error = "the game needs to open " + std::to_string(kFilesNeeded) +
            " files at once; this process may open " + std::to_string(limit.rlim_cur) + " (ulimit -n)";
    return false;
}

// How long the title bar tells of a dropped file that would not play.
constexpr long kDropMessageFrames = 5 * kFramesPerSecond;

std::string clock(double seconds) {
    int s = static_cast<int>(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}

// The window's icon: beside the images (also of a --resources folder) when it is
// there or in the build tree; installed, where the game's own paths put it.
std::string iconPath(const GamePaths& paths) {
    const std::string beside = engine::FileUtils::fullPathFor("icons/tonefall.png");
    if (access(beside.c_str(), R_OK) == 0 || !paths.installed)
        return beside;
    return paths.iconFile;
}

// Where the time before the first frame goes, for the verbose log.
class StartupClock {
public:
    using steady = std::chrono::steady_clock;
    void mark(const char* phase) {
        if (m_count < kPhases)
            m_phases[m_count++] = {phase, steady::now()};
    }
    void report() {
        if (m_reported)
            return;
        m_reported = true;
        mark("first frame");
        std::string text;
        steady::time_point before = m_start;
        for (int i = 0; i < m_count; ++i) {
            char part[64];
            std::snprintf(part, sizeof part, "%s%s %.1f", i ? ", " : "", m_phases[i].name,
                          std::chrono::duration<double, std::milli>(m_phases[i].at - before).count());
            text += part;
            before = m_phases[i].at;
        }
        const double total = std::chrono::duration<double, std::milli>(before - m_start).count();
        engine::platformLog(engine::LOG_DEBUG, "tonefall", "first frame presented %.1f ms after start: %s ms",
                            total, text.c_str());
    }

private:
    static constexpr int kPhases = 8;
    struct Phase {
        const char* name;
        steady::time_point at;
    };
    steady::time_point m_start = steady::now();
    Phase m_phases[kPhases];
    int m_count = 0;
    bool m_reported = false;
};

class Session;
// The run in a window, for the end of its display's connection.
Session* g_windowSession = nullptr;

class Session {
public:
    explicit Session(const Options& options)
        : m_options(options), m_driver(options, fail, [] { return host::stopSignal(); }) {}

    int run() {
        int status = start();
        const bool framesRan = status < 0;
        if (framesRan)
            status = m_options.headless ? loopHeadless() : loopWindow();
        return m_driver.end(status, framesRan);
    }

    // The song dropped on the window that this run ended for, to start again with; empty if none.
    const std::string& restartSong() const { return m_restartSong; }
    const WindowState& restartWindow() const { return m_restartWindow; }
    long restartFrame() const { return m_restartFrame; }

private:
    // Everything before the first frame, phase by phase (the start-up clock's marks):
    // -1 when the frames can start, else the status to end with. A stop signal ends
    // it between any two of its steps.
    int start() {
        for (int (Session::*phase)() :
             {&Session::readInputs, &Session::probeSong, &Session::findParts, &Session::openDisplay,
              &Session::startJava, &Session::makeSurface, &Session::setUpGame, &Session::settleSong}) {
            const int status = (this->*phase)();
            if (status >= 0)
                return status;
        }
        return -1;
    }

    // The script, the outputs that are named pipes, the trace.
    int readInputs() {
        if (!m_driver.loadScript(m_error))
            return failWith(m_error, 2);
        if (!waitForPipeReaders())
            return stopSignal() != 0 ? stoppedBeforeFrames() : failWith(m_error, 2);
        if (!m_driver.openTrace(m_error))
            return failWith(m_error, 2);
        if (stopSignal() != 0)
            return stoppedBeforeFrames();
        return -1;
    }

    int probeSong() {
        // A song that cannot play is told now, not found later as a game that never ends.
        std::string tagTitle;
        if (!m_options.songPath.empty()) {
            struct stat st {};
            const int64_t size = stat(m_options.songPath.c_str(), &st) == 0 ? st.st_size : 0;
            // Nothing else runs yet, so the decoders' own stderr lines can be dropped.
            const std::string why = audiokit::probeSong(m_options.songPath.c_str(), 0, size, true, &tagTitle);
            if (!why.empty())
                return failWith("cannot play " + m_options.songPath + ": " + why);
        }
        m_startup.mark("song probe");
        m_title = songWindowTitle(m_options.songPath.empty() ? TONEFALL_DEFAULT_SONG : m_options.songPath,
                                  tagTitle);
        return -1;
    }

    // Where the game's parts are, and that none is missing.
    int findParts() {
        m_paths = findGamePaths();
        const GamePaths& paths = m_paths;
        engine::platformLog(engine::LOG_DEBUG, "tonefall", "%s game: library %s, resources %s",
                            paths.installed ? "installed" : "build-tree", paths.libraryDir.c_str(),
                            paths.resourcesDir.c_str());
        const std::string resources =
            m_options.resourcesDir.empty() ? paths.resourcesDir : m_options.resourcesDir;
        // A part that is missing is told now, by name, not found later as a game without
        // its button or its song.
        const std::string missing =
            missingGamePart(paths, resources, gameview::resourceFiles(), m_options.songPath.empty());
        if (!missing.empty())
            return failWith(missing);
        if (!allowFilesEnough(m_error))
            return failWith(m_error);
        engine::FileUtils::setResourceRoot(resources);
        return -1;
    }

    int openDisplay() {
        // Before anything starts: a window that cannot open is a plain error, never a
        // run nobody sees.
        // A display that cannot be reached is the command's environment (2); one
        // without a GL library to draw with is a game that cannot run (1).
        bool noGL = false;
        // The window's class is the desktop entry's name (packaging/org.tonefall.Tonefall.desktop).
        engine::WindowSurface::setAppId("org.tonefall.Tonefall");
        if (!m_options.headless && !engine::WindowSurface::openDisplay(m_error, &noGL))
            return noGL ? failWith(m_error) : failWith("cannot open a window: " + m_error, 2);
        m_startup.mark("display");
        return -1;
    }

    // The seed, the sound's way out, and the Java VM with the library.
    int startJava() {
        FrameDriver::seedRandom(m_options);
        audiokit::setOutputSettings(FrameDriver::outputSettings(m_options));
        gameview::followSong();

        const GamePaths& paths = m_paths;
        JavaHostConfig java;
        java.classPath = paths.classPath;
        java.libraryPath = paths.libraryDir;
        java.songPath = m_options.songPath;
        java.packagePath = paths.packageFile;
        java.packageEntry = TONEFALL_DEFAULT_SONG;
        java.verbose = m_options.verbose;
        // Headless, the GL driver loads and starts on a thread of its own while the Java VM
        // starts here: each takes tens of milliseconds and neither needs the other. The
        // environment is settled first: the driver reads it.
        prepareJavaHostEnvironment();
        std::thread driverStart;
        if (m_options.headless)
            driverStart = std::thread([]() { engine::HeadlessSurface::openDisplay(); });
        const bool javaStarted = startJavaHost(java, m_error);
        if (driverStart.joinable())
            driverStart.join();
        if (!javaStarted)
            return failWith(m_error);
        m_startup.mark("Java VM and library");
        if (stopSignal() != 0)
            return stoppedBeforeFrames();
        return -1;
    }

    int makeSurface() {
        // The host asks for the surface's attributes, makes it, and tells the engine.
        engine::GLContextAttrs attrs = engine::surface::glContextAttrs();
        if (m_options.headless) {
            m_surface = engine::createHeadlessSurface();
        } else {
            auto window = std::make_unique<engine::WindowSurface>();
            window->setIconPath(iconPath(m_paths));
            m_window = window.get();
            m_surface = std::move(window);
        }
        if (!m_surface->create(m_options.width, m_options.height, attrs)) {
            if (m_options.headless)
                return failWith("cannot make an off-screen GL ES 2 surface");
            return failWith("cannot open a window: " + m_surface->error());
        }
        if (m_window)
            m_window->setTitle(m_title);
        m_driver.attach(m_surface.get());
        m_startup.mark("GL surface");
        return -1;
    }

    int setUpGame() {
        // The game lays its field out on the window's own shape; fullscreen then shows
        // that field scaled to fit, as F11 does. Made fullscreen first, the field would
        // take the screen's landscape shape.
        engine::surface::created(m_surface->width(), m_surface->height());
        if (m_window && m_options.fullscreen)
            m_window->toggleFullscreen();
        m_startup.mark("game set-up");
        return -1;
    }

    // Headless, the frames wait for the song to load; its load goes in the trace.
    int settleSong() {
        if (m_options.headless && !waitForSong())
            return stopSignal() != 0 ? stoppedBeforeFrames() : failWith("the song did not load in time");
        if (!m_driver.begin(m_error))
            return failWith(m_error);
        return -1;
    }

    // An output that is a named pipe takes nothing until a program reads it, and
    // opening it would block until then, deaf to the stop signals. Wait here for each
    // one's reader, as long as no stop signal comes, and hold the pipe open for the
    // run: the writers' own opens then find it read, and the reader sees the end
    // when the run ends.
    bool waitForPipeReaders() {
        std::vector<std::string> paths{m_options.tracePath, m_options.audioOutPath};
        for (const Screenshot& shot : m_options.screenshots)
            paths.push_back(shot.path);
        for (const std::string& path : paths) {
            struct stat st {};
            if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
                continue;
            for (;;) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    m_heldPipes.push_back(fd);
                    break;
                }
                if (errno != ENXIO && errno != EINTR) {
                    m_error = "cannot write " + path + ": " + std::strerror(errno);
                    return false;
                }
                if (stopSignal() != 0)
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return true;
    }

    int failWith(const std::string& message, int status = 1) {
        // A step cut short by a stop signal is no failure of its own.
        if (stopSignal() == 0)
            fail(message);
        return status;
    }

    // A stop signal before the first frame: the trace says so as it would in a frame.
    int stoppedBeforeFrames() {
        m_driver.trace().writeEvent(m_options.continueFrom, "signal");
        m_driver.trace().writeEvent(m_options.continueFrom + 1, "end");
        // The sound file asked for is there too, if empty, when no stream had begun it yet.
        if (!m_options.audioOutPath.empty() && access(m_options.audioOutPath.c_str(), F_OK) != 0) {
            audiokit::WavCapture empty;
            if (!empty.open(m_options.audioOutPath, 44100, 2, false) || !empty.close())
                fail(empty.error());
        }
        return 128 + stopSignal();
    }

    bool waitForSong() {
        for (int i = 0; i < 3000 && !m_driver.songSettled() && stopSignal() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_driver.songSettled();
    }

    // A file dropped on the window: a song that plays ends this run, to start again with
    // it; one that does not is told, and this song goes on.
    void noteDrop(long frame) {
        if (m_window && m_dropMessageUntil == frame)
            m_window->setTitle(m_title);
        const std::string dropped = m_window ? m_window->takeDroppedFile() : std::string();
        // A remote URL, an empty drop, a name cut by a NUL: told as a file that cannot play.
        const std::string refused = m_window ? m_window->takeRefusedDrop() : std::string();
        if ((dropped.empty() && refused.empty()) || m_driver.stopping())
            return;
        // Other threads write to stderr now: the decoders may have their say.
        // The run that the drop starts would write on into this one's outputs.
        const char* output = dropped.empty() ? nullptr : outputWriting(m_options, dropped);
        const std::string why = !refused.empty() ? "cannot play " + refused
                                : output ? "cannot play " + dropped + ": this run writes it (" + output + ")"
                                         : whyNotPlayable(dropped, false, nullptr);
        if (!why.empty()) {
            fail(why);
            m_window->setTitle(songWindowTitle("", why));
            m_dropMessageUntil = frame + kDropMessageFrames;
            return;
        }
        m_restartSong = dropped;
        m_window->windowedSize(m_restartWindow.width, m_restartWindow.height);
        m_restartWindow.fullscreen = m_window->isFullscreen();
        m_restartFrame = frame - 1; // the frame that the end comes in is not traced
        m_driver.endAt(frame, "drop");
    }

    void showProgress(long frame) {
        gameview::GameView& game = m_driver.game();
        if (!m_progress || frame % 30 != 0 || !game.song.handedOver)
            return;
        gameview::read(game);
        const double rate = gameview::SongView::kSampleRate;
        double total = static_cast<double>(game.song.lengthFrames) / rate;
        double at = static_cast<double>(game.song.positionFrames) / rate;
        int score = game.hasScene ? game.score : 0;
        std::fprintf(stderr, "\r%s / %s  score %d   ", clock(at).c_str(), clock(total).c_str(), score);
        std::fflush(stderr);
    }

    int loopHeadless() {
        m_progress = isatty(STDERR_FILENO) && m_options.frames == 0;
        for (long frame = m_driver.firstFrame(); m_driver.startLockstepFrame(frame); ++frame) {
            // A loader that has stalled for a second is heard as an underrun rather
            // than waited for.
            for (int i = 0; i < 5000 && !m_driver.audioReady() && stopSignal() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const FrameDriver::Step step = m_driver.finishLockstepFrame(frame);
            if (step == FrameDriver::Step::Over)
                break;
            m_surface->present();
            m_startup.report();
            showProgress(frame);
            if (step == FrameDriver::Step::Last)
                break;
        }
        if (m_progress)
            std::fprintf(stderr, "\n");
        return 0;
    }

    // The X server went away under the window: as a stop signal would, but with one
    // line and 2, at once (nothing more can be drawn or polled).
    [[noreturn]] void displayLost() {
        const char* display = std::getenv("DISPLAY");
        fail(std::string("lost the display") +
             (display ? std::string(" \"") + display + "\"" : std::string()));
        m_driver.trace().writeEvent(m_frame, "end");
        const int status = m_driver.end(2, false);
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }

    int loopWindow() {
        g_windowSession = this;
        engine::WindowSurface::setDisplayLostHandler([] { g_windowSession->displayLost(); });
        using steady = std::chrono::steady_clock;
        auto start = steady::now();
        auto next = start;
        // Paced by the frame interval the game asked the runtime for (vsync may pace it too).
        float seconds = engine::Runtime::getInstance()->getAnimationInterval();
        if (!(seconds > 0.0f && seconds <= 1.0f))
            seconds = 1.0f / kFramesPerSecond;
        const auto interval = std::chrono::microseconds(static_cast<long>(seconds * 1e6f));
        for (long frame = m_options.continueFrom + 1; m_options.frames == 0 || frame <= m_options.frames;
             ++frame) {
            m_frame = frame;
            if (!m_surface->pollEvents()) {
                // The window was closed (by its close button or the window manager):
                // this frame is not drawn, as for the back key.
                m_driver.trace().writeEvent(frame, "end");
                break;
            }
            m_driver.noteStopSignal(frame);
            noteDrop(frame);
            m_driver.applyInput(frame);
            m_driver.noteEndOfSong(frame);
            double now = std::chrono::duration<double>(steady::now() - start).count();
            engine::surface::drawFrame(now);
            if (!m_driver.finishFrame(frame))
                break;
            m_surface->present();
            m_startup.report();
            next += interval;
            auto now2 = steady::now();
            if (next > now2)
                std::this_thread::sleep_until(next);
            else if (now2 - next > interval * 4)
                next = now2;
        }
        return 0;
    }

    const Options& m_options;
    StartupClock m_startup;
    GamePaths m_paths;
    std::string m_error;
    std::string m_title;
    engine::WindowSurface* m_window = nullptr; // m_surface, when it is a window
    long m_dropMessageUntil = 0;
    std::string m_restartSong;
    WindowState m_restartWindow;
    long m_restartFrame = 0;
    FrameDriver m_driver;
    std::unique_ptr<engine::Surface> m_surface;
    bool m_progress = false;
    long m_frame = 0;             // the window's frame under way
    std::vector<int> m_heldPipes; // outputs that are named pipes, open for the run
};

} // namespace

namespace {

// What went to stdout (the help, the final score) is part of the result: a write
// that failed there (a full disk, a closed pipe's reader gone) is told and fails the run.
int finishStandardOutput(int status) {
    int error = std::fflush(stdout) != 0 ? errno : 0;
    if (error == 0 && std::ferror(stdout))
        error = EIO; // an earlier write failed, and its reason is gone
    if (error != 0) {
        fail(std::string("cannot write the standard output: ") + std::strerror(error));
        if (status == 0)
            status = 2;
    }
    std::fflush(stderr);
    return status;
}

int runSession(const Options& options);

} // namespace

int runTonefall(const Options& options) {
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return finishStandardOutput(0);
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return finishStandardOutput(0);
    }
    return runSession(options);
}

namespace {

int runSession(const Options& options) {
    setLogFilter(options.verbose);
    // SDL leaves the stop signals to us.
    setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
    Session session(options);
    int status = session.run();
    if (status == 0 && !session.restartSong().empty()) {
        const std::vector<std::string> args =
            restartArguments(options, session.restartSong(), session.restartWindow(), session.restartFrame());
        std::string line;
        for (const std::string& a : args)
            line += " " + a;
        engine::platformLog(engine::LOG_INFO, "tonefall", "starting again with %s:%s",
                            session.restartSong().c_str(), line.c_str());
        fail(restartSelf(args));
        status = 1;
    }
    return finishStandardOutput(status);
}

} // namespace

} // namespace host
