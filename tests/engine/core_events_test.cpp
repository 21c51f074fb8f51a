/*
 * Checks how touches and keys travel from the platform surface through the dispatcher to listeners
 * bound to scene nodes, and how the surface starts, resizes, pauses and ends the application. The
 * first group calls the dispatcher directly on a running scene; listeners write into one shared
 * journal, so a single comparison covers who was called, in which order and where. The second
 * group drives the surface functions with a small application that builds its own scene at launch.
 * There the application object must exist before the first surface is created, since that is what
 * launches it.
 */
#include "core_fixture.h"

#include "engine/Application.h"
#include "engine/EventDispatcher.h"
#include "engine/Layer.h"
#include "engine/Scene.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"

using namespace engine;

namespace {
// A touch listener that writes what it sees into a shared journal.
struct Recorder {
    // Borrowed, not owned: several recorders append to one journal, which is what makes the order
    // between listeners visible.
    std::vector<std::string>* journal;
    std::string name;
    // Read at each touch start, not when the listener is made, so a test can change the answer
    // between two touches.
    bool claims = true;

    // The callbacks capture this recorder by address, so it must stay in place and outlive the
    // last touch dispatched to the listener.
    TouchListener* makeListener(bool swallow = true) {
        TouchListener* l = TouchListener::create();
        l->setSwallowTouches(swallow);
        l->onTouchBegan = [this](Touch* t, Event*) {
            journal->push_back(name + " began " + pos(t->getLocation()));
            return claims;
        };
        l->onTouchMoved = [this](Touch* t, Event*) {
            journal->push_back(name + " moved " + pos(t->getLocation()));
        };
        l->onTouchEnded = [this](Touch* t, Event*) {
            journal->push_back(name + " ended " + pos(t->getLocation()));
        };
        // Cancelled entries carry the name only, whatever position the touch had.
        l->onTouchCancelled = [this](Touch*, Event*) { journal->push_back(name + " cancelled"); };
        return l;
    }
    // Rounds to whole units so that small float errors from coordinate conversion do not break the
    // text comparison: 539.9999 reads as 540.
    static std::string pos(const Vec2& p) {
        return std::to_string(static_cast<int>(std::lround(p.x))) + "," +
               std::to_string(static_cast<int>(std::lround(p.y)));
    }
};

class CoreEvents : public CoreTest {
protected:
    // The base fixture is set up first because the scene is handed to its runtime. Running the
    // scene matters: listeners on nodes outside the running scene are not offered touches.
    void SetUp() override {
        CoreTest::SetUp();
        m_scene = Scene::create();
        runtime()->runWithScene(m_scene);
    }
    void bind(EventListener* l, Node* n) { dispatcher()->addEventListenerWithSceneGraphPriority(l, n); }
    EventDispatcher* dispatcher() { return runtime()->getEventDispatcher(); }
    Node* addNode(Node* parent, int z = 0) {
        Node* n = Node::create();
        parent->addChild(n, z);
        return n;
    }
    Scene* m_scene = nullptr;
    std::vector<std::string> m_journal;
};
} // namespace

