// Peak memory of the tonefall command over a whole headless lockstep run, autoplayed
// to the end of a loud song of one minute and of one hour; and over 600 frames of the
// full 1080 x 1920 field with a note launched every frame, beside the floor (floor_frame:
// GL set up with the game's surface attributes, cleared and presented as often).
// TONEFALL_BENCH_COMMAND names another tonefall to measure.
#include "BenchProcess.h"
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kDir = TONEFALL_BINARY_DIR "/bench_songs";

struct Outcome {
    bool ok = false;
    long peakKb = 0;
    long score = -1;
    double seconds = 0.0;
};

// Runs `tonefall args...` and reads its own peak resident size from wait4.
Outcome runTonefall(const std::vector<std::string>& args) {
    const char* other = std::getenv("TONEFALL_BENCH_COMMAND");
    std::vector<std::string> all{other && *other ? other : TONEFALL_BINARY_DIR "/bin/tonefall"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = kDir + "/stdout.txt";
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(null, 2);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    Outcome o;
    int status = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        return o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.peakKb = usage.ru_maxrss;
    std::ifstream in(outPath);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("final score: ", 0) == 0)
            o.score = std::stol(line.substr(13));
    o.ok = o.score >= 0;
    return o;
}

void peakMemory(benchmark::State& state) {
    const int minutes = static_cast<int>(state.range(0));
    const std::string path =
        bench::loudSong("game-" + std::to_string(minutes) + "min.flac", minutes * 60, true);
    if (path.empty()) {
        state.SkipWithError("cannot write the song");
        return;
    }
    for (auto _ : state) {
        const Outcome o = runTonefall({"--headless", "--size", "270x480", "--song", path, "--autoplay"});
        if (!o.ok) {
            state.SkipWithError("the run failed");
            return;
        }
        state.SetIterationTime(o.seconds);
        state.counters["peak_rss_MB"] = static_cast<double>(o.peakKb) / 1024.0;
        state.counters["frames"] = minutes * 3600.0;
        state.counters["final_score"] = static_cast<double>(o.score);
    }
}
BENCHMARK(peakMemory)->Arg(1)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// range(0) 0: the launcher, Play tapped at the first frame of a loud song; 1: the floor.
void peakMemory600Frames(benchmark::State& state) {
    const bool floor = state.range(0) == 1;
    const std::string song = bench::loudSong("launcher-loud.flac", 120, false);
    const std::string script = kDir + "/tap-play-600.txt";
    std::ofstream(script) << "1 tap 540 960\n";
    const char* other = std::getenv("TONEFALL_BENCH_COMMAND");
    const std::string tonefall = other && *other ? other : TONEFALL_BINARY_DIR "/bin/tonefall";
    std::vector<std::string> argv;
    if (floor)
        argv = {TONEFALL_BINARY_DIR "/bin/floor_frame", "headless", "1080", "1920", "600"};
    else
        argv = {tonefall, "--headless", "--size", "1080x1920", "--song",
                song,     "--script",   script,   "--frames",  "600"};
    for (auto _ : state) {
        std::vector<double> peaks, walls;
        for (int i = 0; i < 5; ++i) {
            const bench::ProcessRun r = bench::runProcess(argv);
            if (!r.ok) {
                state.SkipWithError(("the run failed: " + r.err).c_str());
                return;
            }
            peaks.push_back(static_cast<double>(r.peakKb) / 1024.0);
            walls.push_back(r.wall);
        }
        state.SetIterationTime(bench::median(walls));
        state.counters["peak_rss_MB"] = bench::median(peaks);
    }
}
BENCHMARK(peakMemory600Frames)
    ->ArgName("floor")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
