// The real launcher's cost per frame, as a user runs it: `tonefall --headless` on a loud
// song with Play tapped at the first frame, run for two frame counts; the difference over
// the extra frames is the steady-state frame (start-up, the first notes and the exit cancel).
#include "BenchSongs.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kDir = TONEFALL_BINARY_DIR "/bench_songs";

struct Run {
    bool ok = false;
    double wall = 0.0; // seconds
    double cpu = 0.0;  // user and system seconds of the process and its threads
};

Run runTonefall(const std::string& song, const std::string& script, long frames, const std::string& size) {
    std::vector<std::string> all{TONEFALL_BINARY_DIR "/bin/tonefall",
                                 "--headless",
                                 "--size",
                                 size,
                                 "--song",
                                 song,
                                 "--script",
                                 script,
                                 "--frames",
                                 std::to_string(frames)};
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    Run r;
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return r;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.ok = true;
    return r;
}

// range(0), range(1): the two frame counts; the size is the game's full 1080 × 1920.
void launcherFrame(benchmark::State& state) {
    // Two minutes of a loud tone that changes every second: a note is launched every frame.
    const std::string song = bench::loudSong("launcher-loud.flac", 120, false);
    const std::string script = kDir + "/tap-play.txt";
    {
        std::ofstream out(script);
        out << "1 tap 540 960\n"; // the Play button at the centre
    }
    if (song.empty()) {
        state.SkipWithError("cannot write the song");
        return;
    }
    const long shorter = state.range(0), longer = state.range(1);
    double cpu = 0.0;
    for (auto _ : state) {
        const Run a = runTonefall(song, script, shorter, "1080x1920");
        const Run b = runTonefall(song, script, longer, "1080x1920");
        if (!a.ok || !b.ok) {
            state.SkipWithError("the run failed");
            return;
        }
        const double extra = static_cast<double>(longer - shorter);
        state.SetIterationTime((b.wall - a.wall) / extra);
        cpu += (b.cpu - a.cpu) / extra;
    }
    state.counters["cpu_ms_per_frame"] = cpu / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(launcherFrame)->Args({300, 900})->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
