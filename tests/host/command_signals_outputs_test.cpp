// How a run ends and what it leaves: stop signals at any moment, the back key, and
// outputs that cannot be written.
#include "command_fixture.h"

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

// SIGINT, SIGTERM and SIGHUP, in the middle of a song, end the run as the back key
// does: the last frame is traced, then the signal and the end; the capture and the
// screenshots already due are whole files; the status is 128 + the signal.
TEST_F(TonefallCommand, StopSignalsEndTheRunCleanly) {
    const std::string loud = song("long.wav", 30.0, 0.5f);
    const std::string play = script("2 tap 135 240\n");
    XServer x;
    ASSERT_TRUE(x.start());
    struct Kind {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
    } kinds[] = {
        {"headless", {"--headless", "--frames", "100000"}, {"DISPLAY", "WAYLAND_DISPLAY"}},
        {"window", {}, x.env()},
    };
    int round = 0;
    for (const Kind& kind : kinds) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            for (int repeat = 0; repeat < 3; ++repeat, ++round) {
                SCOPED_TRACE(std::string(kind.name) + " signal " + std::to_string(sig) + " run " +
                             std::to_string(repeat));
                const std::string n = std::to_string(round);
                std::vector<std::string> args = kind.args;
                for (const std::string& a :
                     {std::string("--size"), std::string("270x480"), std::string("--song"), loud,
                      std::string("--script"), play, std::string("--trace"), "t" + n + ".jsonl",
                      std::string("--audio-out"), "a" + n + ".wav", std::string("--screenshot"),
                      "10:s" + n + ".png"})
                    args.push_back(a);
                const pid_t child = start(m_dir, args, kind.env);
                ASSERT_GT(child, 0);
                // Stop it at a different point of the run each time, once frames flow.
                const int after = 20 + 7 * repeat;
                for (int i = 0; i < 3000 && framesTraced(m_dir + "/t" + n + ".jsonl") < after; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                kill(child, sig);
                const Outcome r = finish(m_dir, child);
                ASSERT_TRUE(r.exited) << "killed by signal " << r.status << "\n" << r.err;
                EXPECT_EQ(r.status, 128 + sig) << r.err;
                EXPECT_EQ(r.out.find("fatal error"), std::string::npos) << r.out;
                EXPECT_EQ(r.err.find("fatal error"), std::string::npos) << r.err;
                EXPECT_FALSE(hasCrashReport(m_dir));

                // Every line of the trace is whole; it ends with the signal and the end.
                const Trace t = readTrace(m_dir + "/t" + n + ".jsonl");
                ASSERT_GE(t.frames.size(), static_cast<size_t>(after));
                ASSERT_GE(t.events.size(), 2u);
                EXPECT_EQ(t.events[t.events.size() - 2].second, "signal");
                EXPECT_EQ(t.events.back().second, "end");
                EXPECT_EQ(t.events.back().first, static_cast<long>(t.frames.size()) + 1);
                for (const Record& f : t.frames)
                    ASSERT_EQ(f.size(), 13u);

                // The capture's header counts exactly the sound that is in the file.
                SF_INFO info{};
                SNDFILE* wav = sf_open((m_dir + "/a" + n + ".wav").c_str(), SFM_READ, &info);
                ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
                sf_close(wav);
                EXPECT_GT(info.frames, 0);
                EXPECT_EQ(readFile(m_dir + "/a" + n + ".wav").size(), 44u + 4u * info.frames);

                Shot shot;
                EXPECT_TRUE(shot.load(m_dir + "/s" + n + ".png"));
                EXPECT_EQ(shot.image.width, 270);
            }
        }
    }
}

// A stop signal at any moment of the start-up, before the song has loaded, ends the
// run with 128 + the signal and finished files; the trace says so. Only a signal
// that comes before the program itself runs (while its libraries load) ends it the
// signal's own way, and then it has written nothing.
TEST_F(TonefallCommand, StopSignalsDuringStartUpEndCleanly) {
    int round = 0;
    for (int delayMs : {1, 5, 10, 20, 40, 60, 80, 120, 200}) {
        SCOPED_TRACE(std::to_string(delayMs) + " ms");
        const std::string n = std::to_string(round++);
        const std::string trace = m_dir + "/t" + n + ".jsonl", wav = m_dir + "/a" + n + ".wav";
        const pid_t child = start(m_dir, {"--headless", "--size", "90x160", "--frames", "100000", "--trace",
                                          trace, "--audio-out", wav});
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child, SIGTERM);
        const Outcome r = finish(m_dir, child);
        EXPECT_EQ(r.err, "");
        if (!r.exited) {
            EXPECT_EQ(r.status, SIGTERM);
            EXPECT_FALSE(isFile(trace));
            EXPECT_FALSE(isFile(wav));
            continue;
        }
        EXPECT_EQ(r.status, 128 + SIGTERM);
        const Trace t = readTrace(trace);
        EXPECT_EQ(brokenLines(trace), 0);
        ASSERT_GE(t.events.size(), 2u);
        EXPECT_EQ(t.events[t.events.size() - 2].second, "signal");
        EXPECT_EQ(t.events.back().second, "end");
        expectWavMatchesItsFile(wav);
    }
}

