/*
 * Keeps a tree of nodes and carries displayed colour, opacity, running state, clean-up and drawing
 * down it. A parent holds one reference on each child, while the child points back with a plain
 * pointer that is cleared on removal or when the parent dies. Colour and opacity are pushed down
 * when they are set or a child is attached, so drawing can read stored results; transforms are
 * recomputed from the fields on each call. Enter, exit and clean-up walk a retained copy of the
 * children, while colour, opacity and drawing walk the live list.
 */
#include "engine/Node.h"

#include "engine/EventDispatcher.h"
#include "engine/Log.h"
#include "engine/ProgramState.h"
#include "engine/Runtime.h"
#include "engine/Scheduler.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace engine {

namespace {
// Ties between equal z-orders are broken by this, so children draw in order of addition.
uint32_t s_globalOrderOfArrival = 0;

// A retained copy, so that callbacks may change the tree while we walk it.
std::vector<Node*> retainedCopy(const std::vector<Node*>& nodes) {
    std::vector<Node*> copy(nodes);
    for (Node* node : copy)
        node->retain();
    return copy;
}

// This may destroy nodes whose other references went away during the walk, so it must follow the
// last use of the copy.
void releaseAll(std::vector<Node*>& nodes) {
    for (Node* node : nodes)
        node->release();
    nodes.clear();
}

uint8_t mulColor(uint8_t own, uint8_t parent) {
    // The product is at most 65025 and the division truncates: 128 under 128 gives 16384 / 255 =
    // 64, while a parent of 255 leaves the own value unchanged.
    return static_cast<uint8_t>(static_cast<unsigned>(own) * parent / 255u);
}
} // namespace

Node::Node() = default;

Node::~Node() {
    for (Node* child : m_children) {
        // Cleared before the release: a child held elsewhere lives on and must not keep a pointer
        // to a freed parent.
        child->m_parent = nullptr;
        child->release();
    }
    m_children.clear();
    // A node freed while still scheduled or bound must not be reached afterwards.
    Runtime* runtime = Runtime::getInstance();
    if (m_updateScheduled && runtime->getScheduler())
        runtime->getScheduler()->unscheduleUpdate(this);
    if (runtime->getEventDispatcher())
        runtime->getEventDispatcher()->removeEventListenersForNode(this);
    if (m_programState)
        m_programState->release();
}

Node* Node::create() {
    Node* node = new (std::nothrow) Node();
    if (node && node->init()) {
        // The creator's reference goes to the pool, so a node that nobody retains is freed at a
        // later pool clear. A failed init never reaches the pool and is deleted directly.
        node->autorelease();
        return node;
    }
    delete node;
    return nullptr;
}

bool Node::init() {
    return true;
}

void Node::addChild(Node* child) {
    // A null child is passed on with z-order 0, so that the two-argument form reports it.
    addChild(child, child ? child->m_localZOrder : 0);
}

void Node::addChild(Node* child, int localZOrder) {
    if (!child) {
        platformLog(LOG_ERROR, "engine", "Node: addChild of a null child");
        return;
    }
    if (child->m_parent) {
        platformLog(LOG_ERROR, "engine", "Node: addChild of a child that already has a parent");
        return;
    }
    // The walk starts at this node, so adding a node to itself is refused as well as adding one of
    // its ancestors.
    for (const Node* n = this; n; n = n->m_parent) {
        if (n == child) {
            platformLog(LOG_ERROR, "engine", "Node: addChild would make a cycle");
            return;
        }
    }
    child->retain();
    child->m_parent = this;
    child->m_localZOrder = localZOrder;
    child->m_orderOfArrival = ++s_globalOrderOfArrival;
    // Children stay in drawing order: by z-order, then by order of addition.
    auto at = std::upper_bound(m_children.begin(), m_children.end(), localZOrder,
                               [](int z, const Node* n) { return z < n->m_localZOrder; });
    // The position is just past the last child whose z-order is not greater: with -1, 0, 0, 2 in
    // the list, a new 0 goes in at index 3, behind the older zeros.
    m_children.insert(at, child);
    // The inherited look is settled before onEnter, so the enter handler already sees the final
    // displayed values.
    child->updateDisplayedColor(m_displayedColor);
    child->updateDisplayedOpacity(m_displayedOpacity);
    if (m_running)
        child->onEnter();
}

