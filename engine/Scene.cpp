/*
 * A scene is handed out autoreleased once init() has sized it from the runtime's window size; a
 * failed init() deletes it and yields null.
 */
#include "engine/Scene.h"

#include "engine/Runtime.h"

#include <new>

namespace engine {

Scene* Scene::create() {
    Scene* scene = new (std::nothrow) Scene();
    if (scene && scene->init()) {
        scene->autorelease();
        return scene;
    }
    delete scene;
    return nullptr;
}

bool Scene::init() {
    if (!Node::init())
        return false;
    setContentSize(Runtime::getInstance()->getWinSize());
    return true;
}

} // namespace engine
