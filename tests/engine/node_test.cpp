/*
 * Checks the node tree: mapping points through nested nodes, drawing order, inherited opacity and
 * colour, entering and leaving a running scene, and refused additions. The mapping is compared
 * with a separate calculation in double precision, applied from the innermost node outwards. The
 * tests for order, colour and lifetime use probe nodes, which journal their draws and count
 * updates, colour calls and live objects.
 */
#include "core_fixture.h"

#include "engine/EventDispatcher.h"
#include "engine/Layer.h"
#include "engine/Scene.h"
#include "engine/Scheduler.h"
#include "engine/View.h"

#include <cmath>

using namespace engine;

namespace {
struct D2 {
    double x, y;
};

// The node-to-parent mapping written out independently: scale, then rotate
// clockwise about the anchor, then put the anchor on the position.
D2 toParent(const Node* n, D2 p) {
    // The anchor point is a fraction of the content size. An anchor of (0.25, 1.0) on an 8 by 6
    // box gives the pivot (2, 6) in the node's own units.
    const double ax = n->getAnchorPoint().x * n->getContentSize().width;
    const double ay = n->getAnchorPoint().y * n->getContentSize().height;
    const double sx = (p.x - ax) * n->getScaleX();
    const double sy = (p.y - ay) * n->getScaleY();
    const double r = n->getRotation() * M_PI / 180.0;
    // Clockwise with y pointing up: at 90 degrees the cosine is 0 and the sine 1, so (1, 0)
    // becomes (0, -1).
    const double rx = std::cos(r) * sx + std::sin(r) * sy;
    const double ry = -std::sin(r) * sx + std::cos(r) * sy;
    double px = n->getPositionX(), py = n->getPositionY();
    // With this flag the position names the lower left corner of the unscaled, unrotated box, so
    // the pivot lies one anchor offset further on.
    if (n->isIgnoreAnchorPointForPosition()) {
        px += ax;
        py += ay;
    }
    return {rx + px, ry + py};
}

// The default tolerance leaves room for float rounding in Vec2 against expected values worked out
// in double.
void expectNear(const Vec2& got, double x, double y, double eps = 1e-3) {
    EXPECT_NEAR(got.x, x, eps);
    EXPECT_NEAR(got.y, y, eps);
}
} // namespace

using CoreNode = CoreTest;

TEST_F(CoreNode, RotationIsInDegreesClockwise) {
    Node* n = Node::create();
    n->setRotation(90.0f);
    // The node has no parent, position or size, so its pivot is the origin and world space shows
    // the rotation alone.
    expectNear(n->convertToWorldSpace(Vec2(1.0f, 0.0f)), 0.0, -1.0, 1e-6);
    n->setRotation(30.0f);
    expectNear(n->convertToWorldSpace(Vec2(1.0f, 0.0f)), std::cos(M_PI / 6), -0.5, 1e-6);
}

TEST_F(CoreNode, TransformsThroughARotatedAndScaledParentAndBack) {
    Node* root = Node::create();
    Node* parent = Node::create();
    Node* child = Node::create();
    root->setPosition(10.0f, -4.0f);
    parent->setContentSize(Size(40.0f, 20.0f));
    parent->setAnchorPoint(Vec2(0.5f, 0.5f));
    parent->setPosition(100.0f, 200.0f);
    parent->setRotation(30.0f);
    parent->setScale(2.0f);
    child->setContentSize(Size(8.0f, 6.0f));
    child->setAnchorPoint(Vec2(0.25f, 1.0f));
    child->setPosition(5.0f, 7.0f);
    child->setRotation(-45.0f);
    child->setScaleX(0.5f);
    child->setScaleY(3.0f);
    root->addChild(parent);
    parent->addChild(child);

    // Two opposite corners of the child's 8 by 6 box and two points outside it, since the mapping
    // is not limited to the box.
    const D2 points[] = {{0, 0}, {8, 6}, {-3.5, 12.25}, {100, -50}};
    for (const D2& p : points) {
        // Read from the inside out: child to parent, parent to root, root to world.
        const D2 expected = toParent(root, toParent(parent, toParent(child, p)));
        const Vec2 world = child->convertToWorldSpace(Vec2(float(p.x), float(p.y)));
        expectNear(world, expected.x, expected.y);
        expectNear(child->convertToNodeSpace(world), p.x, p.y);
    }

    // A world point at the child's centre lands inside its content box.
    const Vec2 centre = child->convertToWorldSpace(Vec2(4.0f, 3.0f));
    const Vec2 local = child->convertToNodeSpace(centre);
    EXPECT_TRUE(Rect(0, 0, 8, 6).containsPoint(local));
    // The scales combine to 2 * 0.5 = 1 in x and 2 * 3 = 6 in y, and the rotations to 30 - 45 =
    // -15 degrees. A world step of 30 is therefore about 29 along the child's x, and 4 + 29 = 33
    // lies past the width of 8.
    EXPECT_FALSE(Rect(0, 0, 8, 6).containsPoint(child->convertToNodeSpace(centre + Vec2(30.0f, 0.0f))));
}

