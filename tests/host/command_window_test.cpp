// The command in a window, on an X server of the test's own: opening and placing
// the window, presenting, fullscreen, a song dropped on it, the window ended from outside.
#include "command_fixture.h"
#include "xdnd_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace commandtest {
namespace {

// Without a display, or with one that cannot be reached, the command says so in one
// line, before anything starts, and ends with 2; a display without a GL library to
// draw with is a game that cannot run, 1.
TEST_F(TonefallCommand, AWindowThatCannotOpenIsOneErrorLine) {
    XServer x;
    ASSERT_TRUE(x.start());
    std::vector<std::string> noGL = x.env();
    // Neither GLX's library nor EGL's.
    noGL.push_back("SDL_OPENGL_LIBRARY=/nonexistent/libGL.so.1");
    noGL.push_back("SDL_VIDEO_EGL_DRIVER=/nonexistent/libEGL.so.1");
    struct Case {
        std::vector<std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {{"DISPLAY", "WAYLAND_DISPLAY"},
         2,
         "tonefall: cannot open a window: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run with "
         "--headless or under xvfb-run\n"},
        {{"DISPLAY=:7391", "WAYLAND_DISPLAY"},
         2,
         "tonefall: cannot open a window: DISPLAY \":7391\" cannot be reached\n"},
        {noGL, 1, "tonefall: no GL ES library: Could not load EGL library\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome r = run(m_dir, {"--frames", "30", "--trace", "t.jsonl"}, c.env);
        ASSERT_TRUE(r.exited) << "signal " << r.status;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// On a small screen (1366 x 768) the window is as tall as fits, at 9:16; --size still
// fixes it. The screenshot is the window's drawable, with the game drawn in it.
TEST_F(TonefallCommand, TheWindowFitsASmallScreen) {
    struct Case {
        std::vector<std::string> size;
        int width, height;
    } cases[] = {{{}, 389, 691}, {{"--size", "540x960"}, 540, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<std::string> args{"-a", "-s", "-screen 0 1366x768x24"};
        for (const std::string& w : targetCommand(kTonefall))
            args.push_back(w);
        for (const char* w : {"--frames", "20", "--audio-out", "out.wav", "--screenshot", "20:window.png"})
            args.emplace_back(w);
        args.insert(args.end(), c.size.begin(), c.size.end());
        const Outcome r = runProgram(m_dir, "xvfb-run", args, {"DISPLAY", "WAYLAND_DISPLAY"});
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        Shot shot;
        ASSERT_TRUE(shot.load(m_dir + "/window.png"));
        EXPECT_EQ(shot.image.width, c.width);
        EXPECT_EQ(shot.image.height, c.height);
        // The pink Play button in the middle: the game fills the window.
        const int w = c.width, h = c.height;
        EXPECT_GT(shot.count(w * 35 / 100, h * 46 / 100, w * 65 / 100, h * 54 / 100, pink), w * h / 200);
    }
}

// GLX where it can make the context, else EGL, decided once and logged once; the
// picture is the same either way.
TEST_F(TonefallCommand, TheWindowPresentsThroughGlxOrElseEgl) {
    struct Case {
        const char* name;
        const char* server;
        std::vector<std::string> env;
        const char* says;
    } cases[] = {
        {"glx", "-screen 0 800x1000x24", {}, "I/WindowSurface: presenting through GLX"},
        {"egl asked for",
         "-screen 0 800x1000x24",
         {"SDL_VIDEO_X11_FORCE_EGL=1"},
         "I/WindowSurface: presenting through EGL\n"},
        // Indirect GLX makes no GL ES context (GLXBadFBConfig).
        {"no glx context",
         "-screen 0 800x1000x24 +iglx",
         {"LIBGL_ALWAYS_INDIRECT=1"},
         "I/WindowSurface: presenting through EGL: GLX could not make the context"},
        {"no glx", "-screen 0 800x1000x24 -extension GLX", {}, "I/WindowSurface: presenting through EGL\n"},
    };
    std::string firstPicture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"-a", "-s", c.server};
        for (const std::string& w : targetCommand(kTonefall))
            args.push_back(w);
        for (const char* w : {"--verbose", "--size", "360x640", "--frames", "20", "--audio-out", "out.wav",
                              "--screenshot", "20:window.png"})
            args.emplace_back(w);
        std::vector<std::string> env{"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEO_X11_FORCE_EGL",
                                     "LIBGL_ALWAYS_INDIRECT"};
        env.insert(env.end(), c.env.begin(), c.env.end());
        if (std::string(c.name) == "no glx context") {
            // Mesa's indirect GLX hands strtol a reply buffer without its terminator, which
            // AddressSanitizer reports inside that library: only its string interceptors
            // called from there are let through, nothing of ours.
            const std::string supp = m_dir + "/mesa-glx.supp";
            std::ofstream(supp) << "interceptor_via_lib:libGLX_mesa.so\n";
            env.push_back(
                "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:suppressions=" + supp);
        }
        const Outcome r = runProgram(m_dir, "xvfb-run", args, env);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        int lines = 0, firstFrames = 0;
        for (const std::string& line : linesOf(r.err)) {
            lines += line.find("presenting through") != std::string::npos;
            // Where the start-up went, once.
            firstFrames += line.rfind("D/tonefall: first frame presented ", 0) == 0 &&
                           line.find(" ms after start: ") != std::string::npos;
        }
        EXPECT_EQ(lines, 1) << r.err;
        EXPECT_EQ(firstFrames, 1) << r.err;
        const std::string picture = readFile(m_dir + "/window.png");
        ASSERT_FALSE(picture.empty());
        if (firstPicture.empty())
            firstPicture = picture;
        EXPECT_TRUE(picture == firstPicture) << "the picture differs from the GLX window's";
        std::remove((m_dir + "/window.png").c_str());
    }
}

// What a process holds open: the targets of its descriptors, sorted, with the
// numbers of sockets, pipes and the like (which differ from run to run) left out.
std::vector<std::string> openFiles(pid_t pid) {
    std::vector<std::string> targets;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return targets;
    for (dirent* e = readdir(d); e; e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char target[4096];
        const ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string t(target, static_cast<size_t>(n));
        const size_t bracket = t.find(":[");
        if (bracket != std::string::npos && t.back() == ']')
            t = t.substr(0, bracket);
        targets.push_back(t);
    }
    closedir(d);
    std::sort(targets.begin(), targets.end());
    return targets;
}

// A song dropped on the window, as a file manager drops it, ends the run and starts
// the command again with it, in a window of the same size and state, and the title
// bar names the song. A file that does not play is told in the terminal and the
// title bar, and the song goes on. The trace and the sound file hold both runs.
TEST_F(TonefallCommand, ASongDroppedOnTheWindowStartsTheGameAgainWithIt) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no DISPLAY: window tests run under xvfb-run";
    if (*TONEFALL_TEST_EMULATOR)
        GTEST_SKIP() << "an emulated program cannot start itself again without binfmt_misc";
    droptest::XdndSource x;
    ASSERT_TRUE(x.isOpen());
    int screenW = 0, screenH = 0;
    x.screenSize(screenW, screenH);
    const std::string first = m_dir + "/first.wav", second = m_dir + "/second song.flac";
    ASSERT_TRUE(support::writeSong(first, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 30 * 44100,
                                   support::sine(0.5f), "First Light"));
    ASSERT_TRUE(support::writeSong(second, {SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2}, 30 * 44100,
                                   support::sine(0.5f), "Caf\xC3\xA9 Second"));
    const std::string words = m_dir + "/words.ogg";
    std::ofstream(words) << "these are words, not a song";
    // The title bar shows control characters as spaces, the terminal as \xNN.
    const std::string controls = m_dir + "/\x1b]0;owned\x07\x1b[2J.ogg";
    std::ofstream(controls) << "these are words, not a song";
    const std::string wav0 = m_dir + "/a0.wav";
    // A drop of a URI list as it is given, where `uris` is set; else of the file.
    struct Bad {
        std::string file, why, told, uris;
    } bads[] = {{words, "cannot play " + words + ": not an audio file", "", ""},
                {m_dir, "cannot read the song " + m_dir, "", ""},
                {controls, "cannot play " + m_dir + "/ ]0;owned  [2J.ogg: not an audio file",
                 "cannot play " + m_dir + "/\\x1b]0;owned\\x07\\x1b[2J.ogg: not an audio file", ""},
                // The sound file this run writes, which the next would write on into.
                {wav0, "cannot play " + wav0 + ": this run writes it (--audio-out)", "", ""},
                {"remote", "cannot play http://example.com/song.ogg: not a file on this computer", "",
                 "http://example.com/song.ogg\r\n"},
                {"other host",
                 "cannot play file://elsewhere.example" + first + ": not a file on this computer", "",
                 "file://elsewhere.example" + first + "\r\n"},
                // Not the file before it: "first.wav%00.txt" is no first.wav.
                {"NUL", "cannot play file://" + first + "%00.txt: the name holds a NUL byte", "",
                 "file://" + first + "%00.txt\r\n"},
                {"empty", "cannot play an empty drop: it names no file", "", "\r\n"}};

    for (bool fullscreen : {false, true}) {
        SCOPED_TRACE(fullscreen ? "fullscreen" : "in a window");
        const std::string n = fullscreen ? "1" : "0";
        const std::string trace = m_dir + "/t" + n + ".jsonl", wav = m_dir + "/a" + n + ".wav";
        const std::string shot = m_dir + "/s" + n + ".png";
        // Play is in the middle of the window, or of the screen.
        const int playX = fullscreen ? screenW / 2 : 135, playY = fullscreen ? screenH / 2 : 240;
        std::vector<std::string> args{
            "--verbose",
            "--size",
            "270x480",
            "--song",
            first,
            "--trace",
            trace,
            "--audio-out",
            wav,
            "--frames",
            "600",
            "--screenshot",
            "590:" + shot,
            "--script",
            script("2 tap " + std::to_string(playX) + " " + std::to_string(playY) + "\n")};
        if (fullscreen)
            args.emplace_back("--fullscreen");
        const pid_t child = start(m_dir, args);
        ASSERT_GT(child, 0);
        unsigned long window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = x.windowOf(child)) != 0 && framesTraced(trace) >= 20; }))
            << readFile(m_dir + "/stderr.txt");
        EXPECT_EQ(x.title(window), "Tonefall" + kDash + "First Light");
        // Its class is the desktop entry's name (and its StartupWMClass), so docks group them.
        EXPECT_EQ(x.windowClass(window), "org.tonefall.Tonefall");
        int w = 0, h = 0;
        ASSERT_TRUE(x.size(window, w, h));
        if (!fullscreen) {
            EXPECT_EQ(w, 270);
            EXPECT_EQ(h, 480);
        }

        std::string error;
        if (!fullscreen) {
            for (const Bad& bad : bads) {
                SCOPED_TRACE(bad.file);
                ASSERT_TRUE(bad.uris.empty() ? x.drop(window, bad.file, error)
                                             : x.dropUriList(window, bad.uris, error))
                    << error;
                EXPECT_TRUE(waitFor([&] { return x.title(window) == "Tonefall" + kDash + bad.why; }, 5))
                    << x.title(window);
                EXPECT_NE(readFile(m_dir + "/stderr.txt")
                              .find("\ntonefall: " + (bad.told.empty() ? bad.why : bad.told) + "\n"),
                          std::string::npos)
                    << readFile(m_dir + "/stderr.txt");
            }
            // The same run goes on, and names its song again after a while.
            EXPECT_EQ(x.windowOf(child), window);
            EXPECT_TRUE(waitFor([&] { return x.title(window) == "Tonefall" + kDash + "First Light"; }, 10));
            EXPECT_EQ(readTrace(trace).firstEvent("end"), -1);
        }

        SF_INFO info{};
        SNDFILE* captured = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(captured, nullptr);
        sf_close(captured);
        const sf_count_t soundBefore = info.frames;
        // The local forms a file manager may send: this computer as localhost, and a
        // name without a host (relative to the game's working folder, as on its command line).
        const std::string secondName = "second%20song.flac";
        const std::string song = fullscreen ? second : "second song.flac";
        ASSERT_TRUE(x.dropUriList(window,
                                  fullscreen ? "file://localhost" + m_dir + "/" + secondName + "\r\n"
                                             : "# a comment first\r\nfile:" + secondName + "\r\n",
                                  error))
            << error;
        unsigned long again = 0;
        // The window system may give the new window the old one's id.
        ASSERT_TRUE(waitFor([&] {
            return (again = x.windowOf(child)) != 0 &&
                   x.title(again) == "Tonefall" + kDash + "Caf\xC3\xA9 Second";
        })) << readFile(m_dir + "/stderr.txt");
        ASSERT_TRUE(x.size(again, w, h));
        if (!fullscreen) {
            EXPECT_EQ(w, 270);
            EXPECT_EQ(h, 480);
        }
        // What the new run holds open, once it draws: nothing of the old run's is left.
        std::vector<std::string> restartedFiles;
        if (!fullscreen) {
            const long at = framesTraced(trace);
            ASSERT_TRUE(waitFor([&] { return framesTraced(trace) >= at + 20; }))
                << readFile(m_dir + "/stderr.txt");
            restartedFiles = openFiles(child);
        }

        const Outcome r = finish(m_dir, child);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        // The trace goes on from the frame the drop came in: its frames are those of one
        // run of 600, the first song playing before the drop, the play screen after it.
        const Trace t = readTrace(trace);
        ASSERT_EQ(t.frames.size(), 600u);
        for (size_t i = 0; i < t.frames.size(); ++i)
            ASSERT_EQ(t.frames[i].at("frame"), std::to_string(i + 1));
        const long dropped = t.firstEvent("drop");
        ASSERT_GT(dropped, 20);
        EXPECT_EQ(t.number(dropped - 1, "state"), 1);
        EXPECT_EQ(t.number(dropped, "state"), 0);
        // Each run tells how its song loaded, in the frame it had loaded by (the new
        // run's first frame comes after the frame it goes on from).
        std::vector<std::string> after;
        std::vector<long> loads;
        for (const auto& e : t.events) {
            if (e.second == "load")
                loads.push_back(e.first);
            else if (e.first >= dropped - 1)
                after.push_back(std::to_string(e.first - dropped) + " " + e.second);
        }
        EXPECT_EQ(after, (std::vector<std::string>{"0 drop", "0 end"}));
        ASSERT_EQ(loads.size(), 2u);
        EXPECT_LT(loads[0], dropped);
        EXPECT_GE(loads[1], dropped - 1);
        const std::string restart = "I/tonefall: starting again with " + song + ": --verbose --trace " +
                                    trace + " --audio-out " + wav + " --frames 600 --screenshot 590:" + shot +
                                    " --script " + m_dir + "/script.txt --size 270x480" +
                                    (fullscreen ? " --fullscreen" : "") + " --continue-from " +
                                    std::to_string(dropped - 1) + " --song " + song + "\n";
        EXPECT_NE(r.err.find(restart), std::string::npos) << r.err;
        // The new run draws into a window of the same size and state as the old one.
        Shot picture;
        ASSERT_TRUE(picture.load(shot));
        EXPECT_EQ(picture.image.width, fullscreen ? screenW : 270);
        EXPECT_EQ(picture.image.height, fullscreen ? screenH : 480);
        expectWholePortraitField(picture);
        // The sound file holds both runs, and its header counts them.
        captured = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(captured, nullptr);
        sf_close(captured);
        EXPECT_GT(info.frames, soundBefore + 44100);
        EXPECT_EQ(readFile(wav).size(), 44u + 4u * static_cast<size_t>(info.frames));

        if (!fullscreen) {
            // A fresh run of the same command line holds the same files open.
            const std::vector<std::string> again{"--verbose",
                                                 "--trace",
                                                 trace,
                                                 "--audio-out",
                                                 wav,
                                                 "--frames",
                                                 "600",
                                                 "--screenshot",
                                                 "590:" + shot,
                                                 "--script",
                                                 m_dir + "/script.txt",
                                                 "--size",
                                                 "270x480",
                                                 "--continue-from",
                                                 std::to_string(dropped - 1),
                                                 "--song",
                                                 second};
            const pid_t fresh = start(m_dir, again);
            ASSERT_GT(fresh, 0);
            const long at = framesTraced(trace);
            ASSERT_TRUE(waitFor([&] { return x.windowOf(fresh) != 0 && framesTraced(trace) >= at + 20; }))
                << readFile(m_dir + "/stderr.txt");
            const std::vector<std::string> freshFiles = openFiles(fresh);
            kill(fresh, SIGTERM);
            finish(m_dir, fresh);
            EXPECT_EQ(restartedFiles, freshFiles);
        }
    }
}

