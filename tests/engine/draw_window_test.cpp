/*
 * Drives a real window surface through SDL and checks what the engine sees of it. One test removes
 * the display and expects a clean refusal. The other draws a sprite, reads the pixels back, pushes
 * synthetic SDL events and compares the recorded engine events with a fixed list. The recording
 * app builds the scene and its listeners at launch, so the resource root and the app must be ready
 * before the surface is announced to the engine. Resources are released while the window is still
 * open.
 */
#include "engine/Application.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/FileUtils.h"
#include "engine/Image.h"
#include "engine/Layer.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/Sprite.h"
#include "engine/TextureCache.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"
#include "engine/platform/WindowSurface.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// The sides differ, so swapping width and height would change the expected pixels and touch
// positions.
constexpr int kW = 64, kH = 48;

// Records what the surface hands to the engine: touches in design units, keys, lifecycle.
class RecordingApp : public engine::Application {
public:
    bool applicationDidFinishLaunching() override {
        engine::Runtime* runtime = engine::Runtime::getInstance();
        // Design size and window size match, so a window pixel is one design unit and only the y
        // axis is turned over.
        runtime->getView()->setDesignResolutionSize(kW, kH, engine::ResolutionPolicy::EXACT_FIT);
        engine::Scene* scene = engine::Scene::create();
        engine::Layer* layer = engine::Layer::create();
        scene->addChild(layer);
        engine::Sprite* left = engine::Sprite::create("half.png");
        // Without the image the scene still starts; the pixel checks then report the missing
        // sprite.
        if (left) {
            // Anchored at its lower left corner, the 32-unit-wide sprite covers the left half of
            // the window and leaves the right half at the clear colour.
            left->setAnchorPoint({0, 0});
            layer->addChild(left);
        }
        auto* touches = engine::TouchListener::create();
        touches->onTouchBegan = [this](engine::Touch* t, engine::Event*) {
            log("began", t);
            return true;
        };
        touches->onTouchMoved = [this](engine::Touch* t, engine::Event*) { log("moved", t); };
        touches->onTouchEnded = [this](engine::Touch* t, engine::Event*) { log("ended", t); };
        runtime->getEventDispatcher()->addEventListenerWithSceneGraphPriority(touches, layer);
        auto* keys = engine::KeyboardListener::create();
        keys->onKeyPressed = [this](int code, engine::Event*) {
            events.push_back("down " + std::to_string(code));
        };
        keys->onKeyReleased = [this](int code, engine::Event*) {
            events.push_back("up " + std::to_string(code));
        };
        runtime->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, layer);
        runtime->runWithScene(scene);
        return true;
    }
    void applicationDidEnterBackground() override { events.push_back("background"); }
    void applicationWillEnterForeground() override { events.push_back("foreground"); }
    void log(const char* what, engine::Touch* t) {
        char line[64];
        // Coordinates are rounded to whole units, which keeps the expected strings free of
        // fractions. The size limit cuts off a longer line instead of overrunning the buffer.
        std::snprintf(line, sizeof line, "%s %.0f %.0f", what, t->getLocation().x, t->getLocation().y);
        events.push_back(line);
    }
    std::vector<std::string> events;
};

void push(SDL_Event e) {
    // SDL copies the event into its queue, so a local copy is enough. It returns 1 when the event
    // was queued, 0 when a filter dropped it and a negative value on error. A failed ASSERT leaves
    // only this helper, not the calling test.
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

SDL_Event mouseButton(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event key(Uint32 type, SDL_Keycode code) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = code;
    return e;
}

SDL_Event windowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}
} // namespace

