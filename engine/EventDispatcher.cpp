/*
 * Delivers touches and keys to listeners bound to nodes of the running scene, topmost node first.
 * A touch is offered to listeners as it begins, and those whose callback returns true claim it;
 * moves, ends and cancels then go to the claimers alone, looked up by touch id. Keys have no
 * claims and are offered afresh each time. Callbacks may remove listeners or start other touches,
 * so each dispatch works on retained copies and checks a listener again just before calling it.
 */
#include "engine/EventDispatcher.h"

#include "engine/Log.h"
#include "engine/Node.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"

#include <algorithm>
#include <new>
#include <unordered_map>

namespace engine {

namespace {
// Holds a reference on each listener while callbacks run, so that a callback may
// remove listeners (its own included) or nodes without freeing what is still walked.
class RetainedListeners {
public:
    explicit RetainedListeners(std::vector<EventListener*> listeners) : m_listeners(std::move(listeners)) {
        for (EventListener* l : m_listeners)
            l->retain();
    }
    ~RetainedListeners() {
        for (EventListener* l : m_listeners)
            l->release();
    }
    // A copy would release listeners it had never retained.
    RetainedListeners(const RetainedListeners&) = delete;
    RetainedListeners& operator=(const RetainedListeners&) = delete;
    const std::vector<EventListener*>& get() const { return m_listeners; }

private:
    std::vector<EventListener*> m_listeners;
};

// Bound (unbinding clears the node), enabled, and its node in the running scene.
bool isActive(const EventListener* listener) {
    return listener->isEnabled() && listener->getNode() && listener->getNode()->isRunning();
}

// Lists the subtree in drawing order. The split relies on sortedChildren giving ascending local z:
// with children at -1 and 2, the order is the -1 child, the node itself, then the 2 child.
void collectInDrawOrder(Node* node, std::vector<Node*>& out) {
    std::vector<Node*> children = node->sortedChildren();
    std::size_t i = 0;
    for (; i < children.size() && children[i]->getLocalZOrder() < 0; ++i)
        collectInDrawOrder(children[i], out);
    out.push_back(node);
    for (; i < children.size(); ++i)
        collectInDrawOrder(children[i], out);
}
} // namespace

// Drops one touch reference per claim and one reference per bound listener. A listener that
// someone else still holds is marked unbound first, so it keeps no pointer to its node and can be
// bound again.
EventDispatcher::~EventDispatcher() {
    for (auto& entry : m_claims)
        for (Claim& claim : entry.second)
            claim.touch->release();
    m_claims.clear();
    std::vector<EventListener*> listeners;
    listeners.swap(m_listeners);
    for (EventListener* l : listeners) {
        l->m_registered = false;
        l->m_node = nullptr;
        l->release();
    }
}

// Takes a reference that lasts until the listener is removed. The node is not retained here, so
// its listeners must be removed before it is destroyed. A listener has one node at a time; binding
// it again without removing it is refused and logged.
void EventDispatcher::addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node) {
    if (!listener || !node) {
        platformLog(LOG_ERROR, "engine", "EventDispatcher: listener or node missing");
        return;
    }
    if (listener->m_registered) {
        platformLog(LOG_ERROR, "engine", "EventDispatcher: listener is already bound");
        return;
    }
    listener->retain();
    listener->m_node = node;
    listener->m_registered = true;
    m_listeners.push_back(listener);
}

void EventDispatcher::removeEventListener(EventListener* listener) {
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (!listener || it == m_listeners.end())
        return;
    m_listeners.erase(it);
    // Its claimed touches end with it.
    for (auto entry = m_claims.begin(); entry != m_claims.end();) {
        std::vector<Claim>& claims = entry->second;
        for (auto c = claims.begin(); c != claims.end();) {
            if (c->listener == listener) {
                c->touch->release();
                c = claims.erase(c);
            } else {
                ++c;
            }
        }
        // An id without claims must not stay in the map: the move and finish paths take the front
        // claim of whatever entry they find.
        entry = claims.empty() ? m_claims.erase(entry) : std::next(entry);
    }
    listener->m_registered = false;
    listener->m_node = nullptr;
    // This may be the last reference, so the fields are cleared before it goes.
    listener->release();
}

void EventDispatcher::removeEventListenersForNode(Node* node) {
    if (!node)
        return;
    std::vector<EventListener*> bound;
    for (EventListener* l : m_listeners)
        if (l->m_node == node)
            bound.push_back(l);
    // Removal erases from m_listeners, hence the separate list gathered first.
    for (EventListener* l : bound)
        removeEventListener(l);
}

// Groups the running nodes' listeners by node, then walks the draw order backwards. Listeners on
// the same node keep the order in which they were bound. Without a running scene the result is
// empty.
std::vector<EventListener*> EventDispatcher::listenersInTouchOrder(EventListener::Type type) const {
    std::vector<EventListener*> ordered;
    Scene* scene = Runtime::getInstance()->getRunningScene();
    if (!scene || m_listeners.empty())
        return ordered;
    std::unordered_map<const Node*, std::vector<EventListener*>> byNode;
    for (EventListener* l : m_listeners)
        if (l->m_type == type && l->m_node && l->m_node->isRunning())
            byNode[l->m_node].push_back(l);
    if (byNode.empty())
        return ordered;
    std::vector<Node*> drawOrder;
    collectInDrawOrder(scene, drawOrder);
    // The node drawn last is on top and is offered the event first.
    for (auto it = drawOrder.rbegin(); it != drawOrder.rend(); ++it) {
        auto found = byNode.find(*it);
        if (found != byNode.end())
            ordered.insert(ordered.end(), found->second.begin(), found->second.end());
    }
    return ordered;
}

