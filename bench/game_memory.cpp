// Peak memory of the tonefall command over a whole headless lockstep run, autoplayed
// to the end of a loud song of one minute and of one hour.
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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string kDir = TONEFALL_BINARY_DIR "/bench_songs";

// A loud FLAC song of changing tones and short rests, made once and kept.
std::string song(int minutes) {
    mkdir(kDir.c_str(), 0755);
    const std::string path = kDir + "/game-" + std::to_string(minutes) + "min.flac";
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
    for (int second = 0; ok && second < minutes * 60; ++second) {
        const double frequency = 220.0 * std::pow(2.0, (second * 7 % 24) / 12.0);
        for (int i = 0; i < 44100; ++i) {
            // A rest in the last tenth of every fourth second.
            const float level = (second % 4 == 3 && i > 39690) ? 0.0f : 0.4f;
            phase += 2.0 * M_PI * frequency / 44100.0;
            block[2 * i] = block[2 * i + 1] = level * static_cast<float>(std::sin(phase));
        }
        ok = sf_writef_float(file, block.data(), 44100) == 44100;
    }
    ok = sf_close(file) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), path.c_str()) != 0)
        return "";
    return path;
}

struct Outcome {
    bool ok = false;
    long peakKb = 0;
    long score = -1;
    double seconds = 0.0;
};

// Runs `tonefall args...` and reads its own peak resident size from wait4.
Outcome runTonefall(const std::vector<std::string>& args) {
    std::vector<std::string> all{TONEFALL_BINARY_DIR "/bin/tonefall"};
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
    const std::string path = song(minutes);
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

} // namespace

BENCHMARK_MAIN();
