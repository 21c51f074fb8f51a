#include "engine/platform/WindowSurface.h"

#include "engine/EventListener.h"
#include "engine/GLRenderer.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/platform/DropUri.h"
#include "engine/platform/SurfaceGlue.h"
#include "engine/platform/WindowX11.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace engine {

struct WindowSurface::State {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool mouseDown = false;
    bool paused = false;
    bool swallowEnterUp = false; // the Enter of an Alt+Enter is not the game's
    bool uriListTaken = false;   // the drop under way was read here: SDL's files of it are not
    int drawableW = 0;
    int drawableH = 0;
    WindowRect windowed;       // where the window was before it went fullscreen
    bool coversScreen = false; // fullscreen made by hand, where no window manager does it
    std::string title = "Tonefall";
    std::map<SDL_FingerID, int> fingers;
    int nextFingerId = 1;
};

namespace {
// Engine key codes for the keys the game hears; everything else is dropped.
struct KeyMapping {
    SDL_Keycode sdl;
    int engine;
};
const KeyMapping kKeys[] = {
    {SDLK_ESCAPE, KEY_BACK}, {SDLK_AC_BACK, KEY_BACK}, {SDLK_SPACE, KEY_SPACE}, {SDLK_RETURN, KEY_ENTER}};

int engineKey(SDL_Keycode key) {
    for (const KeyMapping& k : kKeys)
        if (k.sdl == key)
            return k.engine;
    return KEY_NONE;
}

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A window smaller than this cannot show the field.
constexpr int kMinWidth = 90;
constexpr int kMinHeight = 160;

} // namespace

WindowRect placeWindow(const WindowRect& usable, int width, int height) {
    WindowRect r;
    r.width = width;
    r.height = height;
    if (width <= 0 || height <= 0) {
        r.height = std::max(kMinHeight, usable.height * 9 / 10);
        r.width = std::max(kMinWidth, (r.height * 9 + 8) / 16);
        const int maxWidth = usable.width * 9 / 10;
        if (r.width > maxWidth && maxWidth >= kMinWidth) {
            r.width = maxWidth;
            r.height = std::max(kMinHeight, (r.width * 16 + 4) / 9);
        }
    }
    r.x = usable.x + std::max(0, (usable.width - r.width) / 2);
    r.y = usable.y + std::max(0, (usable.height - r.height) / 2);
    return r;
}

namespace {
enum class GLPath { Undecided, Glx, Egl };
// Decided by the first window of the process, kept for every later one.
GLPath s_glPath = GLPath::Undecided;
// The window class, for SDL's video as it starts.
std::string s_appId;
// How long a new window may wait for the window manager to show it.
double s_showWait = 30.0;

bool onGlx() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0 &&
           !SDL_GetHintBoolean(SDL_HINT_VIDEO_X11_FORCE_EGL, SDL_FALSE);
}

// Leaves GLX for EGL: SDL reloads its GL library through EGL for the windows made after.
bool switchToEgl(std::string& error) {
    SDL_GL_UnloadLibrary();
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
        error = std::string("no GL ES library: ") + SDL_GetError();
        return false;
    }
    return true;
}
} // namespace

WindowSurface::WindowSurface() = default;

WindowSurface::~WindowSurface() {
    close();
}

