// The floor the launcher is measured against: a program that only sets up GL ES 2, clears
// and presents. `floor_frame headless W H FRAMES` draws into an off-screen EGL pbuffer;
// `floor_frame window W H FRAMES` into an SDL window (through GLX or EGL, as
// SDL_VIDEO_X11_FORCE_EGL says), paced at 60 frames a second as the launcher's window is.
// Its surface has the attributes the game asks for (8 bits a colour channel, 24 depth
// bits, 8 stencil bits). It logs the time from its start to the first presented frame on
// stderr.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;
// Initialised before main runs, so the time to the first frame includes all of the setup below but
// not the loading of the program.
const steady::time_point g_start = steady::now();

// Called after every present, but only the first call logs.
void firstFrame() {
    static bool s_done = false;
    if (s_done)
        return;
    s_done = true;
    std::fprintf(stderr, "first frame presented %.1f ms after start\n",
                 std::chrono::duration<double, std::milli>(steady::now() - g_start).count());
}

void clearFrame() {
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

int headless(int width, int height, long frames) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // Mesa's surfaceless platform needs no window system. If the entry point is not found, the
    // display stays empty and the check below ends the run.
    EGLDisplay display = getPlatformDisplay
                             ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                             : EGL_NO_DISPLAY;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) ||
        !eglBindAPI(EGL_OPENGL_ES_API))
        return 1;
    const EGLint configAttribs[] = {EGL_SURFACE_TYPE,
                                    EGL_PBUFFER_BIT,
                                    EGL_RENDERABLE_TYPE,
                                    EGL_OPENGL_ES2_BIT,
                                    EGL_RED_SIZE,
                                    8,
                                    EGL_GREEN_SIZE,
                                    8,
                                    EGL_BLUE_SIZE,
                                    8,
                                    EGL_ALPHA_SIZE,
                                    8,
                                    EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    // eglChooseConfig succeeds even when no configuration matches, so the count has to be checked
    // too.
    if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count != 1)
        return 1;
    const EGLint surfaceAttribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttribs);
    const EGLint contextAttribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
    if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, surface, surface, context))
        return 1;
    for (long i = 0; i < frames; ++i) {
        clearFrame();
        eglSwapBuffers(display, surface);
        // Swapping has no effect on a pbuffer, so this is the call that waits until the clear is
        // done; the time logged next then covers finished work.
        glFinish();
        firstFrame();
    }
    return 0;
}

int window(int width, int height, long frames) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return 1;
    // SDL reads these attributes when it creates the window and the context, so they must all be
    // set before that.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                          height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    // A failed window leaves the context null, so the one check below covers both failures.
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || SDL_GL_MakeCurrent(window, context) != 0) {
        std::fprintf(stderr, "floor_frame: %s\n", SDL_GetError());
        return 1;
    }
    // Falls back to swapping at once where waiting for the vertical retrace is refused; the sleep
    // in the loop then does the pacing alone.
    if (SDL_GL_SetSwapInterval(1) != 0)
        SDL_GL_SetSwapInterval(0);
    const auto interval = std::chrono::microseconds(16666);
    auto next = steady::now();
    for (long i = 0; i < frames; ++i) {
        SDL_Event e;
        // Empties the event queue each frame so that it does not grow and the window keeps
        // answering the window system; the events themselves are not used.
        while (SDL_PollEvent(&e)) {
        }
        clearFrame();
        SDL_GL_SwapWindow(window);
        firstFrame();
        // The deadline moves on from the previous one, not from the present time, so small
        // oversleeps do not add up. After a late frame the loop catches up without sleeping: if
        // the first frame ends at 40 ms, the deadlines at 16.7 and 33.3 ms are already past, and
        // the first sleep is the one until 50 ms.
        next += interval;
        if (next > steady::now())
            std::this_thread::sleep_until(next);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, while a setup that fails exits with 1.
    if (argc != 5 || (std::strcmp(argv[1], "headless") != 0 && std::strcmp(argv[1], "window") != 0)) {
        std::fprintf(stderr, "usage: floor_frame headless|window WIDTH HEIGHT FRAMES\n");
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const long frames = std::atol(argv[4]);
    const int status = std::strcmp(argv[1], "headless") == 0 ? headless(width, height, frames)
                                                             : window(width, height, frames);
    // _Exit does not flush the stdio buffers, so this has to come before it.
    std::fflush(nullptr);
    std::_Exit(status); // as the launcher leaves: no teardown
}
