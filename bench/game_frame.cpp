// The play scene's frame: its update with the notes' own steps for a given number of
// live notes, a whole headless frame with a given number of notes, and one whole
// headless frame at the steady state of a loud song. Frames are presented (finished)
// one by one from the first, warm-up included, as the launcher does, and the heap is
// set up as the launcher sets it.
#include "app/GameApplication.h"
#include "engine/FileUtils.h"
#include "engine/GLRenderer.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/Runtime.h"
#include "engine/Scheduler.h"
#include "engine/platform/Surface.h"
#include "engine/platform/SurfaceGlue.h"
#include "music/Music.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"
#include "tests/peer/game_test_peer.h"

#include <GLES2/gl2.h>
#if __has_include("engine/Allocator.h") // absent from trees older than the setting (baselines)
#include "engine/Allocator.h"
#define TONEFALL_TUNE_ALLOCATOR() engine::tuneAllocator()
#else
#define TONEFALL_TUNE_ALLOCATOR() ((void)0)
#endif
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

void quiet(int, const char*, const char*, void*) {}

constexpr int kWidth = 1080, kHeight = 1920;

// One headless surface for the program; the game launched on it afresh.
HelloWorld* launch() {
    static std::unique_ptr<engine::Surface> s_surface;
    engine::setLogSink(&quiet, nullptr); // no host here: the banner and the song requests fail
    if (!s_surface) {
        TONEFALL_TUNE_ALLOCATOR();
        s_surface = engine::createHeadlessSurface();
        if (!s_surface->create(kWidth, kHeight, engine::GLContextAttrs()))
            return nullptr;
    }
    engine::Runtime::getInstance()->reset();
    engine::GLRenderer::install();
    engine::FileUtils::setResourceRoot(TONEFALL_SOURCE_DIR "/resources");
    if (!engine::Application::getInstance())
        engineMain(nullptr);
    engine::surface::created(kWidth, kHeight);
    return g_pHelloWorld;
}

constexpr int kBlock = 50; // frames between fresh fields

// A field of `count` notes at every stage of their flight: each aged by up to 150
// frames, then placed so that none leaves the field within a block.
void fillField(HelloWorld* scene, int count, std::mt19937& random) {
    std::uniform_real_distribution<float> x(0.0f, 1080.0f);
    std::uniform_int_distribution<int> age(0, 150);
    for (int i = 0; i < count; ++i) {
        Note* note = Note::create(i % 7 == 0 ? "sprites/1.png" : "sprites/4.png");
        if (!note)
            return;
        note->setPosition(x(random), 900.0f);
        for (int a = age(random); a > 0; --a)
            note->update(1.0f / 60.0f);
        note->setPosition(x(random), 900.0f);
        GameTestPeer::adoptNote(scene, note);
    }
}

// The scene's update and every note's step, no drawing; per note and frame.
void frameUpdate(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::mt19937 random(1);
    engine::seedSharedRandomEngine(1);
    sum.store(0.0f);
    HelloWorld* scene = nullptr;
    engine::Scheduler* scheduler = nullptr;
    int frame = 0;
    size_t live = 0;
    for (auto _ : state) {
        if (frame++ % kBlock == 0) {
            state.PauseTiming();
            scene = launch();
            if (!scene) {
                state.SkipWithError("no headless GL");
                break;
            }
            engine::Runtime::getInstance()->setRenderer(nullptr);
            fillField(scene, count, random);
            engine::Runtime::getInstance()->mainLoop(0.0); // lets the creation's autoreleases go
            scheduler = engine::Runtime::getInstance()->getScheduler();
            state.ResumeTiming();
        }
        scheduler->update(1.0f / 60.0f);
        live += scene->getNotes().size();
    }
    if (scene && static_cast<double>(live) < 0.99 * static_cast<double>(count) * static_cast<double>(frame))
        state.SkipWithError("notes left the field during a block");
    state.counters["notes"] = static_cast<double>(count);
    state.counters["per_note_frame"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    engine::Runtime::getInstance()->reset();
}
BENCHMARK(frameUpdate)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A whole frame at 1080 × 1920 while the song stays loud: launch one note a frame
// until the field is in its steady state, then updates, drawing and glFinish.
void wholeFrame(benchmark::State& state) {
    HelloWorld* scene = launch();
    if (!scene) {
        state.SkipWithError("no headless GL");
        return;
    }
    engine::seedSharedRandomEngine(1);
    srand48(1);
    sum.store(500.0f);
    engine::Runtime* runtime = engine::Runtime::getInstance();
    double now = 0.0;
    for (int i = 0; i < 600; ++i) {
        runtime->mainLoop(now += 1.0 / 60.0);
        glFinish();
    }
    size_t live = 0;
    int drawCalls = 0;
    for (auto _ : state) {
        runtime->mainLoop(now += 1.0 / 60.0);
        glFinish();
        live += scene->getNotes().size();
        drawCalls += static_cast<engine::GLRenderer*>(runtime->getRenderer())->getLastDrawCalls();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["live_notes"] = static_cast<double>(live) / frames;
    state.counters["draw_calls"] = static_cast<double>(drawCalls) / frames;
    sum.store(0.0f);
    runtime->reset();
}
BENCHMARK(wholeFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A whole 1080 × 1920 frame (updates, drawing, glFinish) with `range(0)` notes in the
// field and none launched: what the field costs beside the rest of the screen.
void fieldFrame(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::mt19937 random(2);
    engine::seedSharedRandomEngine(2);
    sum.store(0.0f);
    HelloWorld* scene = nullptr;
    engine::Runtime* runtime = engine::Runtime::getInstance();
    double now = 0.0;
    int frame = 0;
    long drawCalls = 0;
    for (auto _ : state) {
        if (frame++ % kBlock == 0) {
            state.PauseTiming();
            scene = launch();
            if (!scene) {
                state.SkipWithError("no headless GL");
                break;
            }
            fillField(scene, count, random);
            for (int i = 0; i < 3; ++i) { // lets the creation's autoreleases go; warms the GL path
                runtime->mainLoop(now += 1.0 / 60.0);
                glFinish();
            }
            state.ResumeTiming();
        }
        runtime->mainLoop(now += 1.0 / 60.0);
        glFinish();
        drawCalls += static_cast<engine::GLRenderer*>(runtime->getRenderer())->getLastDrawCalls();
    }
    state.counters["notes"] = static_cast<double>(count);
    state.counters["draw_calls"] = static_cast<double>(drawCalls) / static_cast<double>(state.iterations());
    // How much of the last frame the notes light, so that runs can be told to draw alike.
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    double level = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        level += pixels[i] + pixels[i + 1] + pixels[i + 2];
    state.counters["mean_level"] = level / (static_cast<double>(kWidth) * kHeight * 3);
    runtime->reset();
}
BENCHMARK(fieldFrame)->Arg(0)->Arg(250)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
