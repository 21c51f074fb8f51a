/*
 * Keeps a touch's start, previous and current locations; the first call sets all three to one
 * point.
 */
#include "engine/Touch.h"

namespace engine {

void Touch::setTouchInfo(int id, const Vec2& location) {
    m_id = id;
    if (!m_started) {
        m_startLocation = location;
        m_previousLocation = location;
        m_started = true;
    } else {
        m_previousLocation = m_location;
    }
    m_location = location;
}

} // namespace engine
