// The sound through a real sound server.
#include "Sanitizers.h"
#include "command_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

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
#include <sched.h>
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

// What the server's log (at debug level) says of the streams. A stream that ran dry
// and then got sound again is the game's feed falling behind the server's requests:
// the server plays silence for the missing frames and drops as many of the late ones.
// The dry spell when the game stops feeding at its exit has no end, and no rewind.
struct ServerReports {
    int dryPlayback = 0;    // "Implicit underrun" (or "Underrun on") followed by the end of it
    int recordOverruns = 0; // sound for the recorder that did not fit its queue
    bool realTimeSink = false;
};

ServerReports readServerLog(const std::string& text) {
    ServerReports r;
    bool dry = false;
    for (const std::string& line : linesOf(text)) {
        if (line.find("[null-sink]") != std::string::npos &&
            line.find("Successfully enabled SCHED_RR") != std::string::npos)
            r.realTimeSink = true;
        if (line.find("Implicit underrun of") != std::string::npos ||
            line.find("Underrun on") != std::string::npos)
            dry = true;
        if (dry && line.find("Requesting rewind due to end of underrun") != std::string::npos) {
            ++r.dryPlayback;
            dry = false;
        }
        if (line.find("Failed to push data into") != std::string::npos &&
            line.find("source-output") != std::string::npos)
            ++r.recordOverruns;
    }
    return r;
}