bool WindowSurface::openDisplay(std::string& error, bool* noGL) {
    if (noGL)
        *noGL = false;
    // SDL's video and its GL library stay loaded for the process once started: a
    // window made again reuses them, and the GL driver is never unloaded under
    // allocations it still owns.
    static bool s_videoReady = false;
    if (s_videoReady)
        return true;
    const char* x11 = nonEmptyEnv("DISPLAY");
    const char* wayland = nonEmptyEnv("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        error =
            "no display (neither DISPLAY nor WAYLAND_DISPLAY is set); run with --headless or under xvfb-run";
        return false;
    }
    // SDL reads the window class from these as its video starts.
    if (!s_appId.empty()) {
        setenv("SDL_VIDEO_X11_WMCLASS", s_appId.c_str(), 0);
        setenv("SDL_VIDEO_WAYLAND_WMCLASS", s_appId.c_str(), 0);
    }
    // On X11, GLX first: its software path hands frames to the X server in shared memory,
    // where EGL sends every frame through the socket. create() falls back to EGL when GLX
    // cannot make the context. A choice in the environment stands as it is.
    if (!nonEmptyEnv(SDL_HINT_VIDEO_X11_FORCE_EGL))
        SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "0");
    // Only the window systems the environment names: left to itself SDL falls back to
    // an off-screen driver when the display cannot be reached, and the game would run
    // where nobody sees it.
    struct Candidate {
        const char* driver;
        const char* variable;
        const char* value;
    };
    std::vector<Candidate> candidates;
    // A driver the user names is the user's choice.
    const char* asked = nonEmptyEnv("SDL_VIDEODRIVER");
    if (asked) {
        candidates.push_back({asked, "SDL_VIDEODRIVER", asked});
    } else {
        if (x11)
            candidates.push_back({"x11", "DISPLAY", x11});
        if (wayland)
            candidates.push_back({"wayland", "WAYLAND_DISPLAY", wayland});
    }
    bool started = false;
    for (const Candidate& c : candidates) {
        if (!asked)
            SDL_SetHint(SDL_HINT_VIDEODRIVER, c.driver);
        // SDL's own words ("x11 not available") say no more than the line below.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
            started = true;
            break;
        }
    }
    if (!started && asked) {
        error = std::string("the video driver \"") + asked +
                "\" (SDL_VIDEODRIVER) cannot start: " + SDL_GetError();
        return false;
    }
    if (!started) {
        const Candidate& first = candidates.front();
        error = std::string(first.variable) + " \"" + first.value + "\" cannot be reached";
        return false;
    }
    // Without libGL's GLX there is still EGL.
    bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
    if (!loaded && onGlx()) {
        // SDL's X11 video picks its GL functions when it starts: start it again for EGL.
        platformLog(LOG_INFO, "WindowSurface", "no GLX (%s): trying EGL", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
        // An X server whose last client has gone starts over, refusing connections for a moment.
        bool restarted = false;
        for (int i = 0; i < 40 && !restarted; ++i) {
            restarted = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            if (!restarted)
                SDL_Delay(25);
        }
        loaded = restarted && SDL_GL_LoadLibrary(nullptr) == 0;
        if (!loaded)
            error = std::string("no GL ES library: ") + SDL_GetError();
    } else if (!loaded) {
        error = std::string("no GL ES library: ") + SDL_GetError();
    }
    if (!loaded) {
        if (noGL)
            *noGL = true;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0)
        x11::watch();
    s_videoReady = true;
    return true;
}

void WindowSurface::setAppId(const std::string& id) {
    s_appId = id;
}

void WindowSurface::setShowWait(double seconds) {
    s_showWait = seconds;
}

void WindowSurface::setDisplayLostHandler(void (*handler)()) {
    x11::setDisplayLostHandler(handler);
}

bool WindowSurface::create(int width, int height, const GLContextAttrs& attrs) {
    close();
    m_closed = false;
    m_error.clear();
    if (width < 0 || height < 0 || (width == 0) != (height == 0)) {
        m_error = "bad window size " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    if (!openDisplay(m_error))
        return false;
    SDL_Rect bounds{};
    WindowRect usable{0, 0, 540 * 10 / 9, 960 * 10 / 9}; // no display size known: 540 x 960
    if (SDL_GetDisplayUsableBounds(0, &bounds) == 0 || SDL_GetDisplayBounds(0, &bounds) == 0)
        usable = WindowRect{bounds.x, bounds.y, bounds.w, bounds.h};
    const WindowRect place = placeWindow(usable, width, height);

    if (!openWindow(place, attrs)) {
        const bool retry = s_glPath == GLPath::Undecided && onGlx();
        const std::string glxError = m_error;
        if (!retry || !switchToEgl(m_error) || !openWindow(place, attrs)) {
            close();
            return false;
        }
        platformLog(LOG_INFO, "WindowSurface", "presenting through EGL: GLX could not make the context (%s)",
                    glxError.c_str());
        s_glPath = GLPath::Egl;
    } else if (s_glPath == GLPath::Undecided) {
        s_glPath = onGlx() ? GLPath::Glx : GLPath::Egl;
        platformLog(LOG_INFO, "WindowSurface", "presenting through %s",
                    s_glPath == GLPath::Glx ? "GLX (shared memory with the X server)" : "EGL");
    }
    // Created hidden, shown here: SDL's own show waits without end for the window
    // manager to map the window, which one that is still starting never does.
    if (!x11::showWindow(m_state->window, s_showWait, m_error)) {
        close();
        return false;
    }
    x11::follow(m_state->window, this, [](void* surface, const std::string& list) {
        static_cast<WindowSurface*>(surface)->takeUriList(list);
    });
    // Resizing stops short of a window too small to show the field (or of the size
    // asked for, when that is smaller still).
    SDL_SetWindowMinimumSize(m_state->window, std::min(kMinWidth, place.width),
                             std::min(kMinHeight, place.height));
    if (SDL_GL_SetSwapInterval(1) != 0)
        SDL_GL_SetSwapInterval(0);
    applyIcon();
    SDL_GL_GetDrawableSize(m_state->window, &m_state->drawableW, &m_state->drawableH);
    GLRenderer::install();
    return true;
}

bool WindowSurface::openWindow(const WindowRect& place, const GLContextAttrs& attrs) {
    close();
    m_state = std::make_unique<State>();
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, attrs.redBits);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, attrs.greenBits);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, attrs.blueBits);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, attrs.alphaBits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, attrs.depthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, attrs.stencilBits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    m_state->window = SDL_CreateWindow("Tonefall", place.x, place.y, place.width, place.height,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (m_state->window)
        m_state->context = SDL_GL_CreateContext(m_state->window);
    if (!m_state->window || !m_state->context || SDL_GL_MakeCurrent(m_state->window, m_state->context) != 0) {
        m_error = "cannot make a " + std::to_string(place.width) + "x" + std::to_string(place.height) +
                  " GL ES 2 window: " + SDL_GetError();
        close();
        return false;
    }
    return true;
}