void Node::removeChild(Node* child, bool cleanup) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (!child || it == m_children.end())
        return;
    // The child stays in the list (and alive) until its exit and clean-up have run.
    if (child->m_running)
        child->onExit();
    if (cleanup)
        child->cleanup();
    // The handlers may have changed the list, which invalidates the iterator, so the place is
    // looked up again.
    it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end())
        return; // removed by its own exit handler
    m_children.erase(it);
    child->m_parent = nullptr;
    // A detached node gets the same parent values that setColor and setOpacity use without a
    // parent. This has to precede the release, which may delete the child.
    child->updateDisplayedColor(Color3B());
    child->updateDisplayedOpacity(255);
    child->release();
}

void Node::removeFromParent(bool cleanup) {
    if (m_parent)
        m_parent->removeChild(this, cleanup);
}

std::vector<Node*> Node::sortedChildren() const {
    // No sorting happens here because addChild inserts in order. The caller gets a copy that holds
    // no references on the nodes.
    return m_children;
}

void Node::setPosition(const Vec2& position) {
    m_position = position;
}
void Node::setPosition(float x, float y) {
    m_position = Vec2(x, y);
}
void Node::setPositionX(float x) {
    m_position.x = x;
}
void Node::setPositionY(float y) {
    m_position.y = y;
}
void Node::setAnchorPoint(const Vec2& anchor) {
    m_anchorPoint = anchor;
}
void Node::setContentSize(const Size& size) {
    m_contentSize = size;
}
void Node::setScale(float scale) {
    m_scaleX = m_scaleY = scale;
}
void Node::setScaleX(float scale) {
    m_scaleX = scale;
}
void Node::setScaleY(float scale) {
    m_scaleY = scale;
}
void Node::setRotation(float degrees) {
    m_rotation = degrees;
}
void Node::setIgnoreAnchorPointForPosition(bool ignore) {
    m_ignoreAnchorPointForPosition = ignore;
}

AffineTransform Node::getNodeToParentTransform() const {
    // Scale, then rotate clockwise, both about the anchor point; then move the anchor
    // onto the position (or the lower-left corner, when the anchor is ignored for positioning).
    const double radians = static_cast<double>(m_rotation) * 3.14159265358979323846 / 180.0;
    const float cosR = static_cast<float>(std::cos(radians));
    const float sinR = static_cast<float>(std::sin(radians));
    const float ax = m_anchorPoint.x * m_contentSize.width;
    const float ay = m_anchorPoint.y * m_contentSize.height;
    AffineTransform t;
    // At 90 degrees cosR is 0 and sinR is 1, so with scale 1 the local point (1, 0) maps to (0,
    // -1): clockwise with y pointing up.
    t.a = cosR * m_scaleX;
    t.b = -sinR * m_scaleX;
    t.c = sinR * m_scaleY;
    t.d = cosR * m_scaleY;
    float px = m_position.x;
    float py = m_position.y;
    // With size 100 × 50, anchor (0.5, 0.5) and position (10, 20), the anchor point goes to (60,
    // 45), which puts the unscaled, unrotated corner at (10, 20).
    if (m_ignoreAnchorPointForPosition) {
        px += ax;
        py += ay;
    }
    // The translation is whatever remains after the scaled and rotated anchor is subtracted, so
    // local (ax, ay) lands exactly on (px, py).
    t.tx = px - (t.a * ax + t.c * ay);
    t.ty = py - (t.b * ax + t.d * ay);
    return t;
}

AffineTransform Node::getNodeToWorldTransform() const {
    AffineTransform t = getNodeToParentTransform();
    // Each ancestor multiplies from the left, so the node's own transform is applied first and the
    // root's last, the same order in which visit builds it going down.
    for (const Node* p = m_parent; p; p = p->m_parent)
        t = p->getNodeToParentTransform() * t;
    return t;
}

AffineTransform Node::getWorldToNodeTransform() const {
    return getNodeToWorldTransform().inverse();
}

Vec2 Node::convertToNodeSpace(const Vec2& worldPoint) const {
    return getWorldToNodeTransform().apply(worldPoint);
}