// How a headless run ends, with --frames and without: at the end of the song, by
// the back key, at the frame limit, or by a stop signal. Without --frames the run
// prints the score of its last frame however it ends: it ends with the song (0), the
// back key (0), a signal (128 + the signal) or, when the song never ends (nothing
// presses Play), after its length and a minute with one line and 1. With --frames it
// prints no score: it ends there (0) or at a signal.
TEST_F(TonefallCommand, HowARunEndsGivesItsStatusAndScoreLine) {
    const std::string shortSong = song("short.wav", 0.5, 0.5f);
    const std::string loud = song("loud.wav", 20.0, 0.5f);
    enum class End { Song, BackKey, Limit, Signal };
    struct Case {
        bool frames;
        End end;
        int status;
        const char* err;
    } cases[] = {
        {false, End::Song, 0, ""},
        {false, End::BackKey, 0, ""},
        {false, End::Limit, 1, "tonefall: the song did not end within its length and a minute\n"},
        {false, End::Signal, 128 + SIGTERM, ""},
        {true, End::Song, 0, ""},
        {true, End::BackKey, 0, ""},
        {true, End::Limit, 0, ""},
        {true, End::Signal, 128 + SIGTERM, ""},
    };
    int round = 0;
    for (const Case& c : cases) {
        const std::string n = std::to_string(round++);
        SCOPED_TRACE(n + (c.frames ? " with --frames" : " without --frames"));
        const std::string trace = m_dir + "/t" + n + ".jsonl";
        std::vector<std::string> args{"--headless", "--size", "270x480", "--trace", trace};
        switch (c.end) {
        case End::Song:
            // With --frames the autoplayer plays the short song on, again and again.
            args.insert(args.end(), {"--song", shortSong, "--autoplay"});
            break;
        case End::BackKey:
            args.insert(args.end(), {"--song", loud, "--autoplay", "--script", script("300 back\n")});
            break;
        case End::Limit:
            // Without --frames: nothing presses Play, so the song never ends.
            args.insert(args.end(), {"--song", shortSong});
            if (c.frames)
                args.push_back("--autoplay");
            else
                args.insert(args.end(), {"--script", script("1 tap 5 5\n")});
            break;
        case End::Signal:
            args.insert(args.end(), {"--song", loud, "--autoplay"});
            break;
        }
        if (c.frames)
            args.insert(args.end(), {"--frames", c.end == End::Signal ? "100000" : "400"});
        const pid_t child = start(m_dir, args);
        ASSERT_GT(child, 0);
        if (c.end == End::Signal) {
            for (int i = 0; i < 3000 && framesTraced(trace) < 300; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(child, SIGTERM);
        }
        const Outcome r = finish(m_dir, child);
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const Trace t = readTrace(trace);
        ASSERT_FALSE(t.frames.empty());
        const long last = static_cast<long>(t.frames.size());
        if (c.end == End::BackKey) {
            EXPECT_EQ(last, 299); // the frame of the back key is not traced
            EXPECT_GT(t.number(last, "score"), 0);
        }
        if (c.end == End::Song) {
            EXPECT_GT(t.firstEvent("eof"), 0);
        }
        if (c.end == End::Limit) {
            EXPECT_EQ(last, c.frames ? 400 : (30 + 3600 + 600));
        }
        EXPECT_EQ(r.out, c.frames ? "" : "final score: " + t.frames.back().at("score") + "\n");
    }
}

// Every output write is checked: the first that fails is one line naming the file
// and why, the run ends with 2, and what is on disk is whole: a trace of whole lines,
// a capture whose header counts the frames in it. Files that a limit on file size
// stops stand for a full disk; /dev/full is one.
TEST_F(TonefallCommand, AnOutputThatCannotBeWrittenEndsTheRun) {
    const std::string loud = song("loud.wav", 10.0, 0.5f);
    ASSERT_EQ(symlink("/dev/full", (m_dir + "/full.wav").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", (m_dir + "/full.png").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        rlim_t limit;
        std::string err;
    } cases[] = {
        {{"--trace", "/dev/full"}, 0, "cannot write /dev/full: No space left on device"},
        {{"--audio-out", "full.wav", "--trace", "t1.jsonl"},
         0,
         "cannot write full.wav: No space left on device"},
        {{"--screenshot", "20:full.png", "--trace", "t2.jsonl"},
         0,
         "cannot write full.png: No space left on device"},
        {{"--audio-out", "cut.wav", "--trace", "t3.jsonl"}, 65536, "cannot write cut.wav: File too large"},
        {{"--trace", "cut.jsonl"}, 65536, "cannot write cut.jsonl: File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args{
            "--headless", "--size", "270x480", "--song", loud, "--script", script("2 tap 135 240\n"),
            "--frames",   "600"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        g_limits.fileSize = c.limit;
        const Outcome r = run(m_dir, args);
        g_limits.fileSize = 0;
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tonefall: " + c.err + "\n");
        for (size_t i = 0; i + 1 < c.args.size(); i += 2) {
            const std::string path = m_dir + "/" + c.args[i + 1];
            if (c.args[i + 1][0] == '/' || !isFile(path))
                continue;
            const size_t size = readFile(path).size();
            EXPECT_GT(size, 0u) << path;
            if (c.limit > 0) {
                EXPECT_LE(size, c.limit) << path;
            }
            if (c.args[i] == "--audio-out")
                expectWavMatchesItsFile(path);
            if (c.args[i] == "--trace") {
                EXPECT_EQ(brokenLines(path), 0) << path;
                // Short of the 600 frames: the run ended at the failure.
                EXPECT_LT(framesTraced(path), 600) << path;
            }
        }
    }
    // The standard output too: the help, the version, the final score.
    const std::string tiny = song("tiny.wav", 0.5, 0.5f);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"--version"},
                                                 {"--headless", "--autoplay", "--size", "90x160", tiny}}) {
        SCOPED_TRACE(args.front());
        g_limits.stdoutPath = "/dev/full";
        const Outcome r = run(m_dir, args);
        g_limits.stdoutPath.clear();
        ASSERT_TRUE(r.exited) << "signal " << r.status << "\n" << r.err;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "tonefall: cannot write the standard output: No space left on device\n");
    }
}