void WindowSurface::applyIcon() {
    m_hasIcon = false;
    if (m_iconPath.empty())
        return;
    Image icon;
    std::string error;
    if (!Image::loadPng(m_iconPath, icon, error)) {
        platformLog(LOG_WARN, "WindowSurface", "no window icon %s: %s", m_iconPath.c_str(), error.c_str());
        return;
    }
    SDL_Surface* pixels = SDL_CreateRGBSurfaceWithFormatFrom(icon.pixels.data(), icon.width, icon.height, 32,
                                                             icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!pixels) {
        platformLog(LOG_WARN, "WindowSurface", "no window icon: %s", SDL_GetError());
        return;
    }
    SDL_SetWindowIcon(m_state->window, pixels); // SDL keeps its own copy
    SDL_FreeSurface(pixels);
    m_hasIcon = true;
}

void WindowSurface::toggleFullscreen() {
    if (!isOpen())
        return;
    State& s = *m_state;
    const bool leaving = isFullscreen();
    if (!leaving) {
        SDL_GetWindowPosition(s.window, &s.windowed.x, &s.windowed.y);
        SDL_GetWindowSize(s.window, &s.windowed.width, &s.windowed.height);
    }
    if (s.coversScreen) {
        s.coversScreen = false;
        SDL_SetWindowBordered(s.window, SDL_TRUE);
    } else if (!leaving && !x11::windowManagerMakesFullscreen(s.window)) {
        // Nobody would make it fullscreen: cover the screen with the window itself.
        SDL_Rect screen{};
        if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(s.window)), &screen) != 0) {
            platformLog(LOG_WARN, "WindowSurface", "cannot toggle fullscreen: %s", SDL_GetError());
            return;
        }
        s.coversScreen = true;
        SDL_SetWindowBordered(s.window, SDL_FALSE);
        SDL_SetWindowPosition(s.window, screen.x, screen.y);
        SDL_SetWindowSize(s.window, screen.w, screen.h);
        SDL_RaiseWindow(s.window);
        return;
    } else if (SDL_SetWindowFullscreen(s.window, leaving ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        platformLog(LOG_WARN, "WindowSurface", "cannot toggle fullscreen: %s", SDL_GetError());
        return;
    }
    if (leaving && s.windowed.width > 0) {
        // Without a window manager nobody gives the window its old place back.
        SDL_SetWindowSize(s.window, s.windowed.width, s.windowed.height);
        SDL_SetWindowPosition(s.window, s.windowed.x, s.windowed.y);
    }
}