Vec2 Node::convertToWorldSpace(const Vec2& nodePoint) const {
    return getNodeToWorldTransform().apply(nodePoint);
}

void Node::setVisible(bool visible) {
    m_visible = visible;
}

void Node::setOpacity(uint8_t opacity) {
    m_opacity = opacity;
    // The own value is stored apart from the displayed one, so a later change in the parent can be
    // applied without accumulating rounding.
    updateDisplayedOpacity(m_parent ? m_parent->m_displayedOpacity : 255);
}

void Node::setColor(const Color3B& color) {
    m_color = color;
    updateDisplayedColor(m_parent ? m_parent->m_displayedColor : Color3B());
}

void Node::updateDisplayedOpacity(uint8_t parentOpacity) {
    const uint8_t displayed = mulColor(m_opacity, parentOpacity);
    // The hook runs only on a real change, but the children are passed the value either way.
    if (displayed != m_displayedOpacity) {
        m_displayedOpacity = displayed;
        updateColor();
    }
    for (Node* child : m_children)
        child->updateDisplayedOpacity(m_displayedOpacity);
}

void Node::updateDisplayedColor(const Color3B& parentColor) {
    Color3B displayed;
    displayed.r = mulColor(m_color.r, parentColor.r);
    displayed.g = mulColor(m_color.g, parentColor.g);
    displayed.b = mulColor(m_color.b, parentColor.b);
    if (displayed.r != m_displayedColor.r || displayed.g != m_displayedColor.g ||
        displayed.b != m_displayedColor.b) {
        m_displayedColor = displayed;
        updateColor();
    }
    for (Node* child : m_children)
        child->updateDisplayedColor(m_displayedColor);
}

void Node::scheduleUpdate() {
    Scheduler* scheduler = Runtime::getInstance()->getScheduler();
    if (!scheduler)
        return;
    scheduler->scheduleUpdate(this);
    // Set only when a scheduler took the node, since the destructor relies on this flag to decide
    // whether to unschedule.
    m_updateScheduled = true;
}

void Node::unscheduleUpdate() {
    Scheduler* scheduler = Runtime::getInstance()->getScheduler();
    if (scheduler)
        scheduler->unscheduleUpdate(this);
    m_updateScheduled = false;
}

void Node::update(float) {}

void Node::onEnter() {
    // Set before the children enter, so a child added by one of their handlers is entered by
    // addChild at once. The checks below skip children that were removed meanwhile or already run.
    m_running = true;
    std::vector<Node*> children = retainedCopy(m_children);
    for (Node* child : children)
        if (child->m_parent == this && !child->m_running)
            child->onEnter();
    releaseAll(children);
}

void Node::onExit() {
    std::vector<Node*> children = retainedCopy(m_children);
    for (Node* child : children)
        if (child->m_parent == this && child->m_running)
            child->onExit();
    releaseAll(children);
    // Children leave first, while this node still counts as running.
    m_running = false;
}

void Node::cleanup() {
    // The running flag is not touched here; removeChild and Runtime call onExit on a running node
    // before they call this.
    unscheduleUpdate();
    EventDispatcher* dispatcher = Runtime::getInstance()->getEventDispatcher();
    if (dispatcher)
        dispatcher->removeEventListenersForNode(this);
    std::vector<Node*> children = retainedCopy(m_children);
    for (Node* child : children)
        child->cleanup();
    releaseAll(children);
}

void Node::visit(Renderer* renderer, const AffineTransform& parentTransform) {
    // Returning here hides the whole subtree, whatever the children's own flags say.
    if (!m_visible)
        return;
    const AffineTransform world = parentTransform * getNodeToParentTransform();
    // Drawing changes no tree, so the children are walked in place.
    const std::vector<Node*>& children = m_children;
    // One index serves both loops because the list is sorted: with z-orders -2, -1, 0, 3 the first
    // loop stops at 2, the node draws, and the second loop goes on from there.
    std::size_t i = 0;
    for (; i < children.size() && children[i]->m_localZOrder < 0; ++i)
        children[i]->visit(renderer, world);
    draw(renderer, world);
    for (; i < children.size(); ++i)
        children[i]->visit(renderer, world);
}

void Node::draw(Renderer*, const AffineTransform&) {}

} // namespace engine
