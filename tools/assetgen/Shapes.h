#pragma once

// Signed distances to simple shapes: negative inside, in the units of p.
// y points up, the shape is centred on the origin.
namespace sdf {

struct Vec2 {
    float x, y;
};

float circle(Vec2 p, float r);
float ring(Vec2 p, float r, float halfWidth);
float roundedBox(Vec2 p, float halfW, float halfH, float radius);
float diamond(Vec2 p, float halfW, float halfH, float radius);
float hexagon(Vec2 p, float r, float radius);
float star5(Vec2 p, float r, float innerRatio, float radius);
float heart(Vec2 p, float size);
float drop(Vec2 p, float r1, float r2, float h);
// Equilateral triangle with its apex on +x, circumradius r.
float playTriangle(Vec2 p, float r, float radius);

} // namespace sdf