TEST_F(CoreNode, LayerAndSceneAreWindowSizedAndTheLayerIsPlacedByItsCorner) {
    runtime()->setView(View::createWithFrameSize("t", 720.0f, 1280.0f));
    // Frame and design have the same shape, so fixing the width keeps the height too: 1080 / 720 =
    // 1.5 and 1280 * 1.5 = 1920.
    runtime()->getView()->setDesignResolutionSize(1080.0f, 1920.0f, ResolutionPolicy::FIXED_WIDTH);
    Scene* scene = Scene::create();
    Layer* layer = Layer::create();
    EXPECT_EQ(scene->getContentSize(), Size(1080.0f, 1920.0f));
    EXPECT_EQ(layer->getContentSize(), Size(1080.0f, 1920.0f));
    EXPECT_EQ(layer->getAnchorPoint(), Vec2(0.5f, 0.5f));
    EXPECT_TRUE(layer->isIgnoreAnchorPointForPosition());
    scene->addChild(layer);
    // Placed by its centre anchor, a layer at (0, 0) would have its corner at (-540, -960). The
    // ignore flag keeps the corner on the origin.
    expectNear(layer->convertToWorldSpace(Vec2(0.0f, 0.0f)), 0.0, 0.0);
    expectNear(layer->convertToWorldSpace(Vec2(540.0f, 960.0f)), 540.0, 960.0);
    // A node anchored at its centre is placed by its centre.
    Node* box = Node::create();
    box->setContentSize(Size(100.0f, 50.0f));
    box->setAnchorPoint(Vec2(0.5f, 0.5f));
    box->setPosition(540.0f, 960.0f);
    layer->addChild(box);
    // Half the box size away from its position: 540 - 50 = 490 and 960 - 25 = 935.
    expectNear(box->convertToWorldSpace(Vec2(0.0f, 0.0f)), 490.0, 935.0);
}

TEST_F(CoreNode, EqualZOrdersDrawInOrderOfAdditionAndInvisibleNodesAreSkipped) {
    std::vector<std::string> journal;
    ProbeNode* root = ProbeNode::create("root", &journal);
    ProbeNode* a = ProbeNode::create("a", &journal);
    ProbeNode* b = ProbeNode::create("b", &journal);
    ProbeNode* c = ProbeNode::create("c", &journal);
    ProbeNode* d = ProbeNode::create("d", &journal);
    ProbeNode* hidden = ProbeNode::create("hidden", &journal);
    // Added first but with the highest order, so it has to sort last. The three nodes without a
    // given order keep the order in which they were added.
    root->addChild(d, 1);
    root->addChild(a);
    root->addChild(b, -1);
    root->addChild(c);
    root->addChild(hidden);
    hidden->addChild(ProbeNode::create("under-hidden", &journal));
    hidden->setVisible(false);

    const std::vector<Node*> sorted = root->sortedChildren();
    EXPECT_EQ(sorted, (std::vector<Node*>{b, a, c, hidden, d}));
    root->visit(nullptr, AffineTransform::identity());
    // Children with a negative order draw before their parent, so b comes ahead of root. The
    // hidden node takes its whole subtree out of the journal.
    EXPECT_EQ(journal, (std::vector<std::string>{"b draw", "root draw", "a draw", "c draw", "d draw"}));
}

