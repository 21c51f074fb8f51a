#include "engine/platform/WindowSurface.h"

#include "engine/EventListener.h"
#include "engine/GLRenderer.h"
#include "engine/Log.h"
#include "engine/platform/SurfaceGlue.h"

#include <SDL.h>

#include <cstdlib>
#include <map>

namespace engine {

struct WindowSurface::State {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool mouseDown = false;
    bool paused = false;
    std::map<SDL_FingerID, int> fingers;
    int nextFingerId = 1;
};

namespace {
bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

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
} // namespace

WindowSurface::WindowSurface() = default;

WindowSurface::~WindowSurface() {
    close();
}

bool WindowSurface::create(int width, int height, const GLContextAttrs& attrs) {
    close();
    m_closed = false;
    if (width <= 0 || height <= 0) {
        platformLog(LOG_ERROR, "WindowSurface", "bad size %dx%d", width, height);
        return false;
    }
    if (!hasDisplay()) {
        platformLog(LOG_ERROR, "WindowSurface", "no display: DISPLAY is not set");
        return false;
    }
    // SDL's video and its GL library stay loaded for the process once started: a
    // window made again reuses them, and the GL driver is never unloaded under
    // allocations it still owns.
    static bool s_videoReady = false;
    if (!s_videoReady) {
        // GLX cannot make ES contexts on these machines; EGL can.
        SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            platformLog(LOG_ERROR, "WindowSurface", "no display: %s", SDL_GetError());
            return false;
        }
        if (SDL_GL_LoadLibrary(nullptr) != 0) {
            platformLog(LOG_ERROR, "WindowSurface", "no GL library: %s", SDL_GetError());
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            return false;
        }
        s_videoReady = true;
    }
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
    m_state->window = SDL_CreateWindow("Tonefall", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                       height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (m_state->window)
        m_state->context = SDL_GL_CreateContext(m_state->window);
    if (!m_state->window || !m_state->context || SDL_GL_MakeCurrent(m_state->window, m_state->context) != 0) {
        platformLog(LOG_ERROR, "WindowSurface", "cannot make a %dx%d GL ES 2 window: %s", width, height,
                    SDL_GetError());
        close();
        return false;
    }
    if (SDL_GL_SetSwapInterval(1) != 0)
        SDL_GL_SetSwapInterval(0);
    GLRenderer::install();
    return true;
}

void WindowSurface::close() {
    if (!m_state)
        return;
    if (m_state->context)
        SDL_GL_DeleteContext(m_state->context);
    if (m_state->window)
        SDL_DestroyWindow(m_state->window);
    m_state.reset();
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

bool WindowSurface::pollEvents() {
    if (!isOpen())
        return false;
    State& s = *m_state;
    int windowW = 1, windowH = 1;
    SDL_GetWindowSize(s.window, &windowW, &windowH);
    const float toPixelsX = static_cast<float>(width()) / static_cast<float>(windowW > 0 ? windowW : 1);
    const float toPixelsY = static_cast<float>(height()) / static_cast<float>(windowH > 0 ? windowH : 1);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            m_closed = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                m_closed = true;
            } else if (e.window.event == SDL_WINDOWEVENT_MINIMIZED && !s.paused) {
                s.paused = true;
                surface::paused();
            } else if (e.window.event == SDL_WINDOWEVENT_RESTORED && s.paused) {
                s.paused = false;
                surface::resumed();
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            // Touch screens also send mouse events; the finger events already carry them.
            if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT && !s.mouseDown) {
                s.mouseDown = true;
                surface::touchBegan(0, e.button.x * toPixelsX, e.button.y * toPixelsY);
            }
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.which != SDL_TOUCH_MOUSEID && s.mouseDown)
                surface::touchMoved(0, e.motion.x * toPixelsX, e.motion.y * toPixelsY);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.which != SDL_TOUCH_MOUSEID && e.button.button == SDL_BUTTON_LEFT && s.mouseDown) {
                s.mouseDown = false;
                surface::touchEnded(0, e.button.x * toPixelsX, e.button.y * toPixelsY);
            }
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // Finger positions are normalised to the window.
            const float x = e.tfinger.x * static_cast<float>(width());
            const float y = e.tfinger.y * static_cast<float>(height());
            auto it = s.fingers.find(e.tfinger.fingerId);
            if (e.type == SDL_FINGERDOWN) {
                if (it == s.fingers.end())
                    it = s.fingers.emplace(e.tfinger.fingerId, s.nextFingerId++).first;
                surface::touchBegan(it->second, x, y);
            } else if (it != s.fingers.end()) {
                if (e.type == SDL_FINGERMOTION) {
                    surface::touchMoved(it->second, x, y);
                } else {
                    surface::touchEnded(it->second, x, y);
                    s.fingers.erase(it);
                }
            }
            break;
        }
        case SDL_KEYDOWN:
            if (!e.key.repeat) {
                int key = engineKey(e.key.keysym.sym);
                if (key != KEY_NONE)
                    surface::keyPressed(key);
            }
            break;
        case SDL_KEYUP: {
            int key = engineKey(e.key.keysym.sym);
            if (key != KEY_NONE)
                surface::keyReleased(key);
            break;
        }
        default:
            break;
        }
    }
    return !m_closed;
}

std::unique_ptr<Surface> createWindowSurface() {
    return std::make_unique<WindowSurface>();
}

} // namespace engine
