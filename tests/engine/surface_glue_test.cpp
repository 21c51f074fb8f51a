// The application delegate and the surface glue that launches it and hands it
// the surface's life, frames and input.
#include "core_fixture.h"

#include "engine/Application.h"
#include "engine/EventDispatcher.h"
#include "engine/Layer.h"
#include "engine/Scene.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"

using namespace engine;

namespace {
class TestApplication : public Application {
public:
    // The design size is set before the layer is created, and the launch test expects that layer
    // to measure 1080 x 1920 on a 720 x 1280 surface. Moving the layer's creation above it would
    // put that expectation at risk.
    bool applicationDidFinishLaunching() override {
        ++m_launches;
        Runtime* runtime = Runtime::getInstance();
        m_viewAtLaunch = runtime->getView();
        if (m_viewAtLaunch)
            m_viewAtLaunch->setDesignResolutionSize(1080.0f, 1920.0f, ResolutionPolicy::FIXED_WIDTH);
        Scene* scene = Scene::create();
        m_layer = Layer::create();
        scene->addChild(m_layer);
        runtime->runWithScene(scene);
        return true;
    }
    void applicationDidEnterBackground() override {
        m_calls.push_back("background");
        // Stopping the animation is the application's own job: the paused frame in the launch test
        // goes uncounted on the strength of this call and its counterpart in
        // applicationWillEnterForeground.
        Runtime::getInstance()->stopAnimation();
    }
    void applicationWillEnterForeground() override {
        m_calls.push_back("foreground");
        Runtime::getInstance()->startAnimation();
    }
    void initGLContextAttrs() override {
        GLContextAttrs attrs;
        // This value is the marker that surface::glContextAttrs() has to hand back, which shows
        // that the application was consulted.
        attrs.depthBits = 16;
        View::setGLContextAttrs(attrs);
    }
    int m_launches = 0;
    View* m_viewAtLaunch = nullptr;
    // Filled during launch, so it is null until surface::created has run. Tests read its size and
    // hang their listeners on it.
    Layer* m_layer = nullptr;
    std::vector<std::string> m_calls;
};

// Lives outside the test because the hook is a lambda without captures. It keeps its value between
// tests in one process, so the test zeroes it before use.
int s_recreated = 0;
} // namespace

using CoreSurface = CoreTest;

TEST_F(CoreSurface, TheApplicationRegistersItselfForItsLifetime) {
    EXPECT_EQ(Application::getInstance(), nullptr);
    {
        // The inner scope ends the application's life in mid-test, so that the check after it sees
        // the pointer cleared by destruction.
        TestApplication app;
        EXPECT_EQ(Application::getInstance(), &app);
        app.setAnimationInterval(0.5f);
        EXPECT_FLOAT_EQ(runtime()->getAnimationInterval(), 0.5f);
    }
    EXPECT_EQ(Application::getInstance(), nullptr);
}

// What the application base answers on this platform, for a game that overrides none of it.
TEST_F(CoreSurface, TheApplicationBaseAnswersForThisPlatform) {
    TestApplication app;
    EXPECT_EQ(app.getCurrentLanguage(), "english");
    EXPECT_EQ(app.getCurrentLanguageCode(), "en");
    EXPECT_EQ(app.getTargetPlatform(), Application::Platform::LINUX);
    // Earlier lines are dropped so that the exact comparison below, and the later count of one,
    // cover just what follows.
    m_log.clear();
    // Nothing here opens a link: refused with one warning.
    EXPECT_FALSE(app.openURL("https://example.org/"));
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"5/engine: Application: cannot open https://example.org/ here"}));
    // A new screen size needs nothing of the base: the view keeps its design size.
    surface::created(720, 1280);
    app.applicationScreenSizeChanged(1280, 720);
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 1920.0f));
    EXPECT_EQ(m_log.size(), 1u);
}

