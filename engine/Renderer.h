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

    // A node's w × h rectangle through its world transform, one colour, texture
    // coordinates u0..u1 left to right and vBottom..vTop bottom to top.
    static Quad fromRect(const AffineTransform& transform, float w, float h, const Color4B& color, float u0,
                         float u1, float vBottom, float vTop) {
        const Vec2 local[4] = {Vec2(0, 0), Vec2(w, 0), Vec2(0, h), Vec2(w, h)};
        const float us[4] = {u0, u1, u0, u1};
        const float vs[4] = {vBottom, vBottom, vTop, vTop};
        Quad quad;
        for (int i = 0; i < 4; ++i) {
            const Vec2 p = transform.apply(local[i]);
            quad.corners[i].x = p.x;
            quad.corners[i].y = p.y;
            quad.corners[i].color = color;
            quad.corners[i].u = us[i];
            quad.corners[i].v = vs[i];
        }
        return quad;
    }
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
