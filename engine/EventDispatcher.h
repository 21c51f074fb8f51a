#pragma once

#include "engine/EventListener.h"

#include <map>
#include <vector>

namespace engine {

class Node;
class Scene;

// Delivers touches and keys to listeners bound to nodes of the running scene.
// A touch is offered first to the listener whose node is drawn on top.
class EventDispatcher {
public:
    ~EventDispatcher();
    // Binds the listener to the node (retaining the listener); it is active while
    // the node is part of the running scene.
    void addEventListenerWithSceneGraphPriority(EventListener* listener, Node* node);
    void removeEventListener(EventListener* listener);
    void removeEventListenersForNode(Node* node);
    std::size_t listenerCount() const { return m_listeners.size(); }

    // Touches in design units, origin bottom left.
    void dispatchTouchBegan(int id, const Vec2& location);
    void dispatchTouchMoved(int id, const Vec2& location);
    void dispatchTouchEnded(int id, const Vec2& location);
    void dispatchTouchCancelled(int id, const Vec2& location);
    void dispatchKeyPressed(int keyCode);
    void dispatchKeyReleased(int keyCode);

    struct Claim {
        TouchListener* listener = nullptr;
        Touch* touch = nullptr;
    };

private:
    std::vector<EventListener*> listenersInTouchOrder(EventListener::Type type) const;
    // Ends a claimed touch: ended, or cancelled, reaches the claimers.
    void finishTouch(int id, const Vec2& location, bool cancelled);
    void dispatchKey(int keyCode, bool released);
    std::vector<EventListener*> m_listeners;
    std::map<int, std::vector<Claim>> m_claims;
};

} // namespace engine