// A song dropped after the launcher's file was replaced (a package upgrade, a
// rebuild) or removed while the game ran still starts the game again with it.
TEST_F(TonefallCommand, ASongDroppedAfterTheLauncherWasReplacedStartsTheGameAgain) {
    if (*TONEFALL_TEST_EMULATOR)
        GTEST_SKIP() << "an emulated program cannot start itself again without binfmt_misc";
    XServer server;
    ASSERT_TRUE(server.start());
    droptest::XdndSource x(server.display());
    ASSERT_TRUE(x.isOpen());
    const std::string prefix = m_dir + "/prefix";
    ASSERT_EQ(std::system(("rm -rf '" + prefix + "'").c_str()), 0);
    const std::string install = std::string("'") + TONEFALL_CMAKE_COMMAND +
                                "' --install '" TONEFALL_BINARY_DIR "' --prefix '" + prefix + "' >'" + m_dir +
                                "/install.log' 2>&1";
    ASSERT_EQ(std::system(install.c_str()), 0) << readFile(m_dir + "/install.log");
    const std::string first = m_dir + "/first.wav", second = m_dir + "/second.wav";
    ASSERT_TRUE(support::writeSong(first, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 30 * 44100,
                                   support::sine(0.5f), "First Light"));
    ASSERT_TRUE(support::writeSong(second, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2}, 30 * 44100,
                                   support::sine(0.5f), "Second Wind"));
    const std::string launcher = prefix + "/bin/tonefall";
    struct Case {
        std::string name, change;
    } cases[] = {
        // As dpkg and a linker do: a new file renamed over the old one.
        {"replaced",
         "cp '" + launcher + "' '" + launcher + ".new' && mv -f '" + launcher + ".new' '" + launcher + "'"},
        {"removed", "cp '" + launcher + "' '" + launcher + ".kept' && rm '" + launcher + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string trace = m_dir + "/" + c.name + ".jsonl";
        const pid_t child = startProgram(m_dir, launcher,
                                         {"--size", "270x480", "--song", first, "--frames", "900", "--trace",
                                          trace, "--audio-out", m_dir + "/" + c.name + ".wav"},
                                         server.env());
        ASSERT_GT(child, 0);
        unsigned long window = 0;
        ASSERT_TRUE(waitFor([&] { return (window = x.windowOf(child)) != 0 && framesTraced(trace) >= 20; }))
            << readFile(m_dir + "/stderr.txt");
        ASSERT_EQ(std::system(c.change.c_str()), 0);
        std::string error;
        ASSERT_TRUE(x.drop(window, second, error)) << error;
        EXPECT_TRUE(waitFor([&] {
            const unsigned long again = x.windowOf(child);
            return again != 0 && x.title(again) == "Tonefall" + kDash + "Second Wind";
        })) << readFile(m_dir + "/stderr.txt");
        const Outcome r = finish(m_dir, child);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(readTrace(trace).frames.size(), 900u);
        if (c.name == "removed") {
            ASSERT_EQ(std::system(("mv '" + launcher + ".kept' '" + launcher + "'").c_str()), 0);
        }
    }
}