// An output that is a named pipe waits for its reader, and a stop signal ends that
// wait as it ends any other moment; with a reader, the run writes through the pipe.
TEST_F(TonefallCommand, AnOutputOnAPipeWaitsForItsReaderAndHearsTheStopSignals) {
    const std::vector<std::vector<std::string>> outputs{
        {"--trace", "pipe"}, {"--audio-out", "pipe.wav"}, {"--screenshot", "5:pipe.png"}};
    for (const std::vector<std::string>& output : outputs) {
        SCOPED_TRACE(output[0]);
        const std::string pipe = m_dir + "/" + output[1].substr(output[1].find(':') + 1);
        unlink(pipe.c_str());
        ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
        std::vector<std::string> args{"--headless", "--size", "90x160", "--frames", "100000"};
        args.insert(args.end(), output.begin(), output.end());
        const pid_t child = start(m_dir, args);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(child, SIGTERM);
        int status = 0;
        const bool ended = waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60);
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "the run went on after SIGTERM";
        // Before its handlers are in place the signal ends the program its own way.
        if (WIFEXITED(status))
            EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << readFile(m_dir + "/stderr.txt");
        else
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        EXPECT_EQ(readFile(m_dir + "/stderr.txt"), "");
    }
    // The reader comes after the run has started, in a folder of its own.
    const std::string readerDir = m_dir + "/reader";
    mkdir(readerDir.c_str(), 0755);
    const pid_t reader = startProgram(readerDir, "sh", {"-c", "sleep 0.5; exec cat ../pipe > ../got.jsonl"});
    const Outcome r = run(m_dir, {"--headless", "--size", "90x160", "--frames", "30", "--trace", "pipe"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    finish(readerDir, reader);
    EXPECT_EQ(readTrace(m_dir + "/got.jsonl").frames.size(), 30u);
    EXPECT_EQ(brokenLines(m_dir + "/got.jsonl"), 0);
}

} // namespace
} // namespace commandtest
