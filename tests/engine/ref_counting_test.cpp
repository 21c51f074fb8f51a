/*
 * Follows reference counts through creation, parenting, the autorelease pool and RefList, using
 * the number of live probes to see when an object is freed. A new node starts with one reference,
 * which the pool gives up at the end of a main loop pass, so a node must be retained, or held by a
 * parent or list, before then to survive. While animation is stopped, passes leave the pool as it
 * is.
 */
#include "core_fixture.h"

#include "engine/RefList.h"

using namespace engine;

namespace {
AutoreleasePool& pool() {
    return AutoreleasePool::getInstance();
}
} // namespace

using CoreRef = CoreTest;

TEST_F(CoreRef, CountsAcrossAddRemoveAutoreleaseAndTheEndOfAFrame) {
    ProbeNode* parent = ProbeNode::create("parent");
    ProbeNode* child = ProbeNode::create("child");
    EXPECT_EQ(child->getReferenceCount(), 1u);
    EXPECT_TRUE(pool().contains(child));
    // Nothing but the pool holds the parent, so without this the loop below would free it.
    parent->retain();

    parent->addChild(child);
    EXPECT_EQ(child->getReferenceCount(), 2u);
    EXPECT_EQ(child->getParent(), parent);

    runtime()->mainLoop(0.0);
    EXPECT_EQ(pool().size(), 0u);
    EXPECT_EQ(child->getReferenceCount(), 1u) << "the parent's reference is the only one left";
    EXPECT_EQ(parent->getReferenceCount(), 1u);
    EXPECT_EQ(ProbeNode::s_alive, 2);

    parent->removeChild(child);
    EXPECT_EQ(ProbeNode::s_alive, 1) << "removing the last holder frees the child";
    EXPECT_TRUE(parent->getChildren().empty());

    // A retained, autoreleased object survives the frame; an unretained one does not.
    ProbeNode* kept = ProbeNode::create("kept");
    kept->retain();
    ProbeNode::create("dropped");
    EXPECT_EQ(ProbeNode::s_alive, 3);
    runtime()->mainLoop(1.0);
    EXPECT_EQ(ProbeNode::s_alive, 2);
    EXPECT_EQ(kept->getReferenceCount(), 1u);
    kept->release();
    parent->release();
    EXPECT_EQ(ProbeNode::s_alive, 0);
}

TEST_F(CoreRef, PoolIsNotDrainedWhileStoppedAndDestroyingAParentReleasesItsChildren) {
    ProbeNode* parent = ProbeNode::create("parent");
    parent->addChild(ProbeNode::create("a"));
    parent->addChild(ProbeNode::create("b"));
    runtime()->stopAnimation();
    runtime()->mainLoop(0.0);
    runtime()->mainLoop(1.0);
    // The parent, a and b each still have their entry in the pool.
    EXPECT_EQ(pool().size(), 3u);
    EXPECT_EQ(ProbeNode::s_alive, 3);
    runtime()->startAnimation();
    runtime()->mainLoop(2.0);
    EXPECT_EQ(ProbeNode::s_alive, 0) << "the parent went with the pool and took its children";
}

TEST_F(CoreRef, RefListHoldsOneReferenceAndRemovesByMovingTheLastIntoTheSlot) {
    std::vector<ProbeNode*> nodes;
    {
        RefList<ProbeNode> list;
        for (const char* name : {"a", "b", "c", "d"}) {
            nodes.push_back(ProbeNode::create(name));
            list.append(nodes.back());
        }
        // A null is ignored, so the size stays at 4.
        list.append(nullptr);
        EXPECT_EQ(list.size(), 4u);
        EXPECT_EQ(nodes[0]->getReferenceCount(), 2u);
        // Takes away the pool's references. From here the list is the sole holder, so removing a
        // node frees it at once.
        runtime()->mainLoop(0.0);
        EXPECT_EQ(ProbeNode::s_alive, 4);

        // Remove "b": swap it with the last slot, drop the last slot.
        const std::ptrdiff_t i = list.indexOf(nodes[1]);
        ASSERT_EQ(i, 1);
        // Turns a b c d into a d c b, and removeLast then frees b. Nothing is shifted, but the
        // order changes: d now sits in slot 1.
        list.swap(static_cast<std::size_t>(i), list.size() - 1);
        list.removeLast();
        EXPECT_EQ(ProbeNode::s_alive, 3);
        EXPECT_EQ(list.size(), 3u);
        EXPECT_EQ(list[1], nodes[3]);
        EXPECT_EQ(list.indexOf(nodes[1]), -1);
        // Reading past the end through at() gives null.
        EXPECT_EQ(list.at(7), nullptr);
        list.swap(0, 9); // out of range: nothing
        EXPECT_EQ(list[0], nodes[0]);
    }
    EXPECT_EQ(ProbeNode::s_alive, 0) << "the list's end releases what it holds";
}