TEST(WindowSurfaceTest, NoDisplayFailsWithOneLine) {
    const char* display = std::getenv("DISPLAY");
    // The value is copied before unsetenv, because the pointer from getenv may not stay valid once
    // the environment changes.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    std::vector<std::string> lines;
    // A lambda without captures converts to the plain function pointer that the sink expects, so
    // the vector travels through user.
    engine::setLogSink([](int, const char*, const char* text,
                          void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
                       &lines);
    engine::WindowSurface surface;
    EXPECT_FALSE(surface.create(kW, kH, engine::GLContextAttrs()));
    // Detached at once, since the sink points at a local vector.
    engine::setLogSink(nullptr, nullptr);
    if (!saved.empty())
        setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no display"), std::string::npos) << lines[0];
    EXPECT_FALSE(surface.isOpen());
}

TEST(WindowSurfaceTest, DrawsAndTurnsInputIntoEngineEvents) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like an unset one, and the test is skipped, not failed.
    if (!display || !*display)
        GTEST_SKIP() << "no DISPLAY: window tests run under xvfb-run";
    const std::string dir = std::string(TONEFALL_BINARY_DIR) + "/draw_fixtures/window";
    std::filesystem::create_directories(dir);
    engine::Image half;
    half.width = kW / 2;
    half.height = kH;
    // 32 * 48 * 4 = 6144 bytes of 255 make an opaque white image half as wide as the window.
    half.pixels.assign(static_cast<size_t>(half.width) * half.height * 4, 255);
    std::string error;
    ASSERT_TRUE(half.savePng(dir + "/half.png", error)) << error;
    engine::FileUtils::setResourceRoot(dir);
    engine::Runtime::getInstance()->reset();

    // No call below hands the app over, so it has to exist before the surface calls start the
    // engine.
    RecordingApp app;
    engine::WindowSurface surface;
    ASSERT_TRUE(surface.create(kW, kH, engine::surface::glContextAttrs()));
    ASSERT_EQ(surface.width(), kW);
    ASSERT_EQ(surface.height(), kH);
    EXPECT_TRUE(surface.pollEvents()); // what the window system says at start
    engine::surface::created(surface.width(), surface.height());

    engine::surface::drawFrame(0.0);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(surface.readPixels(rgba));
    // Here the rows run from the top down, so pixel (x, row) starts at (row * 64 + x) * 4: the top
    // right is at 252 and the checked pixel at the bottom left is at (47 * 64 + 1) * 4 = 12036.
    EXPECT_EQ(rgba[0], 255);                       // top left: the sprite
    EXPECT_EQ(rgba[(kW - 1) * 4], 0);              // top right: cleared
    EXPECT_EQ(rgba[((kH - 1) * kW + 1) * 4], 255); // bottom left
    surface.present();

    // Whatever was recorded during start-up is dropped, so the list holds only the events pushed
    // below.
    app.events.clear();
    push(mouseButton(SDL_MOUSEBUTTONDOWN, 10, 5));
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.x = 12;
    motion.motion.y = 8;
    push(motion);
    push(mouseButton(SDL_MOUSEBUTTONUP, 12, 8));
    push(motion); // no button held: not a touch
    SDL_Event finger{};
    finger.type = SDL_FINGERDOWN;
    finger.tfinger.fingerId = 77;
    // SDL gives finger positions as fractions of the window: 0.5 * 64 = 32 across and 0.25 * 48 =
    // 12 down.
    finger.tfinger.x = 0.5f;
    finger.tfinger.y = 0.25f;
    push(finger);
    finger.type = SDL_FINGERUP;
    push(finger);
    push(key(SDL_KEYDOWN, SDLK_ESCAPE));
    push(key(SDL_KEYUP, SDLK_ESCAPE));
    push(key(SDL_KEYUP, SDLK_AC_BACK));
    push(key(SDL_KEYUP, SDLK_a));
    push(windowEvent(SDL_WINDOWEVENT_MINIMIZED));
    push(windowEvent(SDL_WINDOWEVENT_RESTORED));
    EXPECT_TRUE(surface.pollEvents());
    // Window y counts down and design y counts up, so the click at 5 becomes 48 - 5 = 43, the move
    // to 8 becomes 40 and the finger at 12 becomes 36. Escape and the back key both arrive as code
    // 6. The second motion and the letter key leave no entry.
    const std::vector<std::string> expected = {"began 10 43", "moved 12 40", "ended 12 40", "began 32 36",
                                               "ended 32 36", "down 6",      "up 6",        "up 6",
                                               "background",  "foreground"};
    EXPECT_EQ(app.events, expected);

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    // The return value tells the caller's loop whether to go on; a quit event turns it false and
    // marks the surface closed.
    EXPECT_FALSE(surface.pollEvents());
    EXPECT_TRUE(surface.isClosed());

    // The scene lets go of its textures first, then the cache, and the surface closes last, while
    // GL deletes are still possible.
    engine::Runtime::getInstance()->reset();
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::FileUtils::setResourceRoot("");
    surface.close();
}
