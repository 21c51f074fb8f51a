#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

namespace engine {

// A touch in design units, origin bottom left (world coordinates of the running scene).
class Touch : public Ref {
public:
    Touch() = default;
    int getId() const { return m_id; }
    Vec2 getLocation() const { return m_location; }
    Vec2 getPreviousLocation() const { return m_previousLocation; }
    Vec2 getStartLocation() const { return m_startLocation; }
    void setTouchInfo(int id, const Vec2& location);

private:
    int m_id = 0;
    Vec2 m_location;
    Vec2 m_previousLocation;
    Vec2 m_startLocation;
    bool m_started = false;
};

class Event {
public:
    enum class Type { TOUCH, KEYBOARD };
    explicit Event(Type type) : m_type(type) {}
    Type getType() const { return m_type; }
    void stopPropagation() { m_stopped = true; }
    bool isStopped() const { return m_stopped; }

private:
    Type m_type;
    bool m_stopped = false;
};

} // namespace engine