// A minute of a known song played in a window through a real PulseAudio server (a
// null sink, recorded from its monitor) while every core is kept busy: the recording
// holds every frame of the song once, in order, with no silence inside it. Each
// frame of the song carries its own number: the left channel counts frames within
// a block of 7000, the right one counts the blocks, both in steps of 4 and never 0.
// A fault in the recording is the game's when the server says the game's stream ran
// dry, or when neither the server nor the recorder tells of a loss of their own;
// a recorder that could not keep up, or a server without real-time scheduling for
// its sink (its own lateness starves the stream too), leave the run unable to judge.
TEST_F(TonefallCommand, SoundThroughASoundServerHasNoGapsOnABusyMachine) {
    if (!onPath("pulseaudio") || !onPath("parec"))
        GTEST_SKIP() << "needs pulseaudio and parec (scripts/install-deps.sh installs them)";
#if TONEFALL_TEST_SANITIZED
    GTEST_SKIP() << "a test of real-time sound: the normal build runs it";
#endif
    constexpr int kBlock = 7000;
    constexpr int kFrames = 60 * 44100;
    const auto numbered = [](const support::SongFormat&, int64_t i, float* out) {
        out[0] = static_cast<float>(1000 + 4 * (i % kBlock));
        out[1] = static_cast<float>(1000 + 4 * (i / kBlock));
    };
    const std::string songPath = m_dir + "/numbered.wav";
    ASSERT_TRUE(
        support::writeSong(songPath, {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, false}, kFrames, numbered));

    // The server keeps its files in a folder of the test's own, under /tmp: the path
    // of a socket holds at most 107 bytes, less than a build folder may take.
    char pulseDir[] = "/tmp/tonefall-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(pulseDir), nullptr);
    const std::string pulse = pulseDir, rec = m_dir + "/rec";
    struct RemoveDir {
        std::string dir;
        ~RemoveDir() { std::filesystem::remove_all(dir); }
    } removePulse{pulse};
    ASSERT_EQ(std::system(("rm -rf '" + rec + "' && mkdir -p '" + rec + "'").c_str()), 0);
    // No session bus: the server would try to start one.
    const std::vector<std::string> serverEnv{"HOME=" + pulse,
                                             "XDG_RUNTIME_DIR=" + pulse,
                                             "XDG_CONFIG_HOME=" + pulse,
                                             "PULSE_RUNTIME_PATH=" + pulse,
                                             "PULSE_STATE_PATH=" + pulse,
                                             "PULSE_COOKIE=" + pulse + "/cookie",
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + pulse + "/no-bus",
                                             "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + pulse + "/no-bus"};
    const pid_t server =
        startProgram(pulse, "pulseaudio",
                     {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-vvvv",
                      "--log-time=1", "--log-target=file:" + m_dir + "/server.log", "-L",
                      "module-null-sink sink_name=recorded rate=44100 format=s16le channels=2", "-L",
                      "module-native-protocol-unix socket=" + pulse + "/native auth-anonymous=1"},
                     serverEnv);
    ASSERT_GT(server, 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    } stopServer{server};
    ASSERT_TRUE(waitForFile(pulse + "/native", 100)) << readFile(pulse + "/stderr.txt");
    std::vector<std::string> clientEnv = serverEnv;
    clientEnv.push_back("PULSE_SERVER=unix:" + pulse + "/native");
    // Verbose: it tells of each overrun of its own.
    const pid_t recorder = startProgram(rec, "parec",
                                        {"-v", "-d", "recorded.monitor", "--format=s16le", "--rate=44100",
                                         "--channels=2", "--raw", rec + "/sound.raw"},
                                        clientEnv);
    ASSERT_GT(recorder, 0);
    Stop stopRecorder{recorder};

    XServer x;
    ASSERT_TRUE(x.start());
    std::vector<std::string> gameEnv = x.env();
    gameEnv.insert(gameEnv.end(), clientEnv.begin(), clientEnv.end());
    gameEnv.push_back("PULSE_LATENCY_MSEC"); // the game's own choice, not the caller's
    gameEnv.push_back("SDL_AUDIODRIVER=pulseaudio");

    std::atomic<bool> busy{true};
    std::vector<std::thread> spinners;
    // One spinner for each core this test may run on: pinned to two cores, two keep
    // them busy, where the machine's count would pile fifteen onto them.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const unsigned spinnerCount =
        std::max(2u, cores > 0 ? static_cast<unsigned>(cores) : std::thread::hardware_concurrency());
    for (unsigned i = 0; i < spinnerCount; ++i)
        spinners.emplace_back([&busy] {
            // Below the other tests that run beside this one, whose timing this load would upset.
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
            volatile unsigned long n = 0;
            while (busy.load(std::memory_order_relaxed))
                n = n + 1;
        });
    // Play at frame 2; two seconds more than the song.
    const Outcome r = run(m_dir,
                          {"--size", "270x480", "--song", songPath, "--script", script("2 tap 135 240\n"),
                           "--frames", std::to_string(62 * 60)},
                          gameEnv);
    busy = false;
    for (std::thread& t : spinners)
        t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(recorder, SIGINT);
    waitpid(recorder, nullptr, 0);
    stopRecorder.pid = -1;
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.err.find("no sound device"), std::string::npos) << r.err;

    const std::string raw = readFile(rec + "/sound.raw");
    const size_t recorded = raw.size() / 4;
    std::vector<short> sound(2 * recorded);
    std::memcpy(sound.data(), raw.data(), recorded * 4);
    // The number each recorded frame carries; -1 for silence. The path from the file
    // to the sink may change a sample by one (16 bits to float and back).
    auto number = [&](size_t i) -> long {
        const short l = sound[2 * i], rr = sound[2 * i + 1];
        if (l == 0 && rr == 0)
            return -1;
        return std::lround((rr - 1000) / 4.0) * kBlock + std::lround((l - 1000) / 4.0);
    };
    size_t first = 0;
    while (first < recorded && number(first) < 0)
        ++first;
    ASSERT_LT(first, recorded) << "nothing was recorded: " << readFile(rec + "/stderr.txt");
    size_t last = recorded - 1;
    while (number(last) < 0)
        --last;
    EXPECT_EQ(number(first), 0);
    EXPECT_EQ(number(last), kFrames - 1);
    std::vector<std::string> faults;
    for (size_t i = first + 1; i <= last && faults.size() < 10; ++i) {
        const long n = number(i), before = number(i - 1);
        if (n == before + 1)
            continue;
        if (n < 0) {
            size_t end = i;
            while (number(end) < 0)
                ++end;
            faults.push_back(std::to_string(end - i) + " frames of silence after frame " +
                             std::to_string(before));
            i = end;
            if (number(end) != before + 1)
                faults.push_back("then frame " + std::to_string(number(end)));
        } else {
            faults.push_back("frame " + std::to_string(n) + " after frame " + std::to_string(before));
        }
    }
    if (faults.empty())
        return;
    std::string all;
    for (const std::string& f : faults)
        all += f + "\n";
    const ServerReports reports = readServerLog(readFile(m_dir + "/server.log"));
    const std::string recorderLog = readFile(rec + "/stderr.txt");
    const bool recorderOverran =
        reports.recordOverruns > 0 || recorderLog.find("Stream overrun") != std::string::npos;
    if (reports.dryPlayback > 0 && reports.realTimeSink)
        ADD_FAILURE() << "the server says the game's stream ran dry " << reports.dryPlayback
                      << " times: the game fell behind its requests\n"
                      << all;
    else if (reports.dryPlayback > 0)
        GTEST_SKIP() << "the game's stream ran dry " << reports.dryPlayback
                     << " times, but the server's sink ran without real-time scheduling, so its own lateness "
                        "may have starved it; nothing to judge by:\n"
                     << all;
    else if (recorderOverran)
        GTEST_SKIP() << "the recorder could not keep up (its or the server's overrun reports); nothing to "
                        "judge by:\n"
                     << all;
    else
        ADD_FAILURE() << "the game's sound has faults that neither the server nor the recorder tells of:\n"
                      << all;
}

} // namespace
} // namespace commandtest