// Fullscreen, at the start (also with --size, also as a dropped song starts again),
// with F11 or Alt+Enter, and back, shows the whole portrait field on the screen or
// in the window: on a bare X server, where no window manager is asked and the window
// covers the screen itself, and under a window manager.
TEST_F(TonefallCommand, FullscreenShowsTheWholeField) {
    if (!onPath("xdotool"))
        GTEST_SKIP() << "needs xdotool (scripts/install-deps.sh installs it)";
    struct Case {
        bool fullscreenAtStart;
        std::vector<std::string> keys;
        int width, height;
        bool sized = true; // --size 270x480
    } cases[] = {
        {true, {}, 1280, 1024},       {true, {}, 1280, 1024, false},
        {false, {"F11"}, 1280, 1024}, {false, {"alt+Return"}, 1280, 1024},
        {true, {"F11"}, 270, 480},
    };
    // One server: bare first, then with the window manager on it.
    XServer x;
    ASSERT_TRUE(x.start());
    // A connection held for the whole test: a server whose last client leaves starts
    // over, and refuses the next one (the window manager) for a moment.
    droptest::XdndSource holder(x.display());
    ASSERT_TRUE(holder.isOpen());
    pid_t wm = -1;
    for (bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "under a window manager" : "on a bare X server");
        if (manager && !onPath("openbox")) {
            ADD_FAILURE() << "needs openbox (scripts/install-deps.sh installs it)";
            continue;
        }
        if (manager) {
            std::filesystem::create_directories(m_dir + "/wm");
            // Its settings and cache of its own: other runs of it may share the machine.
            std::vector<std::string> env = x.env();
            env.insert(env.end(),
                       {"HOME=" + m_dir + "/wm", "XDG_CONFIG_HOME=" + m_dir + "/wm/config",
                        "XDG_CACHE_HOME=" + m_dir + "/wm/cache", "XDG_DATA_HOME=" + m_dir + "/wm/data"});
            wm = startProgram(m_dir + "/wm", "openbox", {"--sm-disable"}, env);
            ASSERT_GT(wm, 0);
            // A loaded machine may take a while to start it; one that ended says why.
            bool ended = false;
            int status = 0;
            for (int i = 0; i < 6000 && !ended && !droptest::windowManagerRuns(x.display()); ++i) {
                ended = waitpid(wm, &status, WNOHANG) == wm;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(!ended && droptest::windowManagerRuns(x.display()))
                << (ended ? "openbox ended, status " + std::to_string(status) + ": "
                          : "openbox did not start: ")
                << readFile(m_dir + "/wm/stderr.txt") << readFile(m_dir + "/wm/stdout.txt");
            // Announced is not yet started: the game's window would wait unmapped for ever.
            ASSERT_TRUE(droptest::windowManagerMapsWindows(x.display(), 60))
                << "openbox maps no window: " << readFile(m_dir + "/wm/stderr.txt");
        }
        int round = 0;
        for (const Case& c : cases) {
            const std::string n = std::string(manager ? "m" : "b") + std::to_string(round++);
            SCOPED_TRACE(n);
            const std::string trace = m_dir + "/t" + n + ".jsonl", shot = m_dir + "/s" + n + ".png";
            std::vector<std::string> args{"--frames",    "200",   "--trace",      trace,
                                          "--audio-out", "a.wav", "--screenshot", "190:" + shot};
            if (c.sized)
                args.insert(args.end(), {"--size", "270x480"});
            if (c.fullscreenAtStart)
                args.push_back("--fullscreen");
            const pid_t child = start(m_dir, args, x.env());
            ASSERT_GT(child, 0);
            if (!c.keys.empty()) {
                const std::string window = windowOf(m_dir + "/xdo", x, child, trace, 30);
                ASSERT_FALSE(window.empty())
                    << "no window found, at " << framesTraced(trace)
                    << " frames traced; xdotool said: " << readFile(m_dir + "/xdo/stderr.txt");
                xdotool(m_dir + "/xdo", x, {"windowactivate", "--sync", window});
                xdotool(m_dir + "/xdo", x, {"windowfocus", "--sync", window});
                for (const std::string& key : c.keys)
                    xdotool(m_dir + "/xdo", x, {"key", key});
            }
            // 200 frames take seconds; a run still going after two minutes is stuck, and
            // is stopped so that the failure says how far it came.
            std::atomic<bool> stuck{false};
            std::atomic<bool> ended{false};
            std::thread watch([&] {
                for (int i = 0; i < 12000 && !ended; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!ended) {
                    stuck = true;
                    kill(child, SIGKILL);
                }
            });
            const Outcome r = finish(m_dir, child);
            ended = true;
            watch.join();
            // A window manager that is gone or stuck shows no new window: say whether
            // it still runs and what it said.
            ASSERT_FALSE(stuck) << "the run did not end within 120 s, at " << framesTraced(trace)
                                << " frames traced:\n"
                                << r.err
                                << (wm > 0 ? (waitpid(wm, nullptr, WNOHANG) == 0 ? "openbox still runs\n"
                                                                                 : "openbox has ended\n") +
                                                 readFile(m_dir + "/wm/stderr.txt")
                                           : std::string());
            ASSERT_TRUE(r.exited && r.status == 0) << (r.exited ? "status " : "signal ") << r.status << "\n"
                                                   << r.err;
            Shot s;
            ASSERT_TRUE(s.load(shot));
            EXPECT_EQ(s.image.width, c.width);
            EXPECT_EQ(s.image.height, c.height);
            expectWholePortraitField(s);
        }
    }
    if (wm > 0) {
        kill(wm, SIGTERM);
        waitpid(wm, nullptr, 0);
    }
}

