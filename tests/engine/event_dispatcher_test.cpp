/*
 * Checks who is offered a touch or key, and in what order, when listeners are tied to nodes of the
 * running scene. Recorders write to one journal, so a single comparison covers both delivery and
 * order. Touches are offered from the topmost drawn node downwards; a listener that claims one
 * gets its later events, and a swallowing claimer ends the search. The tests also change the scene
 * while a dispatch is running, which ties these rules to node lifetime.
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
class CoreEvents : public CoreTest {
protected:
    // The base set-up resets the runtime, so it must come before the scene is created and started.
    void SetUp() override {
        CoreTest::SetUp();
        m_scene = Scene::create();
        runtime()->runWithScene(m_scene);
    }
    void bind(EventListener* l, Node* n) { dispatcher()->addEventListenerWithSceneGraphPriority(l, n); }
    EventDispatcher* dispatcher() { return runtime()->getEventDispatcher(); }
    // The returned pointer is not an owning one: the parent keeps the node alive, and it dangles
    // once the parent lets go, unless the test retains the node.
    Node* addNode(Node* parent, int z = 0) {
        Node* n = Node::create();
        parent->addChild(n, z);
        return n;
    }
    Scene* m_scene = nullptr;
    std::vector<std::string> m_journal;
};
} // namespace

TEST_F(CoreEvents, TheNodeDrawnOnTopIsOfferedFirstAndSwallows) {
    Node* layer = addNode(m_scene);
    Node* menu = addNode(layer);         // a child draws over its parent
    Node* under = addNode(layer, -1);    // drawn before the layer
    Node* overlay = addNode(m_scene, 5); // above everything, added last but z wins anyway
    Node* background = addNode(m_scene, -5);
    // All five decline at first, so the search can't stop early and the journal shows the full
    // order. The drawing order is background, under, layer, menu, overlay; the touch order is
    // exactly its reverse.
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
    dispatcher()->dispatchTouchMoved(1, Vec2(11, 21));
    dispatcher()->dispatchTouchEnded(1, Vec2(12, 22));
    EXPECT_TRUE(m_journal.empty()) << "nobody claimed the touch";

    // The menu claims: the layer below never sees the touch; moves and the end reach the menu only.
    rMenu.claims = true;
    // The layer is willing too, so its absence from the journal shows that the menu swallowed the
    // touch and not that the layer declined. The overlay still declines and is therefore asked
    // first but gets no moves.
    rLayer.claims = true;
    dispatcher()->dispatchTouchBegan(2, Vec2(1, 2));
    dispatcher()->dispatchTouchMoved(2, Vec2(3, 4));
    dispatcher()->dispatchTouchEnded(2, Vec2(5, 6));
    dispatcher()->dispatchTouchMoved(2, Vec2(7, 8)); // after the end: nobody
    EXPECT_EQ(m_journal, (std::vector<std::string>{"overlay began 1,2", "menu began 1,2", "menu moved 3,4",
                                                   "menu ended 5,6"}));
}

TEST_F(CoreEvents, EqualZOrdersAreOfferedInReverseOrderOfAddition) {
    Node* first = addNode(m_scene);
    Node* second = addNode(m_scene);
    Recorder r1{&m_journal, "first", false}, r2{&m_journal, "second", false};
    // Binding runs against the order of addition, so offering the latest binding first would put
    // "first" ahead and fail the check.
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
    // The upper node claims without swallowing, so the search goes on to the lower one and both
    // follow the touch.
    bind(rUpper.makeListener(false), upper);
    dispatcher()->dispatchTouchBegan(1, Vec2(1, 1));
    dispatcher()->dispatchTouchBegan(2, Vec2(2, 2));
    dispatcher()->dispatchTouchMoved(1, Vec2(3, 3));
    // Cancelling touch 2 drops only its own claims; touch 1 still delivers its end to both nodes
    // afterwards.
    dispatcher()->dispatchTouchCancelled(2, Vec2(0, 0));
    dispatcher()->dispatchTouchEnded(1, Vec2(4, 4));
    EXPECT_EQ(m_journal, (std::vector<std::string>{"upper began 1,1", "lower began 1,1", "upper began 2,2",
                                                   "lower began 2,2", "upper moved 3,3", "lower moved 3,3",
                                                   "upper cancelled", "lower cancelled", "upper ended 4,4",
                                                   "lower ended 4,4"}));
}

TEST_F(CoreEvents, OnlyListenersOfNodesInTheRunningSceneAreOffered) {
    Node* detached = Node::create();
    Node* parked = addNode(m_scene);
    // Removal drops the scene's reference, so the test holds its own until the node is back in the
    // tree.
    parked->retain();
    Recorder rDetached{&m_journal, "detached"}, rParked{&m_journal, "parked"},
        rLive{&m_journal, "live", false};
    bind(rDetached.makeListener(), detached);
    bind(rParked.makeListener(), parked);
    TouchListener* disabled = rLive.makeListener();
    bind(disabled, addNode(m_scene));
    disabled->setEnabled(false);
    // Passing false skips the clean-up that would also remove the node's listener. Compare the
    // plain removeChild in the next test, after which the listeners are gone.
    m_scene->removeChild(parked, false); // out of the scene, listener kept
    // Counts what is registered, not what is active: the detached, the parked and the disabled
    // listener are all included although none of them is offered a touch.
    EXPECT_EQ(dispatcher()->listenerCount(), 3u);
    dispatcher()->dispatchTouchBegan(1, Vec2());
    EXPECT_TRUE(m_journal.empty());

    // Back in the scene it is active again.
    m_scene->addChild(parked);
    // Released only after addChild, when the scene holds the node again; the other way round could
    // destroy it first.
    parked->release();
    dispatcher()->dispatchTouchBegan(2, Vec2());
    EXPECT_EQ(m_journal, (std::vector<std::string>{"parked began 0,0"}));
}

TEST_F(CoreEvents, CallbacksMayRemoveNodesAndListenersDuringDispatch) {
    Node* lower = addNode(m_scene);
    Node* upper = addNode(m_scene);
    ProbeNode* doomed = ProbeNode::create("doomed");
    lower->addChild(doomed);

    // The upper listener declines but takes the lower node (with its listener) away.
    TouchListener* top = TouchListener::create();
    // Declining matters here: a swallowed touch would never reach the lower node, and the test
    // would prove nothing about the removal.
    top->onTouchBegan = [&](Touch*, Event*) {
        m_journal.push_back("top began");
        m_scene->removeChild(lower);
        return false;
    };
    bind(top, upper);
    Recorder rLower{&m_journal, "lower"}, rDoomed{&m_journal, "doomed"};
    bind(rLower.makeListener(), lower);
    bind(rDoomed.makeListener(), doomed);
    // Running a frame drains the autorelease pool. Without it the pool would still hold the nodes,
    // and the live count below could not fall to zero.
    runtime()->mainLoop(0.0); // the scene graph holds the only references now
    dispatcher()->dispatchTouchBegan(1, Vec2());
    EXPECT_EQ(m_journal, (std::vector<std::string>{"top began"}));
    EXPECT_EQ(ProbeNode::s_alive, 0);
    // The listeners of the removed node and of its child went with them, which leaves only the one
    // on the upper node.
    EXPECT_EQ(dispatcher()->listenerCount(), 1u);

    // A claimer that removes its own node while the touch moves gets nothing more.
    m_journal.clear();
    // At z 10 this node lies above the upper one and is offered the touch first; as it swallows,
    // "top began" does not appear again.
    Node* self = addNode(m_scene, 10);
    TouchListener* selfRemoving = TouchListener::create();
    selfRemoving->setSwallowTouches(true);
    selfRemoving->onTouchBegan = [](Touch*, Event*) { return true; };
    selfRemoving->onTouchMoved = [&, self](Touch*, Event*) {
        m_journal.push_back("moved");
        // Takes away the node whose listener is running at this moment, so the dispatcher must
        // keep the listener alive until the callback returns.
        self->removeFromParent();
    };
    selfRemoving->onTouchEnded = [&](Touch*, Event*) { m_journal.push_back("ended"); };
    bind(selfRemoving, self);
    dispatcher()->dispatchTouchBegan(2, Vec2());
    dispatcher()->dispatchTouchMoved(2, Vec2());
    dispatcher()->dispatchTouchMoved(2, Vec2());
    dispatcher()->dispatchTouchEnded(2, Vec2());
    // The second move and the end find no claimer left, so just the first move is recorded.
    EXPECT_EQ(m_journal, (std::vector<std::string>{"moved"}));
    EXPECT_EQ(dispatcher()->listenerCount(), 1u);
}

TEST_F(CoreEvents, KeysReachRunningKeyboardListenersAndBackIsSix) {
    Node* layer = addNode(m_scene);
    std::vector<int> released;
    KeyboardListener* keys = KeyboardListener::create();
    keys->onKeyReleased = [&](int code, Event*) { released.push_back(code); };
    bind(keys, layer);
    // Only onKeyReleased is set, so this also covers an empty callback, which has to be skipped
    // and not called.
    dispatcher()->dispatchKeyPressed(KEY_BACK); // no handler: nothing
    dispatcher()->dispatchKeyReleased(KEY_BACK);
    dispatcher()->dispatchKeyReleased(KEY_SPACE);
    // Pins the numeric codes as well as the delivery: 6 for back and 59 for space, in the order
    // they were sent.
    EXPECT_EQ(released, (std::vector<int>{6, 59}));
    EXPECT_EQ(KEY_BACK, 6);
}