bool WindowSurface::isFullscreen() const {
    return isOpen() && (m_state->coversScreen ||
                        (SDL_GetWindowFlags(m_state->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0);
}

void WindowSurface::windowedSize(int& width, int& height) const {
    width = height = 0;
    if (!isOpen())
        return;
    if (isFullscreen() && m_state->windowed.width > 0) {
        width = m_state->windowed.width;
        height = m_state->windowed.height;
        return;
    }
    SDL_GetWindowSize(m_state->window, &width, &height);
}

void WindowSurface::setTitle(const std::string& title) {
    if (!isOpen())
        return;
    m_state->title = title;
    if (!x11::setTitle(m_state->window, title))
        SDL_SetWindowTitle(m_state->window, title.c_str());
}

std::string WindowSurface::title() const {
    return isOpen() ? m_state->title : "";
}

std::string WindowSurface::takeDroppedFile() {
    std::string file;
    file.swap(m_droppedFile);
    return file;
}

uint32_t WindowSurface::windowId() const {
    return isOpen() ? SDL_GetWindowID(m_state->window) : 0;
}

void WindowSurface::takeUriList(const std::string& list) {
    if (!m_state)
        return;
    m_state->uriListTaken = true;
    if (!m_droppedFile.empty() || !m_refusedDrop.empty())
        return; // the first drop waits to be taken
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    m_droppedFile = fileOfUriList(list, host, m_refusedDrop);
}

std::string WindowSurface::takeRefusedDrop() {
    std::string refused;
    refused.swap(m_refusedDrop);
    return refused;
}

void WindowSurface::close() {
    x11::unfollow(this);
    if (!m_state)
        return;
    if (m_state->context)
        SDL_GL_DeleteContext(m_state->context);
    if (m_state->window)
        SDL_DestroyWindow(m_state->window);
    m_state.reset();
    m_hasIcon = false;
}

bool WindowSurface::isOpen() const {
    return m_state && m_state->context;
}

bool WindowSurface::makeCurrent() {
    return isOpen() && SDL_GL_MakeCurrent(m_state->window, m_state->context) == 0;
}

void WindowSurface::present() {
    if (isOpen())
        SDL_GL_SwapWindow(m_state->window);
}

int WindowSurface::width() const {
    int w = 0, h = 0;
    if (isOpen())
        SDL_GL_GetDrawableSize(m_state->window, &w, &h);
    return w;
}

int WindowSurface::height() const {
    int w = 0, h = 0;
    if (isOpen())
        SDL_GL_GetDrawableSize(m_state->window, &w, &h);
    return h;
}

// pollEvents' handlers: one row an SDL event type, one a window event, each doing
// what the game hears of it.
struct WindowSurface::Input {
    using Handler = void (*)(Input& in, const SDL_Event& e);
    struct Row {
        Uint32 type;
        Handler handle;
    };

    WindowSurface& surface;
    State& s;
    // Mouse positions are in window units; the drawable may have more pixels (high DPI).
    float toPixelsX = 1.0f;
    float toPixelsY = 1.0f;

    void measure() {
        int windowW = 1, windowH = 1;
        SDL_GetWindowSize(s.window, &windowW, &windowH);
        toPixelsX = static_cast<float>(surface.width()) / static_cast<float>(windowW > 0 ? windowW : 1);
        toPixelsY = static_cast<float>(surface.height()) / static_cast<float>(windowH > 0 ? windowH : 1);
    }

    static void dispatch(const Row* rows, size_t count, Uint32 type, Input& in, const SDL_Event& e) {
        for (size_t i = 0; i < count; ++i)
            if (rows[i].type == type) {
                rows[i].handle(in, e);
                return;
            }
    }

    static void close(Input& in, const SDL_Event&) { in.surface.m_closed = true; }

    static void minimized(Input& in, const SDL_Event&) {
        if (!in.s.paused) {
            in.s.paused = true;
            surface::paused();
        }
    }

    static void restored(Input& in, const SDL_Event&) {
        if (in.s.paused) {
            in.s.paused = false;
            surface::resumed();
        }
    }

    static void sizeChanged(Input& in, const SDL_Event&) {
        in.measure();
        const int w = in.surface.width(), h = in.surface.height();
        if (w > 0 && h > 0 && (w != in.s.drawableW || h != in.s.drawableH)) {
            in.s.drawableW = w;
            in.s.drawableH = h;
            surface::resized(w, h);
        }
    }

    static void window(Input& in, const SDL_Event& e) {
        static const Row kWindowRows[] = {
            {SDL_WINDOWEVENT_CLOSE, close},
            {SDL_WINDOWEVENT_MINIMIZED, minimized},
            {SDL_WINDOWEVENT_RESTORED, restored},
            {SDL_WINDOWEVENT_SIZE_CHANGED, sizeChanged},
        };
        dispatch(kWindowRows, std::size(kWindowRows), e.window.event, in, e);
    }

    // Touch screens also send mouse events; the finger events already carry them.
    static void mouseDown(Input& in, const SDL_Event& e) {
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT && !in.s.mouseDown) {
            in.s.mouseDown = true;
            surface::touchBegan(0, e.button.x * in.toPixelsX, e.button.y * in.toPixelsY);
        }
    }

    static void mouseMotion(Input& in, const SDL_Event& e) {
        if (e.motion.which != SDL_TOUCH_MOUSEID && in.s.mouseDown)
            surface::touchMoved(0, e.motion.x * in.toPixelsX, e.motion.y * in.toPixelsY);
    }

    static void mouseUp(Input& in, const SDL_Event& e) {
        if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT && in.s.mouseDown) {
            in.s.mouseDown = false;
            surface::touchEnded(0, e.button.x * in.toPixelsX, e.button.y * in.toPixelsY);
        }
    }

    static void finger(Input& in, const SDL_Event& e) {
        // Finger positions are normalised to the window.
        const float x = e.tfinger.x * static_cast<float>(in.surface.width());
        const float y = e.tfinger.y * static_cast<float>(in.surface.height());
        auto& fingers = in.s.fingers;
        auto it = fingers.find(e.tfinger.fingerId);
        if (e.type == SDL_FINGERDOWN) {
            if (it == fingers.end())
                it = fingers.emplace(e.tfinger.fingerId, in.s.nextFingerId++).first;
            surface::touchBegan(it->second, x, y);
        } else if (it != fingers.end()) {
            if (e.type == SDL_FINGERMOTION) {
                surface::touchMoved(it->second, x, y);
            } else {
                surface::touchEnded(it->second, x, y);
                fingers.erase(it);
            }
        }
    }

    static void keyDown(Input& in, const SDL_Event& e) {
        if (e.key.repeat)
            return;
        const SDL_Keycode sym = e.key.keysym.sym;
        if (sym == SDLK_F11 || (sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT))) {
            in.s.swallowEnterUp = in.s.swallowEnterUp || sym == SDLK_RETURN;
            in.surface.toggleFullscreen();
            return;
        }
        int key = engineKey(sym);
        if (key != KEY_NONE)
            surface::keyPressed(key);
    }

    static void keyUp(Input& in, const SDL_Event& e) {
        if (e.key.keysym.sym == SDLK_RETURN && in.s.swallowEnterUp) {
            in.s.swallowEnterUp = false;
            return;
        }
        int key = engineKey(e.key.keysym.sym);
        if (key != KEY_NONE)
            surface::keyReleased(key);
    }

    // Only a file is a song; SDL hands over the text for us to free. A drop whose
    // list was read as it arrived is taken already.
    static void drop(Input& in, const SDL_Event& e) {
        if (e.type == SDL_DROPCOMPLETE)
            in.s.uriListTaken = false;
        else if (e.type == SDL_DROPFILE && e.drop.file && !in.s.uriListTaken &&
                 in.surface.m_droppedFile.empty())
            in.surface.m_droppedFile = e.drop.file;
        SDL_free(e.drop.file);
    }

    static const Row kRows[];
};

const WindowSurface::Input::Row WindowSurface::Input::kRows[] = {
    {SDL_QUIT, close},
    {SDL_WINDOWEVENT, window},
    {SDL_MOUSEBUTTONDOWN, mouseDown},
    {SDL_MOUSEMOTION, mouseMotion},
    {SDL_MOUSEBUTTONUP, mouseUp},
    {SDL_FINGERDOWN, finger},
    {SDL_FINGERMOTION, finger},
    {SDL_FINGERUP, finger},
    {SDL_KEYDOWN, keyDown},
    {SDL_KEYUP, keyUp},
    {SDL_DROPFILE, drop},
    {SDL_DROPTEXT, drop},
    {SDL_DROPCOMPLETE, drop},
};

bool WindowSurface::pollEvents() {
    if (!isOpen())
        return false;
    Input in{*this, *m_state};
    in.measure();
    SDL_Event e;
    while (SDL_PollEvent(&e))
        Input::dispatch(Input::kRows, std::size(Input::kRows), e.type, in, e);
    // Destroyed from outside: as closed by the user.
    if (x11::windowGone())
        m_closed = true;
    return !m_closed;
}

} // namespace engine
