/*
 * Listeners come back null if allocation fails, otherwise already autoreleased, so a caller that
 * wants to keep one must retain it.
 */
#include "engine/EventListener.h"

#include <new>

namespace engine {

TouchListener* TouchListener::create() {
    TouchListener* listener = new (std::nothrow) TouchListener();
    if (listener)
        listener->autorelease();
    return listener;
}

KeyboardListener* KeyboardListener::create() {
    KeyboardListener* listener = new (std::nothrow) KeyboardListener();
    if (listener)
        listener->autorelease();
    return listener;
}

} // namespace engine
