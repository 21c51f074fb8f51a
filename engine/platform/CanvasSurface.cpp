#include "engine/platform/CanvasSurface.h"

#include "engine/GLRenderer.h"
#include "engine/Log.h"
#include "engine/platform/SurfaceGlue.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <algorithm>
#include <emscripten/html5.h>

namespace engine {

namespace {
// The canvas that emscripten's EGL draws on.
constexpr const char* kCanvas = "#canvas";
} // namespace

struct CanvasSurface::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

CanvasSurface::CanvasSurface() = default;

CanvasSurface::~CanvasSurface() {
    close();
}

bool CanvasSurface::create(int width, int height, const GLContextAttrs& attrs) {
    close();
    if (width < 0 || height < 0 || (width == 0) != (height == 0)) {
        platformLog(LOG_ERROR, "CanvasSurface", "bad size %dx%d", width, height);
        return false;
    }
    if (width > 0 &&
        emscripten_set_canvas_element_size(kCanvas, width, height) != EMSCRIPTEN_RESULT_SUCCESS) {
        platformLog(LOG_ERROR, "CanvasSurface", "no canvas %s to draw on", kCanvas);
        return false;
    }
    m_state = std::make_unique<State>();
    State& s = *m_state;
    s.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (s.display == EGL_NO_DISPLAY || !eglInitialize(s.display, nullptr, nullptr)) {
        platformLog(LOG_ERROR, "CanvasSurface", "cannot initialise EGL (0x%x)", eglGetError());
        close();
        return false;
    }
    const EGLint configAttribs[] = {EGL_RED_SIZE,   attrs.redBits,   EGL_GREEN_SIZE,   attrs.greenBits,
                                    EGL_BLUE_SIZE,  attrs.blueBits,  EGL_ALPHA_SIZE,   attrs.alphaBits,
                                    EGL_DEPTH_SIZE, attrs.depthBits, EGL_STENCIL_SIZE, attrs.stencilBits,
                                    EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(s.display, configAttribs, &config, 1, &count) || count < 1) {
        platformLog(LOG_ERROR, "CanvasSurface", "no WebGL config for %d/%d/%d/%d/%d/%d bits", attrs.redBits,
                    attrs.greenBits, attrs.blueBits, attrs.alphaBits, attrs.depthBits, attrs.stencilBits);
        close();
        return false;
    }
    s.surface = eglCreateWindowSurface(s.display, config, 0, nullptr);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    if (s.surface != EGL_NO_SURFACE)
        s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, contextAttribs);
    if (s.surface == EGL_NO_SURFACE || s.context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(s.display, s.surface, s.surface, s.context)) {
        platformLog(LOG_ERROR, "CanvasSurface", "the page cannot make a WebGL context (0x%x)", eglGetError());
        close();
        return false;
    }
    glViewport(0, 0, this->width(), this->height());
    GLRenderer::install();
    return true;
}

void CanvasSurface::close() {
    if (!m_state)
        return;
    State& s = *m_state;
    if (s.display != EGL_NO_DISPLAY) {
        eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (s.context != EGL_NO_CONTEXT)
            eglDestroyContext(s.display, s.context);
        if (s.surface != EGL_NO_SURFACE)
            eglDestroySurface(s.display, s.surface);
    }
    m_state.reset();
    m_touches.clear();
    m_fingers.clear();
}

bool CanvasSurface::isOpen() const {
    return m_state && m_state->context != EGL_NO_CONTEXT;
}

bool CanvasSurface::makeCurrent() {
    return isOpen() && eglMakeCurrent(m_state->display, m_state->surface, m_state->surface, m_state->context);
}

int CanvasSurface::width() const {
    int w = 0, h = 0;
    emscripten_get_canvas_element_size(kCanvas, &w, &h);
    return w;
}

int CanvasSurface::height() const {
    int w = 0, h = 0;
    emscripten_get_canvas_element_size(kCanvas, &w, &h);
    return h;
}

void CanvasSurface::resize(int width, int height) {
    if (!isOpen() || width <= 0 || height <= 0 || (width == this->width() && height == this->height()))
        return;
    emscripten_set_canvas_element_size(kCanvas, width, height);
    surface::resized(width, height);
}

void CanvasSurface::pointer(Pointer what, long pointerId, float x, float y) {
    if (!isOpen())
        return;
    auto it = std::find_if(m_fingers.begin(), m_fingers.end(),
                           [pointerId](const Finger& f) { return f.pointerId == pointerId; });
    if (what == Pointer::Down) {
        if (it != m_fingers.end())
            return; // already down: a second down of one pointer means nothing new
        int id = 0;
        while (std::any_of(m_fingers.begin(), m_fingers.end(), [id](const Finger& f) { return f.id == id; }))
            ++id;
        m_fingers.push_back({pointerId, id});
        m_touches.push_back({what, id, x, y});
        return;
    }
    if (it == m_fingers.end())
        return;
    m_touches.push_back({what, it->id, x, y});
    if (what != Pointer::Move)
        m_fingers.erase(it);
}

void CanvasSurface::key(bool down, int keyCode) {
    if (!isOpen())
        return;
    dispatchTouches(); // in the order they came
    if (down)
        surface::keyPressed(keyCode);
    else
        surface::keyReleased(keyCode);
}

void CanvasSurface::visibility(bool visible) {
    if (!isOpen() || visible == !m_hidden)
        return;
    dispatchTouches();
    m_hidden = !visible;
    if (m_hidden)
        surface::paused();
    else
        surface::resumed();
}

void CanvasSurface::dispatchTouches() {
    // Swapped out first: a handler may queue more.
    std::vector<Touch> touches;
    touches.swap(m_touches);
    for (const Touch& t : touches) {
        switch (t.what) {
        case Pointer::Down:
            surface::touchBegan(t.id, t.x, t.y);
            break;
        case Pointer::Move:
            surface::touchMoved(t.id, t.x, t.y);
            break;
        case Pointer::Up:
            surface::touchEnded(t.id, t.x, t.y);
            break;
        case Pointer::Cancel:
            surface::touchCancelled(t.id, t.x, t.y);
            break;
        }
    }
}

bool CanvasSurface::pollEvents() {
    if (!isOpen())
        return false;
    dispatchTouches();
    return true;
}

} // namespace engine
