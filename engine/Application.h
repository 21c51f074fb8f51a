#pragma once

#include <string>

namespace engine {

// The app's delegate. Constructing it registers it as the engine's single shared
// application; destroying it unregisters it. The surface glue calls its handlers.
class Application {
public:
    enum class Platform { LINUX, ANDROID };

    Application();
    virtual ~Application();
    static Application* getInstance();

    virtual bool applicationDidFinishLaunching() = 0;
    virtual void applicationDidEnterBackground() = 0;
    virtual void applicationWillEnterForeground() = 0;
    virtual void setAnimationInterval(float interval);
    // Called when the host asks for the GL surface's attributes.
    virtual void initGLContextAttrs() {}
    virtual std::string getCurrentLanguage() const { return "english"; }
    virtual std::string getCurrentLanguageCode() const { return "en"; }
    virtual Platform getTargetPlatform() const { return Platform::LINUX; }
    virtual bool openURL(const std::string& url);
    virtual void applicationScreenSizeChanged(int width, int height);
};

} // namespace engine
