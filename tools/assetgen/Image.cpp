/*
 * Composes layers in premultiplied float and turns them into straight 8-bit colour only when the
 * PNG is written. blendOver and fill take straight colour and multiply it by alpha themselves,
 * while draw expects a source that is premultiplied already. Code that writes through at() must
 * store premultiplied values too, because writePng divides the colour by alpha.
 */
#include "Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <png.h>

// The pixels start as transparent black.
Image::Image(int width, int height)
    : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width) * height) {}

void Image::blendOver(int x, int y, float r, float g, float b, float a) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height || a <= 0.0f)
        return;
    Pixel& p = at(x, y);
    // White at alpha 0.5 over opaque black gives colour 0.5 and alpha 0.5 + 1 × 0.5 = 1.
    const float k = 1.0f - a;
    p.r = r * a + p.r * k;
    p.g = g * a + p.g * k;
    p.b = b * a + p.b * k;
    p.a = a + p.a * k;
}

void Image::draw(const Image& src, int x0, int y0) {
    for (int y = 0; y < src.height(); ++y) {
        for (int x = 0; x < src.width(); ++x) {
            const int dx = x0 + x, dy = y0 + y;
            // Clipped pixel by pixel, so the source may hang over any edge of the canvas.
            if (dx < 0 || dy < 0 || dx >= m_width || dy >= m_height)
                continue;
            const Pixel& s = src.at(x, y);
            Pixel& d = at(dx, dy);
            const float k = 1.0f - s.a;
            // No multiplication by s.a: the source colour holds it already, and a second one would
            // darken soft edges.
            d.r = s.r + d.r * k;
            d.g = s.g + d.g * k;
            d.b = s.b + d.b * k;
            d.a = s.a + d.a * k;
        }
    }
}

void Image::fill(float r, float g, float b, float a) {
    for (Pixel& p : m_pixels)
        p = Pixel{r * a, g * a, b * a, a};
}

static png_byte toByte(float v) {
    // Clamped before the cast, which would otherwise wrap; 0.5 becomes 127.5 and rounds to 128.
    return static_cast<png_byte>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

bool Image::writePng(const std::string& path) const {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    std::vector<png_byte> rows(static_cast<size_t>(m_width) * m_height * 4);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            const Pixel& p = at(x, y);
            png_byte* out = &rows[(static_cast<size_t>(y) * m_width + x) * 4];
            // The tests below use the rounded alpha, so a trace of alpha under half a step counts
            // as transparent and is never divided by. Colour 0.25 at alpha 0.5 comes out as 0.5,
            // byte 128.
            const png_byte a = toByte(p.a);
            // Un-premultiply; fully transparent texels carry no colour.
            const float inv = a > 0 ? 1.0f / p.a : 0.0f;
            out[0] = a ? toByte(p.r * inv) : 0;
            out[1] = a ? toByte(p.g * inv) : 0;
            out[2] = a ? toByte(p.b * inv) : 0;
            out[3] = a;
        }
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error in any call further down jumps back to this point, so this one branch cleans
    // up for all of them. The row buffer is built before it, so the jump skips no destructor.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::fprintf(stderr, "assetgen: PNG encoding of %s failed\n", path.c_str());
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, m_width, m_height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    for (int y = 0; y < m_height; ++y)
        png_write_row(png, &rows[static_cast<size_t>(y) * m_width * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last bytes, so a full disk may show only here.
    return std::fclose(file) == 0;
}