void EventDispatcher::dispatchTouchBegan(int id, const Vec2& location) {
    if (m_claims.count(id)) {
        // A began for a touch still held: the old one is over.
        dispatchTouchCancelled(id, location);
    }
    Touch* touch = new (std::nothrow) Touch();
    if (!touch) {
        platformLog(LOG_ERROR, "engine", "EventDispatcher: out of memory for a touch");
        return;
    }
    touch->setLocation(location);
    RetainedListeners listeners(listenersInTouchOrder(EventListener::Type::TOUCH_ONE_BY_ONE));
    Event event(Event::Type::TOUCH);
    for (EventListener* l : listeners.get()) {
        auto* listener = static_cast<TouchListener*>(l);
        // Earlier callbacks may have unbound it or taken its node out of the scene.
        if (!isActive(listener) || !listener->onTouchBegan)
            continue;
        const bool claimed = listener->onTouchBegan(touch, &event);
        // A callback may remove its own listener and still return true. Recording that claim would
        // leave a pointer that removal has already passed by, so it is dropped, and the touch goes
        // on to the next listener even if this one swallows.
        if (claimed && listener->m_registered) {
            touch->retain();
            m_claims[id].push_back(Claim{listener, touch});
            if (listener->isSwallowTouches())
                break;
        }
    }
    // Gives up the creating reference. Each claim holds its own, so two claimers leave two, and an
    // unclaimed touch ends here.
    touch->release();
}

namespace {
using TouchHandler = std::function<void(Touch*, Event*)> TouchListener::*;
using KeyHandler = std::function<void(int, Event*)> KeyboardListener::*;

// Calls one handler of each claimer that is still active, in the order they claimed.
void deliverToClaimers(const std::vector<EventDispatcher::Claim>& claims, Touch* touch,
                       TouchHandler handler) {
    std::vector<EventListener*> ls;
    for (const EventDispatcher::Claim& c : claims)
        ls.push_back(c.listener);
    // Claims hold no reference on their listeners. The pointers are still good here because
    // removing a listener also removes its claims.
    RetainedListeners listeners(std::move(ls));
    Event event(Event::Type::TOUCH);
    for (EventListener* l : listeners.get()) {
        auto* listener = static_cast<TouchListener*>(l);
        if (!isActive(listener) || !(listener->*handler))
            continue;
        (listener->*handler)(touch, &event);
    }
}
} // namespace

void EventDispatcher::dispatchTouchMoved(int id, const Vec2& location) {
    auto entry = m_claims.find(id);
    if (entry == m_claims.end())
        return;
    // Copied because a callback that removes a listener edits or erases this entry. The same
    // removal releases the claim's touch, so an extra reference keeps the touch alive through the
    // loop. All claims of an id share one Touch, so setting the location once serves them all.
    std::vector<Claim> claims = entry->second;
    Touch* touch = claims.front().touch;
    touch->retain();
    touch->setLocation(location);
    deliverToClaimers(claims, touch, &TouchListener::onTouchMoved);
    touch->release();
}

// Moving the claims out moves their touch references too. A listener removed during the callbacks
// is no longer found in the map, so each reference is released just once, in the loop at the end.
void EventDispatcher::finishTouch(int id, const Vec2& location, bool cancelled) {
    auto entry = m_claims.find(id);
    if (entry == m_claims.end())
        return;
    // The touch is over before the callbacks run; they may begin new ones.
    std::vector<Claim> claims = std::move(entry->second);
    m_claims.erase(entry);
    Touch* touch = claims.front().touch;
    touch->setLocation(location);
    deliverToClaimers(claims, touch,
                      cancelled ? &TouchListener::onTouchCancelled : &TouchListener::onTouchEnded);
    for (Claim& c : claims)
        c.touch->release();
}

void EventDispatcher::dispatchTouchEnded(int id, const Vec2& location) {
    finishTouch(id, location, false);
}

void EventDispatcher::dispatchTouchCancelled(int id, const Vec2& location) {
    finishTouch(id, location, true);
}

// Every active listener with the handler gets the key, since nothing can swallow it. A release
// goes to whoever is bound at that moment, whether or not it saw the press.
void EventDispatcher::dispatchKey(int keyCode, bool released) {
    KeyHandler handler = released ? &KeyboardListener::onKeyReleased : &KeyboardListener::onKeyPressed;
    RetainedListeners listeners(listenersInTouchOrder(EventListener::Type::KEYBOARD));
    Event event(Event::Type::KEYBOARD);
    for (EventListener* l : listeners.get()) {
        auto* listener = static_cast<KeyboardListener*>(l);
        if (!isActive(listener) || !(listener->*handler))
            continue;
        (listener->*handler)(keyCode, &event);
    }
}

void EventDispatcher::dispatchKeyPressed(int keyCode) {
    dispatchKey(keyCode, false);
}

void EventDispatcher::dispatchKeyReleased(int keyCode) {
    dispatchKey(keyCode, true);
}

} // namespace engine
