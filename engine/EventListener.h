#pragma once

#include "engine/Ref.h"
#include "engine/Touch.h"

#include <functional>

namespace engine {

class Node;

enum KeyCode { KEY_NONE = 0, KEY_BACK = 6, KEY_ESCAPE = KEY_BACK, KEY_SPACE = 59, KEY_ENTER = 164 };

class EventListener : public Ref {
public:
    enum class Type { TOUCH_ONE_BY_ONE, KEYBOARD };
    Type getType() const { return m_type; }
    Node* getNode() const { return m_node; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

protected:
    explicit EventListener(Type type) : m_type(type) {}

private:
    friend class EventDispatcher;
    Type m_type;
    Node* m_node = nullptr; // not retained: the binding ends with the node's cleanup
    bool m_enabled = true;
    bool m_registered = false;
};

// One touch at a time. The listener whose began returns true claims the touch:
// moved, ended and cancelled of that touch reach only it; with swallowing on,
// listeners below it never see the touch.
class TouchListener : public EventListener {
public:
    static TouchListener* create();
    void setSwallowTouches(bool swallow) { m_swallowTouches = swallow; }
    bool isSwallowTouches() const { return m_swallowTouches; }

    std::function<bool(Touch*, Event*)> onTouchBegan;
    std::function<void(Touch*, Event*)> onTouchMoved;
    std::function<void(Touch*, Event*)> onTouchEnded;
    std::function<void(Touch*, Event*)> onTouchCancelled;

protected:
    TouchListener() : EventListener(Type::TOUCH_ONE_BY_ONE) {}

private:
    bool m_swallowTouches = false;
};

class KeyboardListener : public EventListener {
public:
    static KeyboardListener* create();
    std::function<void(int keyCode, Event*)> onKeyPressed;
    std::function<void(int keyCode, Event*)> onKeyReleased;

protected:
    KeyboardListener() : EventListener(Type::KEYBOARD) {}
};

} // namespace engine
