/*
 * Small value types for positions, sizes, rectangles, colours and 2D transforms. Vec2 and Size
 * make up Rect, and AffineTransform maps Vec2 points, combines with other transforms and can be
 * inverted to map points back.
 */
#pragma once

#include <cmath>
#include <cstdint>

namespace engine {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    Vec2() = default;
    Vec2(float ax, float ay) : x(ax), y(ay) {}
    Vec2 operator+(const Vec2& o) const { return {x + o.x, y + o.y}; }
    Vec2 operator-(const Vec2& o) const { return {x - o.x, y - o.y}; }
    Vec2 operator*(float s) const { return {x * s, y * s}; }
    // Exact comparison without tolerance: results of different float calculations may differ in
    // the last bits.
    bool operator==(const Vec2& o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vec2& o) const { return !(*this == o); }
};

struct Size {
    float width = 0.0f;
    float height = 0.0f;
    Size() = default;
    Size(float w, float h) : width(w), height(h) {}
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size& o) const { return !(*this == o); }
};

struct Rect {
    Vec2 origin;
    Size size;
    Rect() = default;
    Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    // All four edges count as inside, so a point on the shared edge of two adjoining rectangles is
    // in both.
    bool containsPoint(const Vec2& p) const {
        return p.x >= origin.x && p.x <= origin.x + size.width && p.y >= origin.y &&
               p.y <= origin.y + size.height;
    }
};

struct Color3B {
    uint8_t r = 255, g = 255, b = 255;
};

struct Color4B {
    uint8_t r = 255, g = 255, b = 255, a = 255;
};

// A 2D affine transform: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    Vec2 apply(const Vec2& p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // this applied after `inner`: result(p) = this(inner(p)).
    AffineTransform operator*(const AffineTransform& inner) const {
        // Order matters: a move by (10, 0) times a scale by 2 sends (1, 1) to (2, 2), then to (12,
        // 2).
        AffineTransform r;
        r.a = a * inner.a + c * inner.b;
        r.b = b * inner.a + d * inner.b;
        r.c = a * inner.c + c * inner.d;
        r.d = b * inner.c + d * inner.d;
        r.tx = a * inner.tx + c * inner.ty + tx;
        r.ty = b * inner.tx + d * inner.ty + ty;
        return r;
    }
    // Undoes apply: for scale 2 and tx 10 it gives scale 0.5 and tx -5, so x = 12 goes back to 1.
    // A transform with determinant exactly 0, such as a scale of 0, has no inverse and yields the
    // identity.
    AffineTransform inverse() const {
        float det = a * d - b * c;
        if (det == 0.0f)
            return {};
        float id = 1.0f / det;
        AffineTransform r;
        r.a = d * id;
        r.b = -b * id;
        r.c = -c * id;
        r.d = a * id;
        r.tx = (c * ty - d * tx) * id;
        r.ty = (b * tx - a * ty) * id;
        return r;
    }
};

} // namespace engine
