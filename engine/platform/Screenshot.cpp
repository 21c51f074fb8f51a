/*
 * Copies the current framebuffer into memory and, on request, into a PNG file. The Surface methods
 * check that the surface is open and pass its size to the free functions, which work on whatever
 * framebuffer is bound in the current context. They do not make the surface current themselves, so
 * the caller must have done so.
 */
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/platform/Surface.h"

#include <GLES2/gl2.h>

#include <cstring>

namespace engine {

bool readFramebuffer(int width, int height, std::vector<uint8_t>& rgba) {
    if (width <= 0 || height <= 0)
        return false;
    const size_t row = static_cast<size_t>(width) * 4;
    rgba.resize(row * height);
    // Packs rows without padding: at an alignment of 8, a 3-pixel row of 12 bytes would take 16
    // and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    if (glGetError() != GL_NO_ERROR)
        return false;
    // GL reads bottom-up; callers want image order.
    std::vector<uint8_t> tmp(row);
    // Swaps rows from both ends inwards; with height 5, rows 0 and 4, then 1 and 3, while row 2
    // stays.
    for (int y = 0; y < height / 2; ++y) {
        uint8_t* a = rgba.data() + row * y;
        uint8_t* b = rgba.data() + row * (height - 1 - y);
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    return true;
}

bool writeFramebufferPng(int width, int height, const std::string& path) {
    Image image;
    image.width = width;
    image.height = height;
    if (!readFramebuffer(width, height, image.pixels)) {
        platformLog(LOG_ERROR, "Screenshot", "cannot read the %dx%d frame", width, height);
        return false;
    }
    std::string error;
    if (!image.savePng(path, error)) {
        platformLog(LOG_ERROR, "Screenshot", "cannot write '%s': %s", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

bool Surface::readPixels(std::vector<uint8_t>& rgba) const {
    if (!isOpen())
        return false;
    return readFramebuffer(width(), height(), rgba);
}

bool Surface::writePng(const std::string& path) const {
    if (!isOpen()) {
        platformLog(LOG_ERROR, "Screenshot", "no surface to write '%s' from", path.c_str());
        return false;
    }
    return writeFramebufferPng(width(), height(), path);
}

} // namespace engine
