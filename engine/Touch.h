#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

namespace engine {

// A touch in design units, origin bottom left (world coordinates of the running scene).
class Touch : public Ref {
public:
    Touch() = default;
    Vec2 getLocation() const { return m_location; }
    void setLocation(const Vec2& location) { m_location = location; }

private:
    Vec2 m_location;
};

class Event {
public:
    enum class Type { TOUCH, KEYBOARD };
    explicit Event(Type type) : m_type(type) {}
    Type getType() const { return m_type; }

private:
    Type m_type;
};

} // namespace engine