// A window destroyed by another client ends the run as a closed window does: 0, not a
// word from Xlib. An X server that goes away is one line of ours and 2; the trace and
// the capture are whole in both.
TEST_F(TonefallCommand, AWindowEndedFromOutsideEndsTheRunCleanly) {
    if (!onPath("xdotool"))
        GTEST_SKIP() << "needs xdotool (scripts/install-deps.sh installs it)";
    for (bool serverGone : {false, true}) {
        SCOPED_TRACE(serverGone ? "the X server goes" : "the window is destroyed");
        XServer x;
        ASSERT_TRUE(x.start());
        const std::string n = serverGone ? "1" : "0";
        const std::string trace = m_dir + "/t" + n + ".jsonl", wav = m_dir + "/a" + n + ".wav";
        const pid_t child =
            start(m_dir, {"--size", "270x480", "--frames", "100000", "--trace", trace, "--audio-out", wav},
                  x.env());
        ASSERT_GT(child, 0);
        const std::string window = windowOf(m_dir + "/xdo", x, child, trace, 30);
        ASSERT_FALSE(window.empty());
        if (serverGone)
            x.stop();
        else
            xdotool(m_dir + "/xdo", x, {"windowclose", window});
        const Outcome r = finish(m_dir, child);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, serverGone ? 2 : 0);
        EXPECT_EQ(r.err, serverGone ? "tonefall: lost the display \"" + x.display() + "\"\n" : "");
        EXPECT_EQ(brokenLines(trace), 0);
        EXPECT_GE(framesTraced(trace), 30);
        // The trace tells how the song loaded, even though a window runs before it has,
        // and ends with the end.
        const Trace t = readTrace(trace);
        EXPECT_GE(t.firstEvent("load"), 0);
        ASSERT_FALSE(t.events.empty());
        EXPECT_EQ(t.events.back().second, "end");
        expectWavMatchesItsFile(wav);
    }
}

} // namespace
} // namespace commandtest
