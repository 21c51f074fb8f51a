/*
 * Creates layers as autoreleased nodes, or returns null when allocation or init fails. The window
 * size is read once, in init, so the runtime must know it by then.
 */
#include "engine/Layer.h"

#include "engine/Runtime.h"

#include <new>

namespace engine {

Layer* Layer::create() {
    Layer* layer = new (std::nothrow) Layer();
    if (layer && layer->init()) {
        layer->autorelease();
        return layer;
    }
    delete layer;
    return nullptr;
}

bool Layer::init() {
    if (!Node::init())
        return false;
    setIgnoreAnchorPointForPosition(true);
    setAnchorPoint(Vec2(0.5f, 0.5f));
    setContentSize(Runtime::getInstance()->getWinSize());
    return true;
}

} // namespace engine
