#pragma once

#include <string>
#include <vector>

// An RGBA float canvas. Pixels are kept premultiplied so layers compose with
// plain "over"; the PNG gets straight alpha, which is what the loader expects.
class Image {
public:
    struct Pixel {
        float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
    };

    Image(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    Pixel& at(int x, int y) { return m_pixels[static_cast<size_t>(y) * m_width + x]; }
    const Pixel& at(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

    // Composes a straight-alpha colour over the pixel.
    void blendOver(int x, int y, float r, float g, float b, float a);
    // Composes another image over this one with its top-left corner at (x, y).
    void draw(const Image& src, int x, int y);
    void fill(float r, float g, float b, float a);

    // 8-bit RGBA PNG with straight alpha. False (and a line on stderr) on failure.
    bool writePng(const std::string& path) const;

private:
    int m_width;
    int m_height;
    std::vector<Pixel> m_pixels;
};
