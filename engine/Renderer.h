#pragma once

#include "engine/Types.h"

namespace engine {

class Scene;

// Draws the running scene onto the current GL context. The runtime calls render
// once per frame, after the frame updates.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void render(Scene* scene) = 0;
};

} // namespace engine