// Nodes draw in the order background, under, layer, menu, overlay, and touches are offered in
// exactly the reverse. In the first part everyone declines, so the whole chain shows in the
// journal; in the second the menu claims and cuts the chain short.
TEST_F(CoreEvents, TheNodeDrawnOnTopIsOfferedFirstAndSwallows) {
    Node* layer = addNode(m_scene);
    Node* menu = addNode(layer);         // a child draws over its parent
    Node* under = addNode(layer, -1);    // drawn before the layer
    Node* overlay = addNode(m_scene, 5); // above everything, added last but z wins anyway
    Node* background = addNode(m_scene, -5);
    Recorder rLayer{&m_journal, "layer", false}, rMenu{&m_journal, "menu", false},
        rUnder{&m_journal, "under", false}, rOverlay{&m_journal, "overlay", false},
        rBackground{&m_journal, "background", false};
    // Bound in an order unrelated to drawing.
    bind(rUnder.makeListener(), under);
    bind(rLayer.makeListener(), layer);
    bind(rBackground.makeListener(), background);
    bind(rMenu.makeListener(), menu);
    bind(rOverlay.makeListener(), overlay);

    dispatcher()->dispatchTouchBegan(1, Vec2(10, 20));
    EXPECT_EQ(m_journal,
              (std::vector<std::string>{"overlay began 10,20", "menu began 10,20", "layer began 10,20",
                                        "under began 10,20", "background began 10,20"}));
    m_journal.clear();
    // A touch with no claimer is dropped after its start; its later moves and end are not offered
    // again.
    dispatcher()->dispatchTouchMoved(1, Vec2(11, 21));
    dispatcher()->dispatchTouchEnded(1, Vec2(12, 22));
    EXPECT_TRUE(m_journal.empty()) << "nobody claimed the touch";

    // The menu claims: the layer below never sees the touch; moves and the end reach the menu only.
    rMenu.claims = true;
    // The layer would accept too, so its absence from the journal comes from the menu swallowing
    // the touch, not from the layer declining.
    rLayer.claims = true;
    dispatcher()->dispatchTouchBegan(2, Vec2(1, 2));
    dispatcher()->dispatchTouchMoved(2, Vec2(3, 4));
    dispatcher()->dispatchTouchEnded(2, Vec2(5, 6));
    dispatcher()->dispatchTouchMoved(2, Vec2(7, 8)); // after the end: nobody
    EXPECT_EQ(m_journal, (std::vector<std::string>{"overlay began 1,2", "menu began 1,2", "menu moved 3,4",
                                                   "menu ended 5,6"}));
}

// Both nodes have z-order 0, so the one added later draws on top and is asked first. Both decline,
// which lets the touch reach the second listener.
TEST_F(CoreEvents, EqualZOrdersAreOfferedInReverseOrderOfAddition) {
    Node* first = addNode(m_scene);
    Node* second = addNode(m_scene);
    Recorder r1{&m_journal, "first", false}, r2{&m_journal, "second", false};
    bind(r2.makeListener(), second);
    bind(r1.makeListener(), first);
    dispatcher()->dispatchTouchBegan(0, Vec2());
    EXPECT_EQ(m_journal, (std::vector<std::string>{"second began 0,0", "first began 0,0"}));
}

TEST_F(CoreEvents, WithoutSwallowingEveryClaimerFollowsTheTouchAndTouchesAreSeparate) {
    Node* lower = addNode(m_scene);
    Node* upper = addNode(m_scene);
    Recorder rLower{&m_journal, "lower"}, rUpper{&m_journal, "upper"};
    bind(rLower.makeListener(), lower);
    // Only the upper listener lets touches through. The lower one swallows, but it is last in
    // line, so nobody is cut off.
    bind(rUpper.makeListener(false), upper);
    dispatcher()->dispatchTouchBegan(1, Vec2(1, 1));
    dispatcher()->dispatchTouchBegan(2, Vec2(2, 2));
    dispatcher()->dispatchTouchMoved(1, Vec2(3, 3));
    // Cancelling touch 2 must leave touch 1 with both its claimers, as the two "ended" entries
    // after it show.
    dispatcher()->dispatchTouchCancelled(2, Vec2(0, 0));
    dispatcher()->dispatchTouchEnded(1, Vec2(4, 4));
    EXPECT_EQ(m_journal, (std::vector<std::string>{"upper began 1,1", "lower began 1,1", "upper began 2,2",
                                                   "lower began 2,2", "upper moved 3,3", "lower moved 3,3",
                                                   "upper cancelled", "lower cancelled", "upper ended 4,4",
                                                   "lower ended 4,4"}));
}

