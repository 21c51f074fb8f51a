/*
 * Runs the engine on a web page's canvas: it makes an EGL context there and turns browser events
 * into calls on the surface glue. create sets up the canvas, the context and the renderer, then
 * registers the callbacks, which get the object back through their user data pointer. Pointer
 * events wait in m_touches until pollEvents sends them on; key and visibility changes flush that
 * queue first, so the game sees events in order. A lost context leaves the surface open, and its
 * return reloads the GL resources. close undoes the registration before it frees the EGL objects.
 */
#include "engine/platform/CanvasSurface.h"

#include "engine/EventListener.h"
#include "engine/GLRenderer.h"
#include "engine/Log.h"
#include "engine/platform/SurfaceGlue.h"

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <emscripten.h>
#include <emscripten/html5.h>

// canvas-input.js: the canvas's pointer events, which html5.h does not have.
extern "C" {
// The script passes `what` as a plain number that onPointer casts to CanvasSurface::Pointer, so
// both sides must use the same values.
typedef void (*CanvasPointerCallback)(void* userData, int what, int pointerId, double x, double y);
bool canvasPointerListen(const char* selector, CanvasPointerCallback callback, void* userData);
void canvasPointerUnlisten();
}

namespace engine {

namespace {
// The canvas that emscripten's EGL draws on.
constexpr const char* kCanvas = "#canvas";

// The page's keys (KeyboardEvent.key) that the engine knows; the rest stay the browser's.
struct KeyMapping {
    const char* key;
    int code;
};
constexpr KeyMapping kKeys[] = {{"Escape", KEY_BACK}};

// KEY_NONE marks a key the engine does not take; onKey then lets the browser handle it.
int engineKey(const char* key) {
    for (const KeyMapping& k : kKeys)
        if (std::strcmp(k.key, key) == 0)
            return k.code;
    return KEY_NONE;
}

CanvasSurface* self(void* userData) {
    return static_cast<CanvasSurface*>(userData);
}

void onPointer(void* userData, int what, int pointerId, double x, double y) {
    self(userData)->pointer(static_cast<CanvasSurface::Pointer>(what), pointerId, static_cast<float>(x),
                            static_cast<float>(y));
}

EM_BOOL onKey(int type, const EmscriptenKeyboardEvent* e, void* userData) {
    const int code = engineKey(e->key);
    if (code == KEY_NONE)
        return EM_FALSE;
    // Auto-repeats are not passed on, so a held key gives one press, but they are still claimed
    // from the browser below.
    if (!e->repeat)
        self(userData)->key(type == EMSCRIPTEN_EVENT_KEYDOWN, code);
    return EM_TRUE; // the key is the game's: no browser action
}

EM_BOOL onVisibility(int, const EmscriptenVisibilityChangeEvent* e, void* userData) {
    self(userData)->visibility(!e->hidden);
    return EM_FALSE;
}

EM_BOOL onContextLost(int, const void*, void* userData) {
    self(userData)->contextLost();
    return EM_TRUE; // prevented, or the browser never gives the context back
}

EM_BOOL onContextRestored(int, const void*, void* userData) {
    self(userData)->contextRestored();
    return EM_TRUE;
}

// The canvas's displayed size in device pixels.
void pageSize(int& width, int& height) {
    double cssW = 0.0, cssH = 0.0;
    emscripten_get_element_css_size(kCanvas, &cssW, &cssH);
    const double ratio = emscripten_get_device_pixel_ratio();
    // Rounded to the nearest pixel: 375 CSS pixels at a ratio of 1.5 give 563. The minimum of 1
    // keeps a canvas with no displayed size from yielding 0, which resize would ignore.
    width = std::max(1, static_cast<int>(std::lround(cssW * ratio)));
    height = std::max(1, static_cast<int>(std::lround(cssH * ratio)));
}
} // namespace

struct CanvasSurface::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

CanvasSurface::CanvasSurface() = default;

// The registered callbacks hold a raw pointer to this object, so they must be gone before it is.
CanvasSurface::~CanvasSurface() {
    close();
}

// A size of 0 × 0 means the canvas follows its displayed size on the page; only one side being 0
// is refused. On failure it logs, returns false and leaves the surface closed.
bool CanvasSurface::create(int width, int height, const GLContextAttrs& attrs) {
    // Must come before m_followsPage changes: stopListening reads the old value to know whether a
    // resize callback has to be removed.
    close();
    if (width < 0 || height < 0 || (width == 0) != (height == 0)) {
        platformLog(LOG_ERROR, "CanvasSurface", "bad size %dx%d", width, height);
        return false;
    }
    m_followsPage = width == 0;
    if (m_followsPage)
        pageSize(width, height);
    // Also the test that the canvas exists, made before there is any EGL state to undo.
    if (emscripten_set_canvas_element_size(kCanvas, width, height) != EMSCRIPTEN_RESULT_SUCCESS) {
        platformLog(LOG_ERROR, "CanvasSurface", "no canvas %s to draw on", kCanvas);
        return false;
    }
    m_state = std::make_unique<State>();
    State& s = *m_state;
    s.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (s.display == EGL_NO_DISPLAY || !eglInitialize(s.display, nullptr, nullptr)) {
        // The error code is read before close, whose own EGL calls would replace it.
        platformLog(LOG_ERROR, "CanvasSurface", "cannot initialise EGL (0x%x)", eglGetError());
        close();
        return false;
    }
    // EGL treats these sizes as minimums, so the chosen config may have more bits than asked.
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
    // The size is read back from the canvas; `this->` is needed because the parameters hide the
    // methods.
    glViewport(0, 0, this->width(), this->height());
    GLRenderer::install();
    // Last, so that a create that fails has registered no callbacks.
    listen();
    return true;
}

void CanvasSurface::listen() {
    // Input before this moment had no game to go to; from here on the surface hears it.
    m_listening = true;
    // Missing pointer input is only a warning: the surface still opens and the other callbacks are
    // set.
    if (!canvasPointerListen(kCanvas, &onPointer, this))
        platformLog(LOG_WARN, "CanvasSurface", "no pointer input: no canvas %s", kCanvas);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, this, EM_FALSE, &onKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, this, EM_FALSE, &onKey);
    emscripten_set_visibilitychange_callback(this, EM_FALSE, &onVisibility);
    emscripten_set_webglcontextlost_callback(kCanvas, this, EM_FALSE, &onContextLost);
    emscripten_set_webglcontextrestored_callback(kCanvas, this, EM_FALSE, &onContextRestored);
    if (m_followsPage)
        emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_FALSE,
                                       [](int, const EmscriptenUiEvent*, void* userData) -> EM_BOOL {
                                           self(userData)->followPage();
                                           return EM_FALSE;
                                       });
}

