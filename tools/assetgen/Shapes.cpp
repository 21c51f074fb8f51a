/*
 * Computes how far a point lies from the outline of a shape, with no state between calls. Beyond
 * circle and ring, the shapes are symmetric, so a point is first mirrored into one part of the
 * plane, then measured against the nearest piece of outline there and given its sign. Where a
 * function takes a rounding radius, it shrinks the sharp shape by it and subtracts it from the
 * distance, which moves the sides back out and rounds the corners.
 */
#include "Shapes.h"

#include <algorithm>
#include <cmath>

namespace sdf {
namespace {

float dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}
float length(Vec2 a) {
    return std::sqrt(dot(a, a));
}
Vec2 sub(Vec2 a, Vec2 b) {
    return {a.x - b.x, a.y - b.y};
}
Vec2 mul(Vec2 a, float k) {
    return {a.x * k, a.y * k};
}
float sign(float v) {
    // Zero counts as positive: a zero here would wipe out the distance it is multiplied with.
    return v < 0.0f ? -1.0f : 1.0f;
}

float box(Vec2 p, float bx, float by) {
    // Outside, the positive excesses form the distance; inside, the nearer side counts. For half
    // sizes 2 and 1, (3, 0) gives 1 and the centre gives -1.
    const float dx = std::fabs(p.x) - bx, dy = std::fabs(p.y) - by;
    const Vec2 outside{std::max(dx, 0.0f), std::max(dy, 0.0f)};
    return length(outside) + std::min(std::max(dx, dy), 0.0f);
}

// Exact distance to a rhombus with half diagonals b.
float rhombus(Vec2 p, Vec2 b) {
    p = {std::fabs(p.x), std::fabs(p.y)};
    auto ndot = [](Vec2 a, Vec2 c) { return a.x * c.x - a.y * c.y; };
    // h says where on the edge the nearest point lies: -1 is the corner on the x axis, 1 the one
    // on the y axis.
    const float h = std::clamp(ndot(sub(b, mul(p, 2.0f)), b) / dot(b, b), -1.0f, 1.0f);
    const float d = length(sub(p, Vec2{0.5f * b.x * (1.0f - h), 0.5f * b.y * (1.0f + h)}));
    // The edge is the line x·b.y + y·b.x = b.x·b.y; the left side is smaller inside.
    return d * sign(p.x * b.y + p.y * b.x - b.x * b.y);
}

} // namespace

float circle(Vec2 p, float r) {
    return length(p) - r;
}

float ring(Vec2 p, float r, float halfWidth) {
    // Radius 0.72 with half width 0.3 covers 0.42 to 1.02 from the centre.
    return std::fabs(length(p) - r) - halfWidth;
}

float roundedBox(Vec2 p, float halfW, float halfH, float radius) {
    return box(p, halfW - radius, halfH - radius) - radius;
}

float diamond(Vec2 p, float halfW, float halfH, float radius) {
    // Shrinking the rhombus by the radius along its normal keeps the outline's extent.
    const float slant = std::sqrt(halfW * halfW + halfH * halfH);
    // Half sizes 3 and 4 have a slant of 5; radius 0.6 makes the inset 3 and the inner rhombus
    // 2.25 by 3, the same proportions with each side moved in by 0.6.
    const float inset = radius * slant;
    return rhombus(p, Vec2{halfW - inset / halfH, halfH - inset / halfW}) - radius;
}

float hexagon(Vec2 p, float r, float radius) {
    // (kx, ky) is the normal of a mirror line and kz is tan 30°. r reaches to the middle of a flat
    // side, not to a corner; after the fold only the top side at y = r is left to measure.
    const float kx = -0.866025404f, ky = 0.5f, kz = 0.577350269f;
    r -= radius;
    p = {std::fabs(p.x), std::fabs(p.y)};
    const float m = 2.0f * std::min(kx * p.x + ky * p.y, 0.0f);
    p = {p.x - m * kx, p.y - m * ky};
    p = sub(p, Vec2{std::clamp(p.x, -kz * r, kz * r), r});
    return length(p) * sign(p.y) - radius;
}

float star5(Vec2 p, float r, float innerRatio, float radius) {
    // k1 and k2 are the normals of the two mirror lines, at multiples of 36°, that fold the five
    // points onto the upper one.
    const Vec2 k1{0.809016994f, -0.587785252f};
    const Vec2 k2{-k1.x, k1.y};
    r -= radius;
    p.x = std::fabs(p.x);
    p = sub(p, mul(k1, 2.0f * std::max(dot(k1, p), 0.0f)));
    p = sub(p, mul(k2, 2.0f * std::max(dot(k2, p), 0.0f)));
    p.x = std::fabs(p.x);
    p.y -= r;
    // The tip is now the origin, and ba leads from it to the inner corner, which lies 36° round at
    // innerRatio times r.
    const Vec2 ba = sub(mul(Vec2{-k1.y, k1.x}, innerRatio), Vec2{0.0f, 1.0f});
    const float h = std::clamp(dot(p, ba) / dot(ba, ba), 0.0f, r);
    return length(sub(p, mul(ba, h))) * sign(p.y * ba.x - p.x * ba.y) - radius;
}

float heart(Vec2 p, float size) {
    // The unit heart spans y 0..~1.1 with its tip at the origin: centre it.
    p = {std::fabs(p.x) / size, p.y / size + 0.55f};
    float d;
    // Above this line the round lobe is nearest; below it, either the notch at (0, 1) or the
    // straight 45° side.
    if (p.y + p.x > 1.0f) {
        d = length(sub(p, Vec2{0.25f, 0.75f})) - 0.35355339f;
    } else {
        const float a = dot(sub(p, Vec2{0.0f, 1.0f}), sub(p, Vec2{0.0f, 1.0f}));
        const Vec2 q = sub(p, mul(Vec2{1.0f, 1.0f}, 0.5f * std::max(p.x + p.y, 0.0f)));
        d = std::sqrt(std::min(a, dot(q, q))) * sign(p.x - p.y);
    }
    return d * size;
}

float drop(Vec2 p, float r1, float r2, float h) {
    p.x = std::fabs(p.x);
    // The outline is a circle r1 at the origin, a circle r2 at height h and their common tangents.
    // h must exceed the difference of the radii, or the root below has no real value. k measures
    // along the tangent and picks the part.
    const float b = (r1 - r2) / h;
    const float a = std::sqrt(1.0f - b * b);
    const float k = dot(p, Vec2{-b, a});
    if (k < 0.0f)
        return length(p) - r1;
    if (k > a * h)
        return length(sub(p, Vec2{0.0f, h})) - r2;
    return dot(p, Vec2{a, b}) - r1;
}

float playTriangle(Vec2 p, float r, float radius) {
    const float k = std::sqrt(3.0f);
    // A side moved in by radius takes radius off the inradius but twice that off the circumradius.
    // For r 34 and radius 5 the sharp triangle has r 24, and its back side at -12 grows out to
    // -17, half of 34.
    r -= radius * 2.0f;           // the rounding grows the corners back out (inradius = r / 2)
    const float s = r * k * 0.5f; // half the side
    // Apex on +y in this frame, so swap the axes to point it to +x.
    Vec2 q{std::fabs(p.y) - s, p.x + s / k};
    // Points nearer to a slanted side are reflected, so that only the side on q.y = 0 has to be
    // measured.
    if (q.x + k * q.y > 0.0f)
        q = {(q.x - k * q.y) * 0.5f, (-k * q.x - q.y) * 0.5f};
    q.x -= std::clamp(q.x, -2.0f * s, 0.0f);
    return -length(q) * sign(q.y) - radius;
}

} // namespace sdf
