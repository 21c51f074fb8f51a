#pragma once

#include "engine/Types.h"

#include <cstdint>

namespace engine {

class Scene;
class Texture;
class ProgramState;

// One corner of a textured quad: position in design units (already transformed),
// premultiplied colour, texture coordinate.
struct QuadVertex {
    float x = 0, y = 0;
    Color4B color;
    float u = 0, v = 0;
};

// Corners in the order bottom left, bottom right, top left, top right.
struct Quad {
    QuadVertex corners[4];
};

// Draws the running scene onto the current GL context. The runtime calls render
// once per frame, after the frame updates.
class Renderer {
public:
    virtual ~Renderer() = default;
    virtual void render(Scene* scene) = 0;
    // Nodes hand their quads over while they are drawn; a null state means the default
    // sprite program. Drawn in the order submitted.
    virtual void submitQuad(const Quad& quad, Texture* texture, ProgramState* state) {
        (void)quad;
        (void)texture;
        (void)state;
    }
};

} // namespace engine
