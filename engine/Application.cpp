/*
 * Keeps one process-wide pointer to the application constructed last and supplies the base class's
 * defaults: the animation interval is passed on to the Runtime, and opening a URL logs a warning
 * and reports failure.
 */
#include "engine/Application.h"

#include "engine/Log.h"
#include "engine/Runtime.h"

namespace engine {

namespace {
Application* s_sharedApplication = nullptr;
} // namespace

Application::Application() {
    if (s_sharedApplication)
        platformLog(LOG_WARN, "engine", "Application: a second application replaces the first");
    s_sharedApplication = this;
}

Application::~Application() {
    // An application that was already replaced leaves the pointer alone, so its destruction does
    // not unregister its successor.
    if (s_sharedApplication == this)
        s_sharedApplication = nullptr;
}

Application* Application::getInstance() {
    return s_sharedApplication;
}

void Application::setAnimationInterval(float interval) {
    Runtime::getInstance()->setAnimationInterval(interval);
}

bool Application::openURL(const std::string& url) {
    platformLog(LOG_WARN, "engine", "Application: cannot open %s here", url.c_str());
    return false;
}

void Application::applicationScreenSizeChanged(int, int) {}

} // namespace engine