// Setting a null callback removes the handler, so the targets here must mirror those in listen.
// The flag makes repeated calls harmless, as when close runs on a surface that never opened.
void CanvasSurface::stopListening() {
    if (!m_listening)
        return;
    m_listening = false;
    canvasPointerUnlisten();
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_FALSE, nullptr);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_FALSE, nullptr);
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, nullptr);
    emscripten_set_webglcontextlost_callback(kCanvas, nullptr, EM_FALSE, nullptr);
    emscripten_set_webglcontextrestored_callback(kCanvas, nullptr, EM_FALSE, nullptr);
    if (m_followsPage)
        emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, nullptr);
}

void CanvasSurface::followPage() {
    int w = 0, h = 0;
    pageSize(w, h);
    resize(w, h);
}

// Can be called at any stage of create and more than once: each handle is checked before it is
// destroyed, and without a state there is nothing left to free.
void CanvasSurface::close() {
    stopListening();
    m_contextLost = false;
    if (!m_state)
        return;
    State& s = *m_state;
    if (s.display != EGL_NO_DISPLAY) {
        // Unbound first, because EGL puts off destroying a context or surface while it is current.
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

// Stays true while the WebGL context is lost, since the context handle remains; m_contextLost
// tracks that case separately.
bool CanvasSurface::isOpen() const {
    return m_state && m_state->context != EGL_NO_CONTEXT;
}

bool CanvasSurface::makeCurrent() {
    return isOpen() && eglMakeCurrent(m_state->display, m_state->surface, m_state->surface, m_state->context);
}

// Asks the canvas element itself, so this is its drawing size in pixels and not its CSS size.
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

// An unchanged size is skipped because setting a canvas's size clears it, even to the same value,
// and the game would be told of a change that did not happen.
void CanvasSurface::resize(int width, int height) {
    if (!isOpen() || width <= 0 || height <= 0 || (width == this->width() && height == this->height()))
        return;
    emscripten_set_canvas_element_size(kCanvas, width, height);
    surface::resized(width, height);
}

// Queues the event under a small touch id in place of the browser's pointer id. A finger stays in
// m_fingers from its down to its up or cancel.
void CanvasSurface::pointer(Pointer what, long pointerId, float x, float y) {
    if (!isOpen())
        return;
    auto it = std::find_if(m_fingers.begin(), m_fingers.end(),
                           [pointerId](const Finger& f) { return f.pointerId == pointerId; });
    if (what == Pointer::Down) {
        if (it != m_fingers.end())
            return; // already down: a second down of one pointer means nothing new
        // The lowest free id: with 0, 1 and 2 down, lifting 1 makes the next finger 1 again.
        int id = 0;
        while (std::any_of(m_fingers.begin(), m_fingers.end(), [id](const Finger& f) { return f.id == id; }))
            ++id;
        m_fingers.push_back({pointerId, id});
        m_touches.push_back({what, id, x, y});
        return;
    }
    // A pointer that is not down, such as a mouse moving with no button pressed, produces no
    // touch.
    if (it == m_fingers.end())
        return;
    m_touches.push_back({what, it->id, x, y});
    // The id is free at once, even with the up still queued: a new down with the same id is queued
    // behind it, so the game sees the old touch end first.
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

// Acts only on a real change, so the game gets paused and resumed in turn, never the same one
// twice in a row.
void CanvasSurface::visibility(bool visible) {
    if (!isOpen() || visible == !m_hidden)
        return;
    // Touches made before the change reach the game before it is paused or resumed.
    dispatchTouches();
    m_hidden = !visible;
    if (m_hidden)
        surface::paused();
    else
        surface::resumed();
}

// Only records the loss; input and events go on as before. The flag lets contextRestored ignore a
// restore with no loss before it.
void CanvasSurface::contextLost() {
    if (!isOpen() || m_contextLost)
        return;
    m_contextLost = true;
    platformLog(LOG_WARN, "CanvasSurface",
                "the WebGL context was lost: the game goes on undrawn until it comes back");
}

void CanvasSurface::contextRestored() {
    if (!isOpen() || !m_contextLost)
        return;
    m_contextLost = false;
    // The same context object, emptied: every program, texture and buffer again.
    GLRenderer::reloadGLResources();
    // A restored WebGL context starts with default state, so the viewport has to be set again too.
    glViewport(0, 0, width(), height());
    platformLog(LOG_INFO, "CanvasSurface", "the WebGL context is back");
}

// Events queued by a handler during the loop go to the new m_touches and wait for the next
// dispatch; the loop's own list does not change under it.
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

// Delivers the queued touches; false tells the caller that the surface is closed.
bool CanvasSurface::pollEvents() {
    if (!isOpen())
        return false;
    dispatchTouches();
    return true;
}

} // namespace engine
