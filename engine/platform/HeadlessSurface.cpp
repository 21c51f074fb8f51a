/*
 * Renders off screen into an EGL pbuffer on Mesa's surfaceless platform. The display is opened
 * once and shared, while each surface owns its own context and pbuffer in State. create() closes
 * what was there, picks a config, makes the pbuffer and context, and makes them current before any
 * GL call is issued. A failure on the way goes through close(), which copes with a half-built
 * State, so the object ends up closed and can be created again.
 */
#include "engine/platform/HeadlessSurface.h"

#include "engine/GLRenderer.h"
#include "engine/Log.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>

namespace engine {

namespace {
// Every headless surface shares one display, initialised once and kept for the
// process's life: terminating it would unload the driver under objects still cached.
EGLDisplay g_display = EGL_NO_DISPLAY;

EGLDisplay acquireDisplay() {
    if (g_display != EGL_NO_DISPLAY)
        return g_display;
    // Asked of EGL_NO_DISPLAY, the query lists client extensions, those known before a display
    // exists; it returns null where EGL does not support that.
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless")) {
        platformLog(LOG_ERROR, "HeadlessSurface", "EGL has no surfaceless platform");
        return EGL_NO_DISPLAY;
    }
    // An extension's entry point need not be exported by the EGL library, so it is looked up at
    // run time.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        platformLog(LOG_ERROR, "HeadlessSurface", "eglGetPlatformDisplayEXT is missing");
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) {
        platformLog(LOG_ERROR, "HeadlessSurface", "cannot initialise the surfaceless display (0x%x)",
                    eglGetError());
        return EGL_NO_DISPLAY;
    }
    // Stored only after eglInitialize succeeded, so a failed attempt is not cached and the next
    // call tries again.
    g_display = display;
    return display;
}
} // namespace

bool HeadlessSurface::openDisplay() {
    return acquireDisplay() != EGL_NO_DISPLAY;
}

struct HeadlessSurface::State {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
};

HeadlessSurface::HeadlessSurface() = default;

HeadlessSurface::~HeadlessSurface() {
    close();
}

bool HeadlessSurface::create(int width, int height, const GLContextAttrs& attrs) {
    // Comes before the size check: even a create() refused for its size leaves the surface closed.
    close();
    if (width <= 0 || height <= 0) {
        platformLog(LOG_ERROR, "HeadlessSurface", "bad size %dx%d", width, height);
        return false;
    }
    EGLDisplay display = acquireDisplay();
    if (display == EGL_NO_DISPLAY)
        return false;
    m_state = std::make_unique<State>();
    m_state->display = display;

    const EGLint configAttribs[] = {
        EGL_SURFACE_TYPE,  EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_RED_SIZE,
        attrs.redBits,     EGL_GREEN_SIZE,  attrs.greenBits,     EGL_BLUE_SIZE,      attrs.blueBits,
        EGL_ALPHA_SIZE,    attrs.alphaBits, EGL_DEPTH_SIZE,      attrs.depthBits,    EGL_STENCIL_SIZE,
        attrs.stencilBits, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches, with count 0, hence the separate test.
    // The bit sizes asked for are minimums, so the config may have more.
    if (!eglBindAPI(EGL_OPENGL_ES_API) || !eglChooseConfig(display, configAttribs, &config, 1, &count) ||
        count < 1) {
        platformLog(LOG_ERROR, "HeadlessSurface", "no pbuffer config for %d/%d/%d/%d/%d/%d bits",
                    attrs.redBits, attrs.greenBits, attrs.blueBits, attrs.alphaBits, attrs.depthBits,
                    attrs.stencilBits);
        close();
        return false;
    }
    const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    m_state->surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    // Skipped when the pbuffer failed, so that eglGetError below still reports that failure and
    // not a later call's.
    if (m_state->surface != EGL_NO_SURFACE)
        m_state->context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (m_state->surface == EGL_NO_SURFACE || m_state->context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, m_state->surface, m_state->surface, m_state->context)) {
        // The error is read before close(), whose own EGL calls would replace it.
        platformLog(LOG_ERROR, "HeadlessSurface", "cannot make a %dx%d pbuffer context (0x%x)", width, height,
                    eglGetError());
        close();
        return false;
    }
    m_width = width;
    m_height = height;
    glViewport(0, 0, width, height);
    GLRenderer::install();
    return true;
}

void HeadlessSurface::close() {
    if (!m_state)
        return;
    EGLDisplay display = m_state->display;
    // Released only when this surface's context is the current one, so closing one surface does
    // not unbind another's. EGL puts off destroying a context for as long as it is current.
    if (eglGetCurrentContext() == m_state->context && m_state->context != EGL_NO_CONTEXT)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_state->context != EGL_NO_CONTEXT)
        eglDestroyContext(display, m_state->context);
    if (m_state->surface != EGL_NO_SURFACE)
        eglDestroySurface(display, m_state->surface);
    // The display is left initialised, since other surfaces may be using it.
    m_state.reset();
    m_width = 0;
    m_height = 0;
}

bool HeadlessSurface::isOpen() const {
    // State alone is not enough: create() makes it before the context exists.
    return m_state && m_state->context != EGL_NO_CONTEXT;
}

bool HeadlessSurface::makeCurrent() {
    if (!isOpen())
        return false;
    // Needed when several surfaces are open, since a thread has one current GL ES context at a
    // time.
    return eglMakeCurrent(m_state->display, m_state->surface, m_state->surface, m_state->context) == EGL_TRUE;
}

void HeadlessSurface::present() {
    // A pbuffer has no front buffer; finishing keeps frame timing honest.
    if (isOpen())
        glFinish();
}

std::unique_ptr<Surface> createHeadlessSurface() {
    return std::make_unique<HeadlessSurface>();
}

} // namespace engine
