/*
 * Carries a host's surface events to the engine's runtime, view and application. created() sizes
 * or makes the view and launches the application once; after that it only resizes the view and
 * runs the recreation hook. Input is dropped unless the runtime is live and has a view, and touch
 * positions are converted to design coordinates on the way. The launch flag and the hook are
 * process-wide.
 */
#include "engine/platform/SurfaceGlue.h"

#include "engine/Application.h"
#include "engine/EventDispatcher.h"
#include "engine/Log.h"
#include "engine/Runtime.h"

namespace engine {
namespace surface {

namespace {
bool s_launched = false;
void (*s_surfaceRecreatedHook)() = nullptr;

// Touches and keys go nowhere once the runtime has ended or before there is a view.
EventDispatcher* inputDispatcher() {
    Runtime* runtime = Runtime::getInstance();
    if (runtime->hasEnded() || !runtime->getView())
        return nullptr;
    return runtime->getEventDispatcher();
}

// Uses the view unchecked: call it only after inputDispatcher() has returned a dispatcher.
Vec2 toDesign(float x, float y) {
    return Runtime::getInstance()->getView()->convertFramePointToDesign(x, y);
}
} // namespace

GLContextAttrs glContextAttrs() {
    // The application sets its attributes first, so the copy read from View afterwards includes
    // them. Without an application, View's present values are returned.
    if (Application* app = Application::getInstance())
        app->initGLContextAttrs();
    return View::getGLContextAttrs();
}

void created(int widthPixels, int heightPixels) {
    Runtime* runtime = Runtime::getInstance();
    const float w = static_cast<float>(widthPixels);
    const float h = static_cast<float>(heightPixels);
    if (s_launched) {
        if (View* view = runtime->getView())
            view->setFrameSize(w, h);
        // Runs after the resize, so the hook finds the view at its new size.
        if (s_surfaceRecreatedHook)
            s_surfaceRecreatedHook();
        return;
    }
    // A view set before launch is kept and only given the surface's size.
    if (View* view = runtime->getView()) {
        view->setFrameSize(w, h);
    } else {
        View* created = View::createWithFrameSize("Tonefall", w, h);
        if (!created) {
            platformLog(LOG_ERROR, "engine", "surface: cannot create the view");
            return;
        }
        runtime->setView(created);
    }
    Application* app = Application::getInstance();
    if (!app) {
        platformLog(LOG_ERROR, "engine", "surface: no application to launch");
        return;
    }
    // Set only once there is a view and an application: a created() that failed earlier can be
    // repeated and still launches. It is set before the launch call, so a created() from inside
    // that call would not launch again.
    s_launched = true;
    app->applicationDidFinishLaunching();
}

void resized(int widthPixels, int heightPixels) {
    // Uses fitFrameSize, not the setFrameSize of created(), and does not run the recreation hook,
    // as the GL context is still the same.
    if (View* view = Runtime::getInstance()->getView())
        view->fitFrameSize(static_cast<float>(widthPixels), static_cast<float>(heightPixels));
}

void drawFrame(double now) {
    Runtime::getInstance()->mainLoop(now);
}

void touchBegan(int id, float x, float y) {
    if (EventDispatcher* d = inputDispatcher())
        d->dispatchTouchBegan(id, toDesign(x, y));
}

void touchMoved(int id, float x, float y) {
    if (EventDispatcher* d = inputDispatcher())
        d->dispatchTouchMoved(id, toDesign(x, y));
}

void touchEnded(int id, float x, float y) {
    if (EventDispatcher* d = inputDispatcher())
        d->dispatchTouchEnded(id, toDesign(x, y));
}

void touchCancelled(int id, float x, float y) {
    if (EventDispatcher* d = inputDispatcher())
        d->dispatchTouchCancelled(id, toDesign(x, y));
}

void keyPressed(int keyCode) {
    if (EventDispatcher* d = inputDispatcher())
        d->dispatchKeyPressed(keyCode);
}

void keyReleased(int keyCode) {
    if (EventDispatcher* d = inputDispatcher())
        d->dispatchKeyReleased(keyCode);
}

void paused() {
    Application* app = Application::getInstance();
    if (app && Runtime::getInstance()->getView()) {
        // What other threads handed over before this moment is part of the state the
        // handler must see (the end of a song among it): carry it out first.
        Runtime::getInstance()->drainHandOvers();
        app->applicationDidEnterBackground();
    }
}

void resumed() {
    Application* app = Application::getInstance();
    if (app && Runtime::getInstance()->getView()) {
        // As in paused(), pending hand-overs are carried out before the application hears of the
        // change.
        Runtime::getInstance()->drainHandOvers();
        app->applicationWillEnterForeground();
    }
}

void setSurfaceRecreatedHook(void (*hook)()) {
    s_surfaceRecreatedHook = hook;
}

void reset() {
    // The next created() launches again; the hook stays installed.
    s_launched = false;
}

} // namespace surface
} // namespace engine
