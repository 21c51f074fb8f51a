// Drawing costs at the game's resolution, headless: a frame of N sprites that each
// draw through a program state of their own (a mat3 and a float uniform), and the
// cost of making one such sprite.

#include "engine/FileUtils.h"
#include "engine/GLRenderer.h"
#include "engine/Image.h"
#include "engine/ProgramState.h"
#include "engine/Ref.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/ShaderProgram.h"
#include "engine/Sprite.h"
#include "engine/TextLabel.h"
#include "engine/TextureCache.h"
#include "engine/View.h"
#include "engine/platform/HeadlessSurface.h"
#include "hue_shader_source.h"

#include <GLES2/gl2.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int kWidth = 1080, kHeight = 1920;

// A sprite with a hue program of its own that turns its hue and moves every frame.
class HueSprite : public engine::Sprite {
public:
    static HueSprite* create(const std::string& file) {
        auto* s = new HueSprite();
        if (!s->initWithFile(file)) {
            delete s;
            return nullptr;
        }
        s->setProgram(
            engine::ShaderProgram::create(engine::ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag));
        s->refresh();
        s->autorelease();
        return s;
    }
    void update(float) override {
        m_hue -= 0.01f;
        setPositionY(getPositionY() + 0.5f);
        refresh();
    }
    void refresh() {
        engine::ProgramState* state = getProgramState();
        if (!state)
            return;
        const float c = std::cos(m_hue), s = std::sin(m_hue);
        const float p = (1 + 2 * c) / 3, q = (1 - c) / 3 + s / 1.7320508f, r = (1 - c) / 3 - s / 1.7320508f;
        const float m[9] = {p, q, r, r, p, q, q, r, p};
        state->setUniformMat3("u_hue", m);
        state->setUniformFloat("u_alpha", 1.0f);
    }
    float m_hue = 0;
};

struct Gl {
    Gl() {
        ok = surface.create(kWidth, kHeight, engine::GLContextAttrs());
        dir = std::filesystem::temp_directory_path() / "tonefall_engine_bench";
        std::filesystem::create_directories(dir);
        engine::Image image;
        image.width = image.height = 64;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool inside = (x - 32) * (x - 32) + (y - 32) * (y - 32) < 30 * 30;
                image.pixels.insert(image.pixels.end(),
                                    {static_cast<uint8_t>(x * 4), 200, static_cast<uint8_t>(y * 4),
                                     static_cast<uint8_t>(inside ? 255 : 0)});
            }
        std::string error;
        image.savePng((dir / "note.png").string(), error);
        engine::FileUtils::setResourceRoot(dir.string());
    }
    engine::HeadlessSurface surface;
    std::filesystem::path dir;
    bool ok = false;
};

Gl& gl() {
    static Gl s_gl;
    return s_gl;
}

// A fresh runtime with a view of the game's size, drawing through `renderer`.
engine::Runtime* startRuntime(engine::GLRenderer& renderer) {
    engine::Runtime* runtime = engine::Runtime::getInstance();
    runtime->reset();
    engine::View* view = engine::View::createWithFrameSize("bench", kWidth, kHeight);
    view->setDesignResolutionSize(kWidth, kHeight, engine::ResolutionPolicy::FIXED_WIDTH);
    runtime->setView(view);
    runtime->setRenderer(&renderer);
    return runtime;
}

void BM_FrameOfSpritesWithOwnProgramStates(benchmark::State& state) {
    if (!gl().ok) {
        state.SkipWithError("no headless GL");
        return;
    }
    engine::GLRenderer renderer;
    engine::Runtime* runtime = startRuntime(renderer);
    engine::Scene* scene = engine::Scene::create();
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        HueSprite* sprite = HueSprite::create("note.png");
        sprite->setPosition(static_cast<float>((i * 37) % kWidth), static_cast<float>((i * 101) % kHeight));
        sprite->setRotation(static_cast<float>(i % 360));
        sprite->m_hue = static_cast<float>(i) * 0.001f;
        scene->addChild(sprite);
        sprite->scheduleUpdate();
    }
    runtime->runWithScene(scene);
    double now = 0;
    for (auto _ : state) {
        runtime->mainLoop(now += 1.0 / 60);
        glFinish();
    }
    state.counters["draw_calls"] = renderer.getLastDrawCalls();
    state.counters["sprites_per_s"] =
        benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
    runtime->reset();
    engine::TextureCache::getInstance()->removeAllTextures();
}
BENCHMARK(BM_FrameOfSpritesWithOwnProgramStates)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The normal case: every sprite builds a program from the same two sources.
void BM_CreateSpriteWithOwnProgram(benchmark::State& state) {
    if (!gl().ok) {
        state.SkipWithError("no headless GL");
        return;
    }
    engine::Runtime::getInstance()->reset();
    // One sprite alive keeps the texture and the linked program warm, as in the game.
    HueSprite* keeper = HueSprite::create("note.png");
    keeper->retain();
    int made = 0;
    for (auto _ : state) {
        HueSprite* sprite = HueSprite::create("note.png");
        benchmark::DoNotOptimize(sprite);
        if (++made % 1024 == 0)
            engine::AutoreleasePool::getInstance().clear();
    }
    engine::AutoreleasePool::getInstance().clear();
    keeper->release();
    engine::TextureCache::getInstance()->removeAllTextures();
}
BENCHMARK(BM_CreateSpriteWithOwnProgram)->Unit(benchmark::kMicrosecond);

// For comparison: what each creation would cost if every program compiled and linked anew.
void BM_CompileAndLinkDistinctProgram(benchmark::State& state) {
    if (!gl().ok) {
        state.SkipWithError("no headless GL");
        return;
    }
    int serial = 0;
    for (auto _ : state) {
        const std::string source = std::string(kHueFrag) + "// " + std::to_string(++serial) + "\n";
        engine::ShaderProgram* program = engine::ShaderProgram::create(
            engine::ShaderProgram::kPositionTextureColorNoMvpVert, source.c_str());
        benchmark::DoNotOptimize(program);
        engine::AutoreleasePool::getInstance().clear();
    }
}
BENCHMARK(BM_CompileAndLinkDistinctProgram)->Unit(benchmark::kMillisecond);

// A score label whose text changes `range(0)` times in a frame (one per caught note),
// then the frame is drawn: the cost catching adds to a frame.
void BM_LabelTextChangesInAFrame(benchmark::State& state) {
    if (!gl().ok) {
        state.SkipWithError("no headless GL");
        return;
    }
    engine::GLRenderer renderer;
    engine::Runtime* runtime = startRuntime(renderer);
    engine::FileUtils::setResourceRoot(TONEFALL_SOURCE_DIR "/resources");
    engine::Scene* scene = engine::Scene::create();
    engine::TextLabel* label = engine::TextLabel::create("Score: 0", "fonts/Oduda-Bold.otf", 80);
    label->setPosition(540, 1440);
    scene->addChild(label);
    runtime->runWithScene(scene);
    const int changes = static_cast<int>(state.range(0));
    int score = 0;
    double now = 0;
    char text[32];
    for (auto _ : state) {
        for (int i = 0; i < changes; ++i) {
            std::snprintf(text, sizeof text, "Score: %d", score += 7);
            label->setString(text);
        }
        runtime->mainLoop(now += 1.0 / 60);
        glFinish();
    }
    runtime->reset();
    engine::FileUtils::setResourceRoot(gl().dir.string());
}
BENCHMARK(BM_LabelTextChangesInAFrame)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
