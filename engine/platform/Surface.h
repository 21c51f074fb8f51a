#pragma once

#include "engine/View.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The seam between the engine and a platform's GL ES 2 surface.
//
// A new platform provides one Surface in a file of its own in engine/platform/,
// chosen in engine/platform/CMakeLists.txt (WindowSurface: SDL2 + EGL;
// HeadlessSurface: surfaceless EGL; the browser's canvas goes beside them). It
// makes a context with the attributes asked for and keeps it current on the
// engine thread, presents each frame, reports its drawable's size, and turns its
// platform's input into calls of the surface glue (SurfaceGlue.h) in pollEvents.
// All of its platform state stays inside it; hosts choose one, the game names none.

namespace engine {

// A GL ES 2 surface a host drives: one implementation per kind of surface.
class Surface {
public:
    virtual ~Surface() = default;

    // Makes the surface and its context and makes it current. False when it cannot be
    // made: with one log line, or with the reason in error() for the caller to report.
    // The surface is then closed.
    virtual bool create(int width, int height, const GLContextAttrs& attrs) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual bool makeCurrent() = 0;
    // Shows the frame (swaps the buffers).
    virtual void present() = 0;
    // Hands pending input to the surface glue. False once the user has closed the surface.
    virtual bool pollEvents() = 0;
    // Size of the drawable, in pixels.
    virtual int width() const = 0;
    virtual int height() const = 0;

    // The current frame as RGBA8, rows top-down. Call before present().
    bool readPixels(std::vector<uint8_t>& rgba) const;
    bool writePng(const std::string& path) const;

    // Why the last create() failed, in words for the user; empty when it did not.
    const std::string& error() const { return m_error; }

protected:
    std::string m_error;
};

std::unique_ptr<Surface> createHeadlessSurface();

// The surface's framebuffer (bound, current context) as RGBA8 rows top-down.
bool readFramebuffer(int width, int height, std::vector<uint8_t>& rgba);
// Reads the bound framebuffer and writes it as a PNG; false with one log line.
bool writeFramebufferPng(int width, int height, const std::string& path);

} // namespace engine