TEST_F(CoreSurface, LaunchesOnceAndLaterSurfacesOnlyResize) {
    TestApplication app;
    surface::paused(); // no view yet: the application is not called
    surface::resumed();
    EXPECT_TRUE(app.m_calls.empty());

    const GLContextAttrs attrs = surface::glContextAttrs();
    EXPECT_EQ(attrs.depthBits, 16) << "the application was asked first";

    surface::setSurfaceRecreatedHook([] { ++s_recreated; });
    // Zeroed before the first surface, so that the check after launch proves that the first
    // creation does not run the hook.
    s_recreated = 0;
    surface::created(720, 1280);
    ASSERT_EQ(app.m_launches, 1);
    ASSERT_NE(app.m_viewAtLaunch, nullptr);
    EXPECT_EQ(app.m_viewAtLaunch->getName(), "Tonefall");
    EXPECT_EQ(app.m_viewAtLaunch->getFrameSize(), Size(720.0f, 1280.0f));
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 1920.0f));
    EXPECT_EQ(app.m_layer->getContentSize(), Size(1080.0f, 1920.0f));
    EXPECT_EQ(s_recreated, 0);

    // The second surface keeps the view and the launch count but applies FIXED_WIDTH again: 1080
    // pixels for 1080 units is a scale of 1, so the design height becomes the full 2340.
    surface::created(1080, 2340);
    EXPECT_EQ(app.m_launches, 1);
    EXPECT_EQ(s_recreated, 1);
    EXPECT_EQ(runtime()->getView(), app.m_viewAtLaunch);
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 2340.0f));
    // The hook is cleared before the test ends, so surfaces created by later tests do not touch
    // the counter.
    surface::setSurfaceRecreatedHook(nullptr);

    surface::paused();
    // A frame asked for while paused must not count. The total stays at 0 here and reaches 1 with
    // the frame after resuming.
    surface::drawFrame(1.0);
    EXPECT_EQ(runtime()->getTotalFrames(), 0u);
    surface::resumed();
    surface::drawFrame(2.0);
    EXPECT_EQ(runtime()->getTotalFrames(), 1u);
    EXPECT_EQ(app.m_calls, (std::vector<std::string>{"background", "foreground"}));
}

TEST_F(CoreSurface, AViewAttachedBeforeLaunchIsUsed) {
    TestApplication app;
    View* own = View::create("own");
    // The view has to be attached before surface::created, which then resizes it instead of
    // putting another in its place. With 1200 pixels for 1080 units, 1920 pixels make 1728 units.
    runtime()->setView(own);
    surface::created(1200, 1920);
    EXPECT_EQ(app.m_viewAtLaunch, own);
    EXPECT_EQ(runtime()->getView(), own);
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 1728.0f));
}

TEST_F(CoreSurface, TouchesArriveInDesignUnitsAndBackEndsTheRuntime) {
    TestApplication app;
    surface::created(720, 1280);
    std::vector<std::string> journal;
    Recorder r{&journal, "layer"};
    runtime()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(r.makeListener(), app.m_layer);
    KeyboardListener* keys = KeyboardListener::create();
    keys->onKeyReleased = [](int code, Event*) {
        if (code == KEY_BACK)
            Runtime::getInstance()->end();
    };
    runtime()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, app.m_layer);

    // The scale is 720 / 1080, and y turns from downwards to upwards: frame point 360,640 becomes
    // 540 across and 960 from the top, which is 1920 - 960 = 960 from the bottom.
    surface::touchBegan(3, 0.0f, 0.0f);
    surface::touchMoved(3, 360.0f, 640.0f);
    surface::touchEnded(3, 720.0f, 1280.0f);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"layer began 0,1920", "layer moved 540,960", "layer ended 1080,0"}));

    // A press with a frame after it must leave the runtime running, because the listener above
    // acts on the release.
    surface::keyPressed(KEY_BACK);
    surface::drawFrame(0.0);
    EXPECT_FALSE(runtime()->hasEnded());
    surface::keyReleased(KEY_BACK);
    surface::drawFrame(0.1);
    EXPECT_TRUE(runtime()->hasEnded());
    // The journal is emptied first, so anything in it afterwards would come from a touch delivered
    // after the end.
    journal.clear();
    surface::touchBegan(4, 1.0f, 1.0f);
    EXPECT_TRUE(journal.empty());
}
