#include "XServer.h"
#include "engine/Application.h"
#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/FileUtils.h"
#include "engine/GLRenderer.h"
#include "engine/Image.h"
#include "engine/Layer.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/ShaderProgram.h"
#include "engine/Sprite.h"
#include "engine/TextureCache.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"
#include "engine/platform/WindowSurface.h"

#include <SDL.h>
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, Status) would clash with its names.
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {
// Serves as both window size and design size in the input test, so that there one pixel is one
// design unit.
constexpr int kW = 64, kH = 48;

// Records what the surface hands to the engine: touches in design units, keys, lifecycle.
class RecordingApp : public engine::Application {
public:
    // Reads image and policy, so a test has to set them before surface::created triggers the
    // launch.
    bool applicationDidFinishLaunching() override {
        engine::Runtime* runtime = engine::Runtime::getInstance();
        runtime->getView()->setDesignResolutionSize(kW, kH, policy);
        engine::Scene* scene = engine::Scene::create();
        engine::Layer* layer = engine::Layer::create();
        scene->addChild(layer);
        engine::Sprite* left = engine::Sprite::create(image);
        // A sprite that could not be made is left out and the launch goes on, so a missing image
        // shows up later in the pixel checks.
        if (left) {
            // With its anchor at the lower left corner and no position set, the sprite fills the
            // design from the bottom left upwards. The pixel checks rely on that.
            left->setAnchorPoint({0, 0});
            layer->addChild(left);
        }
        auto* touches = engine::TouchListener::create();
        // The listeners capture this application, so it must outlive them. Both window tests reset
        // the runtime while it is still in scope.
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
        // Rounds to whole units, so that the expected lines can be plain text despite fractions
        // left by scaling.
        std::snprintf(line, sizeof line, "%s %.0f %.0f", what, t->getLocation().x, t->getLocation().y);
        events.push_back(line);
    }
    std::vector<std::string> events;
    // A name relative to the resource root, which the test points at the directory where it has
    // just written the image.
    const char* image = "half.png";
    engine::ResolutionPolicy policy = engine::ResolutionPolicy::EXACT_FIT;
};

// SDL_PushEvent copies the event, so a local one will do. It returns 1 when the event was queued,
// 0 when a filter dropped it and a negative number on error. A failed assertion leaves this
// helper, not the calling test.
void push(SDL_Event e) {
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

// The other fields stay zero, including the window id. Coordinates are window pixels with y
// downwards.
SDL_Event mouseButton(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// Just the key symbol is set, so the modifiers are zero and the event stands for the key pressed
// alone.
SDL_Event key(Uint32 type, SDL_Keycode code) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = code;
    return e;
}

SDL_Event keyWith(Uint32 type, SDL_Keycode code, Uint16 mod) {
    SDL_Event e = key(type, code);
    e.key.keysym.mod = mod;
    return e;
}

// Polls until the view has the frame size (the window system answers in its own time).
bool waitForFrame(engine::WindowSurface& surface, int width, int height) {
    // 300 rounds with 10 milliseconds between them give the window system at least three seconds
    // before the wait fails.
    for (int i = 0; i < 300; ++i) {
        surface.pollEvents();
        const engine::Size& frame = engine::Runtime::getInstance()->getView()->getFrameSize();
        // Both sizes must agree, because the new size reaches the window first and is then passed
        // on to the view. Drawing with just one of them changed would use the wrong viewport.
        if (surface.width() == width && surface.height() == height && frame.width == width &&
            frame.height == height)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const engine::Size& frame = engine::Runtime::getInstance()->getView()->getFrameSize();
    std::fprintf(stderr, "the window is %dx%d (the view's frame %.0fx%.0f), not %dx%d\n", surface.width(),
                 surface.height(), frame.width, frame.height, width, height);
    return false;
}

// Rows follow each other from the top with four bytes a pixel: in a 600 wide image, pixel 300,395
// starts at (395 x 600 + 300) x 4. Alpha is not looked at, and the caller must stay within the
// image.
bool whiteAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

bool blackAt(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

SDL_Event windowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}
} // namespace

// Where the window goes: the default fits the usable area at 9:16; a given size is kept.
TEST(WindowSurfaceTest, PlacesTheWindowOnTheScreen) {
    // A width and height of zero ask for the default size; other values are a size that must be
    // kept.
    struct Case {
        const char* name;
        engine::WindowRect usable;
        int width, height;
        engine::WindowRect expected;
    };
    // The default takes nine tenths of the limiting side: 768 gives 691 rows, and 691 x 9 / 16 is
    // 389 columns. Centring drops halves, so x is (1366 - 389) / 2 = 488. On the 600 x 2000 screen
    // the width limits it: 540, and from that 960.
    const Case cases[] = {
        {"1366x768", {0, 0, 1366, 768}, 0, 0, {488, 38, 389, 691}},
        {"1366x768 under a top panel", {0, 27, 1366, 741}, 0, 0, {495, 64, 375, 666}},
        {"1920x1080", {0, 0, 1920, 1080}, 0, 0, {686, 54, 547, 972}},
        {"second screen to the right", {1920, 0, 2560, 1440}, 0, 0, {2835, 72, 729, 1296}},
        {"a portrait screen, width-bound", {0, 0, 600, 2000}, 0, 0, {30, 520, 540, 960}},
        {"--size that fits", {0, 0, 1920, 1080}, 540, 960, {690, 60, 540, 960}},
        {"--size taller than the screen", {0, 0, 1366, 768}, 540, 960, {413, 0, 540, 960}},
        {"--size wider than the screen", {100, 50, 800, 600}, 2000, 400, {100, 150, 2000, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const engine::WindowRect r = engine::placeWindow(c.usable, c.width, c.height);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
        // Holds for oversized windows too: 960 rows on a 768 row screen would centre at -96, but
        // the origin stops at the edge of the usable area.
        EXPECT_GE(r.x, c.usable.x);
        EXPECT_GE(r.y, c.usable.y);
        // A size that was asked for may reach past the screen, so the far edges and the ratio are
        // checked for the default alone.
        if (c.width == 0) {
            EXPECT_LE(r.y + r.height, c.usable.y + c.usable.height);
            EXPECT_LE(r.x + r.width, c.usable.x + c.usable.width);
            // Whole pixels cannot hit 9:16 exactly: 389 x 16 / 691 is about 9.007, hence the
            // tolerance.
            EXPECT_NEAR(r.width * 16.0 / r.height, 9.0, 0.05);
        }
    }
}

TEST(WindowSurfaceTest, NoDisplayOrOneOutOfReachFailsWithTheReason) {
    const char* display = std::getenv("DISPLAY");
    // Copied because the pointer from getenv need not stay valid once setenv or unsetenv has
    // changed the variable.
    const std::string saved = display ? display : "";
    std::vector<std::string> lines;
    // The sink gets the vector through its user pointer and keeps warnings and anything more
    // severe. It has to be taken off again before the vector goes out of scope.
    engine::setLogSink(
        [](int priority, const char*, const char* text, void* user) {
            if (priority >= engine::LOG_WARN)
                static_cast<std::vector<std::string>*>(user)->push_back(text);
        },
        &lines);
    // A null display means the variable is removed, not set to an empty text.
    struct Case {
        const char* display;
        const char* reason;
    } cases[] = {
        {nullptr,
         "no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run with --headless or under xvfb-run"},
        {":7391", "DISPLAY \":7391\" cannot be reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        // A new surface for each row, so that the reason read below comes from this attempt.
        engine::WindowSurface surface;
        EXPECT_FALSE(surface.create(kW, kH, engine::GLContextAttrs()));
        EXPECT_EQ(surface.error(), c.reason);
        EXPECT_FALSE(surface.isOpen());
    }
    engine::setLogSink(nullptr, nullptr);
    if (!saved.empty())
        setenv("DISPLAY", saved.c_str(), 1);
    // The text after the check is evaluated just when the check fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(lines.empty()) << lines.front(); // the caller reports the reason, once
}

// A window manager that takes every window's map request and never acts on it, as
// one does while it still starts: the window is an error with its reason, not a game
// that waits for ever. Once the manager goes, windows show again. On an X server of
// the test's own, as the manager holds the whole screen, and in a child process, as
// SDL's video stays on that server for the rest of the process.
TEST(WindowSurfaceTest, AWindowManagerThatNeverShowsTheWindowIsAnError) {
    support::XServer server;
    if (!server.start())
        GTEST_SKIP() << "no Xvfb";
    auto attempt = [&] {
        Display* manager = XOpenDisplay(server.display().c_str());
        if (!manager) {
            std::fprintf(stderr, "no connection to %s\n", server.display().c_str());
            std::_Exit(1);
        }
        XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask);
        XSync(manager, False);
        setenv("DISPLAY", server.display().c_str(), 1);
        engine::WindowSurface::setShowWait(1.0);
        {
            engine::WindowSurface surface;
            const bool shown = surface.create(kW, kH, engine::GLContextAttrs());
            const std::string want = "the window manager did not show the window within 1 s";
            if (shown || surface.error() != want || surface.isOpen()) {
                std::fprintf(stderr, "with the manager: shown %d, error \"%s\"\n", shown,
                             surface.error().c_str());
                std::_Exit(1);
            }
        }
        XCloseDisplay(manager);
        engine::WindowSurface surface;
        if (!surface.create(kW, kH, engine::GLContextAttrs()) || !surface.isOpen()) {
            std::fprintf(stderr, "without the manager: \"%s\"\n", surface.error().c_str());
            std::_Exit(1);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
}

TEST(WindowSurfaceTest, DrawsAndTurnsInputIntoEngineEvents) {
    const char* display = std::getenv("DISPLAY");
    // An empty variable counts as no display. GTEST_SKIP returns from the test, so nothing below
    // it runs.
    if (!display || !*display)
        GTEST_SKIP() << "no DISPLAY: window tests run under xvfb-run";
    const std::string dir = std::string(TONEFALL_BINARY_DIR) + "/draw_fixtures/window";
    std::filesystem::create_directories(dir);
    engine::Image half;
    half.width = kW / 2;
    half.height = kH;
    // Setting all bytes to 255 makes an opaque white image of 32 x 48, which covers the left half
    // of the window.
    half.pixels.assign(static_cast<size_t>(half.width) * half.height * 4, 255);
    std::string error;
    ASSERT_TRUE(half.savePng(dir + "/half.png", error)) << error;
    engine::FileUtils::setResourceRoot(dir);
    // Clears what earlier tests in this process left in the shared runtime before a new
    // application launches.
    engine::Runtime::getInstance()->reset();

    RecordingApp app;
    engine::WindowSurface surface;
    ASSERT_TRUE(surface.create(kW, kH, engine::surface::glContextAttrs()));
    ASSERT_EQ(surface.width(), kW);
    ASSERT_EQ(surface.height(), kH);
    EXPECT_TRUE(surface.pollEvents()); // what the window system says at start
    // Launches the application, which loads its sprite, so it has to follow create and the GL
    // context made there.
    engine::surface::created(surface.width(), surface.height());

    engine::surface::drawFrame(0.0);
    std::vector<uint8_t> rgba;
    // Read before present, because the content of the back buffer is undefined after a swap.
    ASSERT_TRUE(surface.readPixels(rgba));
    // The first byte of a pixel is its red value. Column 63 of the top row starts at 63 x 4 = 252
    // and lies beyond the sprite's 32 columns.
    EXPECT_EQ(rgba[0], 255);                       // top left: the sprite
    EXPECT_EQ(rgba[(kW - 1) * 4], 0);              // top right: cleared
    EXPECT_EQ(rgba[((kH - 1) * kW + 1) * 4], 255); // bottom left
    surface.present();

    app.events.clear();
    // Row 5 from the top arrives as 48 - 5 = 43 from the bottom, and the release at row 8 as 40.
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
    // SDL gives finger positions as fractions of the window: 0.5 x 64 is 32, and 0.25 x 48 is 12
    // from the top, which is 36 from the bottom.
    finger.tfinger.x = 0.5f;
    finger.tfinger.y = 0.25f;
    push(finger);
    finger.type = SDL_FINGERUP;
    push(finger);
    // Escape and SDLK_AC_BACK must both arrive as code 6, while the A key must leave no line at
    // all.
    push(key(SDL_KEYDOWN, SDLK_ESCAPE));
    push(key(SDL_KEYUP, SDLK_ESCAPE));
    push(key(SDL_KEYUP, SDLK_AC_BACK));
    push(key(SDL_KEYUP, SDLK_a));
    // Minimising and restoring the window stand for the application going to the background and
    // coming back.
    push(windowEvent(SDL_WINDOWEVENT_MINIMIZED));
    push(windowEvent(SDL_WINDOWEVENT_RESTORED));
    EXPECT_TRUE(surface.pollEvents());
    // The comparison covers the order and the full list, so the motion without a button and the A
    // key are proven silent by having no entry.
    const std::vector<std::string> expected = {"began 10 43", "moved 12 40", "ended 12 40", "began 32 36",
                                               "ended 32 36", "down 6",      "up 6",        "up 6",
                                               "background",  "foreground"};
    EXPECT_EQ(app.events, expected);

    // Files dropped on the window wait for the launcher: of a drop of several, the first.
    // Dropped text is no file, and none of it is the game's input.
    app.events.clear();
    auto drop = [&](Uint32 type, const char* text) {
        SDL_Event e{};
        e.type = type;
        // SDL has the receiver of a drop event free its text with SDL_free, so the event needs a
        // copy from SDL's own allocator. Begin and complete events carry none.
        e.drop.file = text ? SDL_strdup(text) : nullptr;
        e.drop.windowID = surface.windowId();
        push(e);
    };
    EXPECT_EQ(surface.takeDroppedFile(), "");
    drop(SDL_DROPBEGIN, nullptr);
    drop(SDL_DROPTEXT, "some words");
    drop(SDL_DROPFILE, "/music/first song.flac");
    drop(SDL_DROPFILE, "/music/second.ogg");
    drop(SDL_DROPCOMPLETE, nullptr);
    EXPECT_TRUE(surface.pollEvents());
    EXPECT_EQ(surface.takeDroppedFile(), "/music/first song.flac");
    // Taking the file also forgets it, and the second file of the same drop does not move up in
    // its place.
    EXPECT_EQ(surface.takeDroppedFile(), "");
    drop(SDL_DROPFILE, "/music/second.ogg");
    EXPECT_TRUE(surface.pollEvents());
    EXPECT_EQ(surface.takeDroppedFile(), "/music/second.ogg");
    EXPECT_TRUE(app.events.empty()) << app.events.front();

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // A quit request makes pollEvents return false, which is how a caller's loop learns that it
    // should stop.
    push(quit);
    EXPECT_FALSE(surface.pollEvents());
    EXPECT_TRUE(surface.isClosed());

    // Everything that holds GL objects is released while the context still exists, and for that
    // reason the window is closed last.
    engine::Runtime::getInstance()->reset();
    engine::TextureCache::getInstance()->removeAllTextures();
    // The programs belong to this window's context; the next test makes its own.
    engine::ShaderProgramCache::getInstance()->removeAll();
    engine::FileUtils::setResourceRoot("");
    surface.close();
}

// Opened without a size it fits the screen at 9:16, with the game's icon. Resized or
// made fullscreen under the running game, it draws the same design scaled to fit,
// centred between black bars, and touches land on the same design points.
TEST(WindowSurfaceTest, FitsTheScreenAndLetterboxesTheGameAfterAResize) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no DISPLAY: window tests run under xvfb-run";
    const std::string dir = std::string(TONEFALL_BINARY_DIR) + "/draw_fixtures/window-resize";
    std::filesystem::create_directories(dir);
    engine::Image full;
    full.width = kW;
    full.height = kH;
    // White and as wide as the design, so with the bars left black the pixel checks can tell the
    // two apart.
    full.pixels.assign(static_cast<size_t>(kW) * kH * 4, 255);
    std::string error;
    ASSERT_TRUE(full.savePng(dir + "/full.png", error)) << error;
    engine::FileUtils::setResourceRoot(dir);
    engine::Runtime::getInstance()->reset();

    RecordingApp app;
    app.image = "full.png";
    app.policy = engine::ResolutionPolicy::FIXED_WIDTH;
    engine::WindowSurface surface;
    // Set before create, and checked below through hasIcon and the window's own property.
    surface.setIconPath(std::string(TONEFALL_SOURCE_DIR) + "/resources/icons/tonefall.png");
    ASSERT_TRUE(surface.create(0, 0, engine::surface::glContextAttrs())) << surface.error();
    // A second window's context in this process: the renderer's GL objects are made again.
    engine::GLRenderer::reloadGLResources();
    SDL_Window* window = SDL_GetWindowFromID(surface.windowId());
    ASSERT_NE(window, nullptr);

    // The place the screen leaves for it.
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    // Works out the expected place from the same usable area, so the test holds on screens of
    // different sizes.
    const engine::WindowRect place = engine::placeWindow({usable.x, usable.y, usable.w, usable.h}, 0, 0);
    EXPECT_EQ(surface.width(), place.width);
    EXPECT_EQ(surface.height(), place.height);
    EXPECT_LE(surface.height(), usable.h);
    EXPECT_NEAR(surface.width() * 16.0 / surface.height(), 9.0, 0.05);
    int x = -1, y = -1;
    SDL_GetWindowPosition(window, &x, &y);
    EXPECT_EQ(x, place.x);
    EXPECT_EQ(y, place.y);
    EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE);

    // The icon as the window manager sees it: 256 x 256 in _NET_WM_ICON.
    EXPECT_TRUE(surface.hasIcon());
    SDL_SysWMinfo wm;
    // SDL_GetWindowWMInfo requires the version to be filled in beforehand and fails without it.
    SDL_VERSION(&wm.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &wm)) << SDL_GetError();
    ASSERT_EQ(wm.subsystem, SDL_SYSWM_X11);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom iconAtom = XInternAtom(wm.info.x11.display, "_NET_WM_ICON", False);
    // Asks for two 32-bit units from the start, which are the icon's width and height. What
    // follows them is reported as bytes still to read: 256 x 256 x 4.
    ASSERT_EQ(XGetWindowProperty(wm.info.x11.display, wm.info.x11.window, iconAtom, 0, 2, False, XA_CARDINAL,
                                 &type, &format, &count, &after, &data),
              Success);
    ASSERT_EQ(count, 2u);
    // Xlib returns items of format 32 as longs, even where a long has 64 bits, so the data must
    // not be read as 32-bit integers.
    const long* size = reinterpret_cast<const long*>(data);
    EXPECT_EQ(size[0], 256);
    EXPECT_EQ(size[1], 256);
    EXPECT_EQ(after, 256u * 256u * 4) << "pixels follow the size";
    XFree(data);

    // The title as the window manager reads it: UTF-8 in _NET_WM_NAME.
    const std::string title = "Tonefall \xE2\x80\x94 Caf\xC3\xA9 \xF0\x9F\x8E\xB5";
    surface.setTitle(title);
    // Sends the pending requests and waits until the server has handled them, so the property read
    // below sees the new title.
    XSync(wm.info.x11.display, False);
    const Atom nameAtom = XInternAtom(wm.info.x11.display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(wm.info.x11.display, "UTF8_STRING", False);
    ASSERT_EQ(XGetWindowProperty(wm.info.x11.display, wm.info.x11.window, nameAtom, 0, 1024, False, utf8,
                                 &type, &format, &count, &after, &data),
              Success);
    ASSERT_NE(data, nullptr);
    // The text comes in 8-bit items, so count is its length in bytes and not in characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), count), title);
    XFree(data);

    engine::surface::created(surface.width(), surface.height());
    engine::View* view = engine::Runtime::getInstance()->getView();
    // A copy from before the resizes, which the view must still match after each of them.
    const engine::Size design = view->getDesignResolutionSize();
    ASSERT_EQ(design.width, kW);

    struct Resize {
        int width, height;
        int inside[2], bar[2]; // pixels (top left origin): one in the drawn design, one in a bar
    };
    // The sprite covers the bottom kH units of the design; the bars are outside it.
    const Resize resizes[] = {
        {600, 400, {300, 395}, {100, 395}},  // wider than the design: bars left and right
        {300, 1000, {150, 700}, {150, 990}}, // taller: bars above and below
    };
    for (const Resize& r : resizes) {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
        SDL_SetWindowSize(window, r.width, r.height);
        // The window system answers later, so drawing has to wait until both the window and the
        // view have taken the new size.
        ASSERT_TRUE(waitForFrame(surface, r.width, r.height));
        EXPECT_EQ(view->getDesignResolutionSize(), design);
        EXPECT_EQ(engine::Runtime::getInstance()->getWinSize(), design);
        engine::surface::drawFrame(0.0);
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(surface.readPixels(rgba));
        ASSERT_EQ(rgba.size(), static_cast<size_t>(r.width) * r.height * 4);
        EXPECT_TRUE(whiteAt(rgba, r.width, r.inside[0], r.inside[1]));
        EXPECT_TRUE(blackAt(rgba, r.width, r.bar[0], r.bar[1]));
        surface.present();

        // The window's centre is the design's centre; the design's top left corner is
        // the viewport's.
        const engine::Rect& vp = view->getViewport();
        app.events.clear();
        push(mouseButton(SDL_MOUSEBUTTONDOWN, r.width / 2, r.height / 2));
        // The release is placed on the viewport's top left corner, with the row counted from the
        // top of the window. It must map to x 0 and the full design height.
        push(mouseButton(SDL_MOUSEBUTTONUP, static_cast<int>(vp.origin.x),
                         static_cast<int>(r.height - vp.origin.y - vp.size.height)));
        EXPECT_TRUE(surface.pollEvents());
        char centre[64], corner[64];
        // Uses the same format as RecordingApp::log, so both sides round alike and the lines can
        // be compared as text.
        std::snprintf(centre, sizeof centre, "began %.0f %.0f", design.width / 2, design.height / 2);
        std::snprintf(corner, sizeof corner, "ended 0 %.0f", design.height);
        EXPECT_EQ(app.events, (std::vector<std::string>{centre, corner}));
    }

    // F11 makes it fullscreen on the desktop and back; so does Alt+Enter, whose Enter
    // is not the game's.
    SDL_Rect screen{};
    // The full bounds and not the usable ones, because a fullscreen window covers the panels as
    // well.
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    // Not cleared again before the end of the test, so the last check covers the key events of all
    // the fullscreen switches.
    app.events.clear();
    push(key(SDL_KEYDOWN, SDLK_F11));
    push(key(SDL_KEYUP, SDLK_F11));
    surface.pollEvents();
    EXPECT_TRUE(surface.isFullscreen());
    EXPECT_TRUE(waitForFrame(surface, screen.w, screen.h));
    // Its size out of fullscreen is the one it had, and gets back.
    int windowedW = 0, windowedH = 0;
    // Asked while fullscreen, it must still give the 300 x 1000 of the last resize rather than the
    // screen's size.
    surface.windowedSize(windowedW, windowedH);
    EXPECT_EQ(windowedW, 300);
    EXPECT_EQ(windowedH, 1000);
    push(keyWith(SDL_KEYDOWN, SDLK_RETURN, KMOD_LALT));
    // The release comes without the modifier, as when Alt is let go first, and must still be kept
    // from the game.
    push(key(SDL_KEYUP, SDLK_RETURN));
    surface.pollEvents();
    EXPECT_FALSE(surface.isFullscreen());
    EXPECT_TRUE(waitForFrame(surface, 300, 1000));
    surface.windowedSize(windowedW, windowedH);
    EXPECT_EQ(windowedW, 300);
    EXPECT_EQ(windowedH, 1000);
    // F11 switches with Alt held as well. The state is read after a single poll here, without
    // waiting for the new size to arrive.
    push(keyWith(SDL_KEYDOWN, SDLK_F11, KMOD_LALT));
    surface.pollEvents();
    EXPECT_TRUE(surface.isFullscreen());
    push(key(SDL_KEYDOWN, SDLK_F11));
    surface.pollEvents();
    EXPECT_FALSE(surface.isFullscreen());
    EXPECT_TRUE(app.events.empty()) << app.events.front();

    engine::Runtime::getInstance()->reset();
    engine::TextureCache::getInstance()->removeAllTextures();
    // The programs belong to this window's context; the next test makes its own.
    engine::ShaderProgramCache::getInstance()->removeAll();
    engine::FileUtils::setResourceRoot("");
    surface.close();
}