// Covers three ways of not being offered a touch: a node never added to a scene, a node taken out
// of it, and a disabled listener on a node that is in it.
TEST_F(CoreEvents, OnlyListenersOfNodesInTheRunningSceneAreOffered) {
    Node* detached = Node::create();
    Node* parked = addNode(m_scene);
    // The test's own reference keeps the node valid while it has no parent; it is given up below
    // once the scene holds the node again.
    parked->retain();
    Recorder rDetached{&m_journal, "detached"}, rParked{&m_journal, "parked"},
        rLive{&m_journal, "live", false};
    bind(rDetached.makeListener(), detached);
    bind(rParked.makeListener(), parked);
    TouchListener* disabled = rLive.makeListener();
    bind(disabled, addNode(m_scene));
    disabled->setEnabled(false);
    m_scene->removeChild(parked, false); // out of the scene, listener kept
    // Registration and eligibility are separate: all three listeners still count, though none of
    // them may receive the touch that follows.
    EXPECT_EQ(dispatcher()->listenerCount(), 3u);
    dispatcher()->dispatchTouchBegan(1, Vec2());
    EXPECT_TRUE(m_journal.empty());

    // Back in the scene it is active again.
    m_scene->addChild(parked);
    parked->release();
    // Only the parked listener comes back. The detached node is still outside the scene and the
    // third listener is still disabled.
    dispatcher()->dispatchTouchBegan(2, Vec2());
    EXPECT_EQ(m_journal, (std::vector<std::string>{"parked began 0,0"}));
}

// Callbacks here change the tree while the dispatcher is walking its listeners: first one listener
// removes others still waiting for their turn, then a claimer removes itself in the middle of a
// touch.
TEST_F(CoreEvents, CallbacksMayRemoveNodesAndListenersDuringDispatch) {
    Node* lower = addNode(m_scene);
    Node* upper = addNode(m_scene);
    ProbeNode* doomed = ProbeNode::create("doomed");
    lower->addChild(doomed);

    // The upper listener declines but takes the lower node (with its listener) away.
    TouchListener* top = TouchListener::create();
    top->onTouchBegan = [&](Touch*, Event*) {
        m_journal.push_back("top began");
        // Takes the doomed child along with its parent. Both have claiming listeners that would be
        // next in line, so a dispatcher that went on with a stale list would journal them.
        m_scene->removeChild(lower);
        return false;
    };
    bind(top, upper);
    Recorder rLower{&m_journal, "lower"}, rDoomed{&m_journal, "doomed"};
    bind(rLower.makeListener(), lower);
    bind(rDoomed.makeListener(), doomed);
    runtime()->mainLoop(0.0); // the scene graph holds the only references now
    dispatcher()->dispatchTouchBegan(1, Vec2());
    EXPECT_EQ(m_journal, (std::vector<std::string>{"top began"}));
    // The probe is destroyed by the time the dispatch returns, with no further main loop turn. The
    // one listener left is the top one.
    EXPECT_EQ(ProbeNode::s_alive, 0);
    EXPECT_EQ(dispatcher()->listenerCount(), 1u);

    // A claimer that removes its own node while the touch moves gets nothing more.
    m_journal.clear();
    // At z-order 10 this node is asked before the upper one and swallows the touch. The top
    // callback must not run again, as it would remove a node that has already left the scene.
    Node* self = addNode(m_scene, 10);
    TouchListener* selfRemoving = TouchListener::create();
    selfRemoving->setSwallowTouches(true);
    selfRemoving->onTouchBegan = [](Touch*, Event*) { return true; };
    // The node pointer is captured by value, the journal through the fixture. The entry is written
    // before the removal, which also unregisters this listener.
    selfRemoving->onTouchMoved = [&, self](Touch*, Event*) {
        m_journal.push_back("moved");
        self->removeFromParent();
    };
    selfRemoving->onTouchEnded = [&](Touch*, Event*) { m_journal.push_back("ended"); };
    bind(selfRemoving, self);
    dispatcher()->dispatchTouchBegan(2, Vec2());
    dispatcher()->dispatchTouchMoved(2, Vec2());
    dispatcher()->dispatchTouchMoved(2, Vec2());
    dispatcher()->dispatchTouchEnded(2, Vec2());
    // Of two moves and an end, only the first move arrives; the touch keeps no claim on a removed
    // node.
    EXPECT_EQ(m_journal, (std::vector<std::string>{"moved"}));
    EXPECT_EQ(dispatcher()->listenerCount(), 1u);
}

