// The audio kit's costs: one render call, decoding and resampling against real
// time, and the memory a player needs however long its song.
#include "audiokit/AudioFilePlayer.h"
#include "audiokit/SongDecoder.h"

#include "Songs.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sndfile.h>
#include <soxr.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using audiokit::AudioFilePlayer;

namespace {

// Output rate in frames per second; the counters also divide by it to turn rendered or decoded
// frames into seconds of song.
constexpr unsigned int kOut = 44100;

std::string benchDir() {
    const std::filesystem::path dir = std::filesystem::path(TONEFALL_BINARY_DIR) / "bench-data" / "audiokit";
    std::filesystem::create_directories(dir);
    return dir.string();
}

// Music-like enough for the coders: two sweeping tones and a little noise.
bool writeSong(const std::string& path, int format, int rate, double seconds) {
    // The fixed seed makes the noise the same whenever a song is written anew.
    uint32_t noise = 1;
    auto music = [&noise](const support::SongFormat& f, int64_t frame, float* out) {
        const double t = static_cast<double>(frame) / f.rate;
        // Restarts every 7 seconds. The left tone climbs from 300 to 580 Hz and the right from 450
        // to 660 Hz; at the restart the squared terms have added 20 * 49 = 980 and 15 * 49 = 735
        // whole cycles, so neither wave jumps.
        const double wobble = std::fmod(t, 7.0);
        noise = noise * 1664525u + 1013904223u;
        // The top 24 bits of the noise scale to [0, 1), then to within 0.01 of zero, so the left
        // channel peaks near 0.41 and cannot clip.
        const float hiss = (static_cast<float>(noise >> 8) / 16777216.0f - 0.5f) * 0.02f;
        out[0] = static_cast<float>(0.4 * std::sin(2 * M_PI * (300 * t + 20 * wobble * wobble))) + hiss;
        out[1] = static_cast<float>(0.3 * std::sin(2 * M_PI * (450 * t + 15 * wobble * wobble))) - hiss;
    };
    return support::writeSong(path, {format, rate, 2}, static_cast<int64_t>(seconds * rate), music);
}

// Made once in a child process, so that encoding never shows in this process's memory.
std::string song(const char* name, int format, int rate, double seconds) {
    // Only the name identifies a song already made: a changed format, rate or length needs a new
    // name, or the old file is used again.
    const std::string path = benchDir() + "/" + name;
    if (std::filesystem::exists(path)) {
        return path;
    }
    const std::string partial = path + ".partial";
    const pid_t child = fork();
    if (child == 0) {
        // _exit leaves the child without running the exit handlers or flushing the stdio buffers
        // it copied from the parent.
        _exit(writeSong(partial, format, rate, seconds) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A failed fork leaves status at 0, which would read as success, hence the test of child. The
    // rename comes only after a clean exit, so the final name never holds a half-written song.
    if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::filesystem::rename(partial, path);
        return path;
    }
    return std::string();
}

int64_t size(const std::string& path) {
    return static_cast<int64_t>(std::filesystem::file_size(path));
}

// Passes the load result from the player's callback to a thread that polls for it. -1 means no
// event yet, which relies on the event codes not being negative.
struct LoadWaiter {
    std::atomic<int> event{-1};
    static void handler(void* user, int event, void*) {
        // The end of the song is left out so that it cannot overwrite the load result.
        if (event != AudioFilePlayer::EVENT_END_OF_SONG) {
            static_cast<LoadWaiter*>(user)->event = event;
        }
    }
    // Blocks until an event arrives; one other than EVENT_LOADED counts as a failed load.
    bool wait() const {
        while (event.load() < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return event.load() == AudioFilePlayer::EVENT_LOADED;
    }
};

// Polls until the player holds enough frames for the next render call, so that the benchmarks
// don't outrun the loader.
void waitBuffered(const AudioFilePlayer& player, uint64_t frames) {
    while (player.bufferedFrames() < frames) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// One render call of 512 frames while the loader decodes and resamples beside
// it. Every call is timed on its own for the median and the 99.9th percentile.
void renderBuffer(benchmark::State& state) {
    // A 48000 Hz source against the 44100 Hz output gives the loader resampling work during the
    // timed calls.
    const std::string path = song("render-48k.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 60);
    // Declared before the player, so it is destroyed after it and the pointer the player was given
    // stays valid.
    LoadWaiter waiter;
    AudioFilePlayer player(&waiter, LoadWaiter::handler, kOut, 0);
    player.syncMode = 2;
    player.open(path.c_str(), 0, size(path));
    if (!waiter.wait()) {
        state.SkipWithError("song did not load");
        return;
    }
    player.play(true);
    std::vector<float> buffer(2 * 512);
    std::vector<double> times;
    // Room for far more than the 20000 samples, so that no reallocation disturbs the loop.
    times.reserve(1 << 20);
    for (auto _ : state) {
        // Waiting stays outside the timed span; only the render call counts.
        waitBuffered(player, 512);
        const auto start = std::chrono::steady_clock::now();
        const bool wrote = player.render(buffer.data(), false, 512, 1.0f);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(wrote);
        benchmark::ClobberMemory();
        const double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    auto quantile = [&](double q) {
        // With 20000 sorted times, 0.5 picks index 10000 and 0.999 index 19980; the clamp keeps a
        // q of 1 inside the vector.
        return times[std::min(times.size() - 1, static_cast<size_t>(q * static_cast<double>(times.size())))];
    };
    state.counters["median_us"] = quantile(0.5) * 1e6;
    state.counters["p99.9_us"] = quantile(0.999) * 1e6;
    state.counters["max_us"] = times.back() * 1e6;
    // How long 512 frames last at the output rate, about 11610 microseconds: a render call has to
    // stay below this.
    state.counters["budget_us"] = 512.0 / kOut * 1e6;
    state.counters["underrun_frames"] = static_cast<double>(player.underrunFrames());
}
// 20000 calls of 512 frames take about 232 seconds of sound from a 60-second song. Manual time
// makes the library report the spans set in the loop, without the waits.
BENCHMARK(renderBuffer)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Decoding and resampling one whole pass of a one-minute song, as fast as it goes.
void decode(benchmark::State& state, const char* name, int format, int rate) {
    const double seconds = 60.0;
    const std::string path = song(name, format, rate, seconds);
    std::vector<float> chunk(2 * 4096);
    uint64_t frames = 0;
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        audiokit::SongDecoder decoder;
        std::string error;
        if (!decoder.open(path.c_str(), 0, size(path), kOut, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        // Holds the count of a single pass; the rate below multiplies it by the iterations, while
        // wall sums over all of them. Ten passes of 60 seconds in 3 seconds of wall time give 200.
        frames = 0;
        while (size_t got = decoder.read(chunk.data(), 4096)) {
            frames += got;
        }
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Seconds of song per second of wall time, opening included.
    state.counters["x_realtime"] =
        static_cast<double>(frames) / kOut * static_cast<double>(state.iterations()) / wall;
}
// The song's rate equals the output rate here, while the next two cases must go from 48000 to
// 44100.
BENCHMARK_CAPTURE(decode, mp3_44100, "decode-44k.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(decode, mp3_48000, "decode-48k.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(decode, ogg_vorbis_48000, "decode-48k.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// The libraries' own ceiling for the decode above: libsndfile reads the whole song in one
// call and soxr resamples it in one pass, with the loader's resampler settings.
void decodeInOnePass(benchmark::State& state, const char* name, int format, int rate) {
    const std::string path = song(name, format, rate, 60.0);
    uint64_t frames = 0;
    double wall = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        // The buffers and the resampler call below are laid out for two interleaved channels.
        if (!file || info.channels != 2) {
            state.SkipWithError("cannot read the song");
            return;
        }
        std::vector<float> in(static_cast<size_t>(info.frames) * 2);
        const sf_count_t got = sf_readf_float(file, in.data(), info.frames);
        sf_close(file);
        // For 2880000 frames at 48000 Hz this is 2646000 + 64; the spare frames leave room for
        // rounding in the resampler, and made receives the real count.
        const size_t outFrames =
            static_cast<size_t>(std::ceil(static_cast<double>(got) * kOut / info.samplerate)) + 64;
        std::vector<float> out(outFrames * 2);
        size_t made = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // Must follow the loader's resampler quality, or the two decode figures no longer compare.
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_error_t err = soxr_oneshot(info.samplerate, kOut, 2, in.data(), static_cast<size_t>(got),
                                        nullptr, out.data(), outFrames, &made, &io, &quality, nullptr);
        // A soxr error is a C string, null on success, so it can serve as the message directly.
        if (err) {
            state.SkipWithError(err);
            return;
        }
        frames = made;
        benchmark::DoNotOptimize(out.data());
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["x_realtime"] =
        static_cast<double>(frames) / kOut * static_cast<double>(state.iterations()) / wall;
}
// Same name, format and rate as the mp3_48000 case of decode, so both read the same file.
BENCHMARK_CAPTURE(decodeInOnePass, mp3_48000, "decode-48k.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III,
                  48000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// Reads one kB value of this process from /proc, or -1 when the file or the field is missing. The
// field must include its colon, because lines are matched by prefix.
long statusKb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f && fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, std::strlen(field)) == 0) {
            // Steps over the field and the tab after it; atol skips the padding and stops before "
            // kB".
            kb = std::atol(line + std::strlen(field) + 1);
        }
    }
    if (f) {
        fclose(f);
    }
    return kb;
}

// Streams a whole song through a player, as fast as the loader goes, in a child
// process of its own; reports the child's resident high-water mark.
void streamMemory(benchmark::State& state, const char* name, double minutes) {
    const std::string path = song(name, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, minutes * 60);
    if (path.empty()) {
        state.SkipWithError("cannot write the song");
        return;
    }
    for (auto _ : state) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        // The high-water mark covers a process's whole life, so each measurement needs a fresh
        // child; otherwise earlier benchmarks would show in it.
        const pid_t child = fork();
        if (child == 0) {
            // Resident size before the player exists, peak size, and song length in seconds. The
            // length stays -1 if loading fails, which the parent takes as failure.
            long result[3] = {statusKb("VmRSS:"), -1, -1};
            {
                // Declared ahead of the player, like ctx, so that both outlive it while its
                // callback can still run.
                std::atomic<bool> ended{false};
                struct Ctx {
                    LoadWaiter waiter;
                    std::atomic<bool>* ended;
                } ctx{{}, &ended};
                // Captures nothing, so it can be passed as a plain function pointer; its state
                // comes through user. LoadWaiter drops the end of the song, so that event is noted
                // here.
                auto handler = [](void* user, int event, void* value) {
                    Ctx* c = static_cast<Ctx*>(user);
                    LoadWaiter::handler(&c->waiter, event, value);
                    if (event == AudioFilePlayer::EVENT_END_OF_SONG) {
                        *c->ended = true;
                    }
                };
                AudioFilePlayer player(&ctx, handler, kOut, 0);
                player.open(path.c_str(), 0, size(path));
                if (ctx.waiter.wait()) {
                    player.play(false);
                    std::vector<float> buffer(2 * 4096);
                    while (!ended) {
                        waitBuffered(player, 4096);
                        player.render(buffer.data(), false, 4096, 1.0f);
                    }
                    result[2] = static_cast<long>(player.durationFrames() / kOut);
                }
                result[1] = statusKb("VmHWM:");
            }
            // The array is far smaller than a pipe's buffer, so the child can write it and exit
            // without waiting for the reader.
            ssize_t ignored = write(pipeFds[1], result, sizeof result);
            (void)ignored;
            _exit(0);
        }
        // Closed before reading: once the child is gone no writer remains, so if it died early,
        // read returns 0 instead of blocking.
        close(pipeFds[1]);
        long result[3] = {-1, -1, -1};
        ssize_t got = read(pipeFds[0], result, sizeof result);
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        // Also catches a failed fork: with no child to write, read finds the end of the pipe.
        if (got != static_cast<ssize_t>(sizeof result) || result[2] < 0) {
            state.SkipWithError("streaming failed");
            return;
        }
        state.counters["rss_before_MB"] = static_cast<double>(result[0]) / 1024.0;
        state.counters["peak_rss_MB"] = static_cast<double>(result[1]) / 1024.0;
        state.counters["song_s"] = static_cast<double>(result[2]);
    }
}
BENCHMARK_CAPTURE(streamMemory, mp3_1_minute, "stream-1min.mp3", 1.0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
// Sixty times the song of the case above; comparing the two peaks shows whether memory grows with
// length.
BENCHMARK_CAPTURE(streamMemory, mp3_60_minutes, "stream-60min.mp3", 60.0)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
