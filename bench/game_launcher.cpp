// The real launcher's cost per frame, as a user runs it: `tonefall --headless` on a loud
// song with Play tapped at the first frame, run for two frame counts; the difference over
// the extra frames is the steady-state frame (start-up, the first notes and the exit cancel).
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

// Two minutes of a loud tone that changes every second: a note is launched every frame.
std::string loudSong() {
    mkdir(kDir.c_str(), 0755);
    const std::string path = kDir + "/launcher-loud.flac";
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const std::string partial = path + ".part";
    SNDFILE* file = sf_open(partial.c_str(), SFM_WRITE, &info);
    if (!file)
        return "";
    std::vector<float> block(2 * 44100);
    double phase = 0.0;
    bool ok = true;
    for (int second = 0; ok && second < 120; ++second) {
        const double frequency = 220.0 * std::pow(2.0, (second * 7 % 24) / 12.0);
        for (int i = 0; i < 44100; ++i) {
            phase += 2.0 * M_PI * frequency / 44100.0;
            block[2 * i] = block[2 * i + 1] = 0.4f * static_cast<float>(std::sin(phase));
        }
        ok = sf_writef_float(file, block.data(), 44100) == 44100;
    }
    ok = sf_close(file) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0)
        return "";
    return path;
}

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
    const std::string song = loudSong();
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