TEST_F(CoreEvents, KeysReachRunningKeyboardListenersAndBackIsSix) {
    Node* layer = addNode(m_scene);
    std::vector<int> released;
    KeyboardListener* keys = KeyboardListener::create();
    keys->onKeyReleased = [&](int code, Event*) { released.push_back(code); };
    bind(keys, layer);
    // This listener sets only the release callback, so a press must pass without effect instead of
    // calling an empty function.
    dispatcher()->dispatchKeyPressed(KEY_BACK); // no handler: nothing
    dispatcher()->dispatchKeyReleased(KEY_BACK);
    dispatcher()->dispatchKeyReleased(KEY_SPACE);
    // The numbers are spelled out to pin the key codes themselves: 6 for back and 59 for space.
    EXPECT_EQ(released, (std::vector<int>{6, 59}));
    EXPECT_EQ(KEY_BACK, 6);
}

namespace {
class TestApplication : public Application {
public:
    // Builds the smallest useful scene and notes what the runtime offered at launch. The view may
    // be missing, hence the check. With the width fixed at 1080, the design height follows the
    // surface's shape: 720 by 1280 gives 1080 * 1280 / 720 = 1920.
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
        // Stopping the animation is what keeps frames from counting while paused; the foreground
        // callback must start it again.
        Runtime::getInstance()->stopAnimation();
    }
    void applicationWillEnterForeground() override {
        m_calls.push_back("foreground");
        Runtime::getInstance()->startAnimation();
    }
    // Leaves the attributes with the view class, where no view object is needed yet, so they can
    // be asked for before a surface exists.
    void initGLContextAttrs() override {
        GLContextAttrs attrs;
        attrs.depthBits = 16;
        View::setGLContextAttrs(attrs);
    }
    int m_launches = 0;
    View* m_viewAtLaunch = nullptr;
    Layer* m_layer = nullptr;
    std::vector<std::string> m_calls;
};

// At namespace scope because the hook that counts in it is a lambda without captures. The test
// resets it before use.
int s_recreated = 0;
} // namespace

using CoreSurface = CoreTest;

// The constructor registers the instance and the destructor clears it, so the inner block sets the
// lifetime. The interval set on the application must also arrive at the runtime.
TEST_F(CoreSurface, TheApplicationRegistersItselfForItsLifetime) {
    EXPECT_EQ(Application::getInstance(), nullptr);
    {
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
    // Start from an empty log, so the comparison below sees the refusal alone.
    m_log.clear();
    // Nothing here opens a link: refused with one warning.
    EXPECT_FALSE(app.openURL("https://example.org/"));
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"5/engine: Application: cannot open https://example.org/ here"}));
    // A new screen size needs nothing of the base: the view keeps its design size.
    surface::created(720, 1280);
    app.applicationScreenSizeChanged(1280, 720);
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 1920.0f));
    // Still just the refusal: neither the launch nor the size change logged anything.
    EXPECT_EQ(m_log.size(), 1u);
}

