#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// RGBA8 pixels, rows top-down, straight (not premultiplied) alpha unless said otherwise.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    // False with `error` set when the file is missing or not a PNG that decodes.
    static bool loadPng(const std::string& path, Image& out, std::string& error);
    bool savePng(const std::string& path, std::string& error) const;
    // Scales rgb by alpha, rounding to nearest.
    void premultiplyAlpha();
};

} // namespace engine