TEST_F(CoreNode, DisplayedOpacityCascadesAndCallsTheColourHook) {
    ProbeNode* parent = ProbeNode::create("parent");
    ProbeNode* child = ProbeNode::create("child");
    ProbeNode* grandchild = ProbeNode::create("grandchild");
    parent->addChild(child);
    // Set while the node has no parent, so the displayed value is its own, and this is the first
    // hook call.
    grandchild->setOpacity(128);
    EXPECT_EQ(grandchild->getDisplayedOpacity(), 128);
    EXPECT_EQ(grandchild->m_colorUpdates, 1);

    parent->setOpacity(128);
    EXPECT_EQ(child->getOpacity(), 255);
    EXPECT_EQ(child->getDisplayedOpacity(), 128);
    EXPECT_EQ(child->m_colorUpdates, 1) << "a change passed down from the parent reaches the hook";

    child->addChild(grandchild); // added under a half-transparent parent
    // Integer arithmetic: 16384 / 255 gives 64. Being added to a parent updates the displayed
    // value at once, which is the second hook call.
    EXPECT_EQ(grandchild->getDisplayedOpacity(), 128 * 128 / 255);
    EXPECT_EQ(grandchild->m_colorUpdates, 2);

    parent->setOpacity(0);
    EXPECT_EQ(grandchild->getDisplayedOpacity(), 0);
    parent->setOpacity(255);
    EXPECT_EQ(child->getDisplayedOpacity(), 255);
    // The node's own 128 outlives the parent's 0, because passing a value down changes the
    // displayed opacity and not the node's own.
    EXPECT_EQ(grandchild->getDisplayedOpacity(), 128);
    const int before = grandchild->m_colorUpdates;
    parent->setOpacity(255);
    EXPECT_EQ(grandchild->m_colorUpdates, before) << "no change, no call";

    // Colour channels multiply as opacity does: 255 * 0 / 255 = 0 for green and 255 * 128 / 255 =
    // 128 for blue.
    parent->setColor(Color3B{255, 0, 128});
    EXPECT_EQ(grandchild->getDisplayedColor().g, 0);
    EXPECT_EQ(grandchild->getDisplayedColor().b, 128);
    EXPECT_EQ(grandchild->getColor().g, 255);
}

TEST_F(CoreNode, RunningChildrenEnterAndRemovalWithCleanupStopsUpdateAndListeners) {
    Scene* scene = Scene::create();
    runtime()->runWithScene(scene);
    EXPECT_TRUE(scene->isRunning());
    ProbeNode* child = ProbeNode::create("child");
    ProbeNode* grandchild = ProbeNode::create("grandchild");
    child->addChild(grandchild);
    child->scheduleUpdate();
    grandchild->scheduleUpdate();
    runtime()->getEventDispatcher()->addEventListenerWithSceneGraphPriority(TouchListener::create(),
                                                                            grandchild);
    // Its parent is not in a running scene yet. Adding that parent to one starts the whole
    // subtree.
    EXPECT_FALSE(grandchild->isRunning());
    scene->addChild(child);
    EXPECT_TRUE(child->isRunning());
    EXPECT_TRUE(grandchild->isRunning());
    runtime()->mainLoop(0.0);
    EXPECT_EQ(grandchild->m_updates, 1);

    // Without cleanup the child leaves the running scene but keeps its update.
    child->retain();
    scene->removeChild(child, false);
    EXPECT_FALSE(grandchild->isRunning());
    EXPECT_TRUE(runtime()->getScheduler()->isScheduled(child));
    scene->addChild(child);
    child->release();
    EXPECT_TRUE(grandchild->isRunning());

    // Drops the last reference, so both probes are freed. Their update and listener entries must
    // go with them, or the loop at the end would call into freed nodes.
    scene->removeChild(child, true);
    EXPECT_EQ(ProbeNode::s_alive, 0);
    EXPECT_EQ(runtime()->getScheduler()->size(), 0u);
    EXPECT_EQ(runtime()->getEventDispatcher()->listenerCount(), 0u);
    runtime()->mainLoop(1.0);
}

TEST_F(CoreNode, BadAdditionsAreRefusedWithALogLine) {
    Node* a = Node::create();
    Node* b = Node::create();
    a->addChild(b);
    // Drops earlier lines, so the count of three covers just the refused additions.
    m_log.clear();
    b->addChild(a); // a cycle
    a->addChild(b); // already has a parent
    a->addChild(nullptr);
    EXPECT_EQ(m_log.size(), 3u);
    EXPECT_EQ(a->getChildren().size(), 1u);
    EXPECT_TRUE(b->getChildren().empty());
    a->removeChild(Node::create()); // not a child: nothing
    EXPECT_EQ(a->getChildren().size(), 1u);
}