TEST_F(CoreSurface, LaunchesOnceAndLaterSurfacesOnlyResize) {
    TestApplication app;
    surface::paused(); // no view yet: the application is not called
    surface::resumed();
    EXPECT_TRUE(app.m_calls.empty());

    // Asking for the attributes calls into the application, whose depth of 16 must already be in
    // the answer before a surface is created.
    const GLContextAttrs attrs = surface::glContextAttrs();
    EXPECT_EQ(attrs.depthBits, 16) << "the application was asked first";

    surface::setSurfaceRecreatedHook([] { ++s_recreated; });
    s_recreated = 0;
    surface::created(720, 1280);
    ASSERT_EQ(app.m_launches, 1);
    ASSERT_NE(app.m_viewAtLaunch, nullptr);
    EXPECT_EQ(app.m_viewAtLaunch->getName(), "Tonefall");
    EXPECT_EQ(app.m_viewAtLaunch->getFrameSize(), Size(720.0f, 1280.0f));
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 1920.0f));
    EXPECT_EQ(app.m_layer->getContentSize(), Size(1080.0f, 1920.0f));
    // The hook is for replacement surfaces; the first one launches the application without calling
    // it.
    EXPECT_EQ(s_recreated, 0);

    // A second surface keeps the application and its view and calls the hook once. Its width is
    // already 1080, so the design height is simply 2340.
    surface::created(1080, 2340);
    EXPECT_EQ(app.m_launches, 1);
    EXPECT_EQ(s_recreated, 1);
    EXPECT_EQ(runtime()->getView(), app.m_viewAtLaunch);
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 2340.0f));
    // Clear the hook, so that nothing set here is left for a later test.
    surface::setSurfaceRecreatedHook(nullptr);

    surface::paused();
    // A frame asked for while paused is not counted; the next one, after resuming, is the first.
    surface::drawFrame(1.0);
    EXPECT_EQ(runtime()->getTotalFrames(), 0u);
    surface::resumed();
    surface::drawFrame(2.0);
    EXPECT_EQ(runtime()->getTotalFrames(), 1u);
    // One pair only: the pause and resume before launch must not have reached the application.
    EXPECT_EQ(app.m_calls, (std::vector<std::string>{"background", "foreground"}));
}

// A view set beforehand is kept instead of a new one being made, but it still takes the surface's
// size: 1080 * 1920 / 1200 = 1728 design units of height.
TEST_F(CoreSurface, AViewAttachedBeforeLaunchIsUsed) {
    TestApplication app;
    View* own = View::create("own");
    runtime()->setView(own);
    surface::created(1200, 1920);
    EXPECT_EQ(app.m_viewAtLaunch, own);
    EXPECT_EQ(runtime()->getView(), own);
    EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 1728.0f));
}

// Surface pixels count down from the top left, design units up from the bottom left. At 720 pixels
// for 1080 units the scale is 1.5, so pixel (360, 640) becomes (540, 1920 - 960) = (540, 960).
TEST_F(CoreSurface, TouchesArriveInDesignUnitsAndBackEndsTheRuntime) {
    TestApplication app;
    surface::created(720, 1280);
    std::vector<std::string> journal;
    Recorder r{&journal, "layer"};
    // The listener keeps pointing at the local recorder and journal, so both must live until the
    // last touch below.
    runtime()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(r.makeListener(), app.m_layer);
    KeyboardListener* keys = KeyboardListener::create();
    keys->onKeyReleased = [](int code, Event*) {
        if (code == KEY_BACK)
            Runtime::getInstance()->end();
    };
    runtime()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(keys, app.m_layer);

    surface::touchBegan(3, 0.0f, 0.0f);
    surface::touchMoved(3, 360.0f, 640.0f);
    surface::touchEnded(3, 720.0f, 1280.0f);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"layer began 0,1920", "layer moved 540,960", "layer ended 1080,0"}));

    surface::keyPressed(KEY_BACK);
    // A whole frame passes after the press to show that pressing back does not end the runtime;
    // the release does.
    surface::drawFrame(0.0);
    EXPECT_FALSE(runtime()->hasEnded());
    surface::keyReleased(KEY_BACK);
    surface::drawFrame(0.1);
    EXPECT_TRUE(runtime()->hasEnded());
    journal.clear();
    // Once the runtime has ended, touches from the surface no longer reach a listener that claimed
    // them before.
    surface::touchBegan(4, 1.0f, 1.0f);
    EXPECT_TRUE(journal.empty());
}
