// The real launcher's cost per frame, as a user runs it: `tonefall --headless` on a loud
// song with Play tapped at the first frame, run for two frame counts; the difference over
// the extra frames is the steady-state frame (start-up, the first notes and the exit cancel).
// The same in a window on an X server of its own, counting the server's CPU too; and the
// time from start to the first presented frame. Each beside the floor: floor_frame, which
// only sets up GL, clears and presents. TONEFALL_BENCH_COMMAND names another tonefall to
// measure (another build's, say), for a before and after in one run.
#include "BenchProcess.h"
#include "BenchSongs.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kDir = TONEFALL_BINARY_DIR "/bench_songs";

std::string tonefallCommand() {
    const char* other = std::getenv("TONEFALL_BENCH_COMMAND");
    return other && *other ? other : TONEFALL_BINARY_DIR "/bin/tonefall";
}

struct Run {
    bool ok = false;
    double wall = 0.0; // seconds
    double cpu = 0.0;  // user and system seconds of the process and its threads
};

Run runTonefall(const std::string& song, const std::string& script, long frames, const std::string& size) {
    std::vector<std::string> all{
        tonefallCommand(), "--headless",          "--size", size, "--song", song, "--script", script,
        "--frames",        std::to_string(frames)};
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

const std::string kFloor = TONEFALL_BINARY_DIR "/bin/floor_frame";

// Milliseconds in a "... presented N ms after start" line of `err`; -1 when there is none.
double presentedAfter(const std::string& err) {
    const size_t at = err.find("presented ");
    return at == std::string::npos ? -1.0 : std::atof(err.c_str() + at + 10);
}

// The verbose log's start-up phases ("name N, name N ms") added into `sums`.
void addPhases(const std::string& err, std::map<std::string, double>& sums) {
    const size_t line = err.find("after start: ");
    if (line == std::string::npos)
        return;
    std::string text = err.substr(line + 13, err.find('\n', line) - line - 13);
    if (text.size() > 3 && text.compare(text.size() - 3, 3, " ms") == 0)
        text.resize(text.size() - 3);
    std::istringstream phases(text);
    for (std::string part; std::getline(phases, part, ',');) {
        const size_t space = part.find_last_of(' ');
        std::string name = part.substr(0, space);
        name.erase(0, name.find_first_not_of(' '));
        std::replace(name.begin(), name.end(), ' ', '_');
        sums["ms_" + name] += std::atof(part.c_str() + space + 1);
    }
}

constexpr int kStartRuns = 7;

// Start to the first presented frame: range(0) 0 headless, 1 in a window; range(1) 0 the
// launcher, 1 the floor. The time is the median of the runs' whole lives (fork to exit);
// the counters add the program's own figure and, for the launcher, its phases (means).
void startToFirstFrame(benchmark::State& state) {
    const bool window = state.range(0) == 1, floor = state.range(1) == 1;
    bench::XServer x;
    if (window && !x.start("1200x2000x24")) {
        state.SkipWithError("no Xvfb");
        return;
    }
    mkdir(kDir.c_str(), 0755);
    std::vector<std::string> argv;
    if (floor)
        argv = {kFloor, window ? "window" : "headless", "1080", "1920", "1"};
    else if (window)
        argv = {tonefallCommand(), "--verbose", "--size",      "1080x1920",
                "--frames",        "1",         "--audio-out", kDir + "/start.wav"};
    else
        argv = {tonefallCommand(), "--verbose", "--headless", "--frames", "1"};
    for (auto _ : state) {
        std::vector<double> walls, own, peaks;
        std::map<std::string, double> phases;
        for (int i = 0; i < kStartRuns; ++i) {
            const bench::ProcessRun r =
                bench::runProcess(argv, window ? x.env() : std::vector<std::string>{});
            if (!r.ok) {
                state.SkipWithError(("the run failed: " + r.err).c_str());
                return;
            }
            walls.push_back(r.wall);
            own.push_back(presentedAfter(r.err));
            peaks.push_back(static_cast<double>(r.peakKb) / 1024.0);
            addPhases(r.err, phases);
        }
        state.SetIterationTime(bench::median(walls));
        state.counters["own_ms"] = bench::median(own);
        state.counters["peak_rss_MB"] = bench::median(peaks);
        for (const auto& p : phases)
            state.counters[p.first] = p.second / kStartRuns;
    }
}
BENCHMARK(startToFirstFrame)
    ->ArgNames({"window", "floor"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A presented frame in a window at 60 frames a second, on an X server of its own:
// range(0) x range(1) pixels; range(2) 1 GLX where it can, 0 EGL; range(3) 1 the floor.
// Two runs of 60 and 300 frames; over the extra frames, the CPU of the program and of
// the X server per frame (start-up and exit cancel).
void windowFrame(benchmark::State& state) {
    const std::string size = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1));
    const bool floor = state.range(3) == 1;
    const std::string song = bench::loudSong("launcher-loud.flac", 120, false);
    const std::string script = kDir + "/tap-play-window.txt";
    {
        std::ofstream out(script);
        out << "1 tap " << state.range(0) / 2 << " " << state.range(1) / 2 << "\n";
    }
    bench::XServer x;
    if (song.empty() || !x.start("1200x2000x24")) {
        state.SkipWithError("no song or no Xvfb");
        return;
    }
    std::vector<std::string> env = x.env();
    env.push_back(state.range(2) == 1 ? "SDL_VIDEO_X11_FORCE_EGL" : "SDL_VIDEO_X11_FORCE_EGL=1");
    auto run = [&](long frames, double& cpu, double& xcpu) {
        std::vector<std::string> argv;
        if (floor)
            argv = {kFloor, "window", std::to_string(state.range(0)), std::to_string(state.range(1)),
                    std::to_string(frames)};
        else
            argv = {tonefallCommand(),
                    "--size",
                    size,
                    "--song",
                    song,
                    "--script",
                    script,
                    "--audio-out",
                    kDir + "/window.wav",
                    "--frames",
                    std::to_string(frames)};
        const double xBefore = bench::processCpuSeconds(x.pid());
        const bench::ProcessRun r = bench::runProcess(argv, env);
        xcpu = bench::processCpuSeconds(x.pid()) - xBefore;
        cpu = r.cpu;
        return r.ok;
    };
    constexpr long kShorter = 60, kLonger = 300;
    double game = 0.0, server = 0.0;
    for (auto _ : state) {
        double cpuA = 0, xA = 0, cpuB = 0, xB = 0;
        if (!run(kShorter, cpuA, xA) || !run(kLonger, cpuB, xB)) {
            state.SkipWithError("the run failed");
            return;
        }
        const double extra = static_cast<double>(kLonger - kShorter);
        const double perFrame = ((cpuB - cpuA) + (xB - xA)) / extra;
        state.SetIterationTime(perFrame);
        game += (cpuB - cpuA) / extra;
        server += (xB - xA) / extra;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["game_cpu_ms"] = game / n * 1e3;
    state.counters["x_cpu_ms"] = server / n * 1e3;
}
BENCHMARK(windowFrame)
    ->ArgNames({"w", "h", "glx", "floor"})
    ->Args({1080, 1920, 1, 0})
    ->Args({1080, 1920, 0, 0})
    ->Args({1080, 1920, 1, 1})
    ->Args({1080, 1920, 0, 1})
    ->Args({540, 960, 1, 0})
    ->Args({540, 960, 0, 0})
    ->Args({540, 960, 1, 1})
    ->Args({540, 960, 0, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
