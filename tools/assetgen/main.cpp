// Draws the note images and the Play button into resources/sprites/, and the game's
// icon (16 to 512 pixels, and as SVG) into resources/icons/.
// Usage: assetgen <resources dir> [--sheet <png>]
// Everything is computed, nothing random, so the output is the same on every run.
#include "Image.h"
#include "Shapes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

using sdf::Vec2;

constexpr float kPi = 3.14159265f;
constexpr int kNoteSize = 128;
// Half an image is 64 / 48 = 1.33 units, which leaves a margin around the shape for its glow.
constexpr float kUnit = 48.0f; // pixels per shape unit: shapes span about ±1.1 units
constexpr int kSamples = 8;    // per axis, per pixel

struct Rgb {
    float r, g, b;
};

Rgb scale(Rgb c, float k) {
    return {c.r * k, c.g * k, c.b * k};
}
Rgb mix(Rgb a, Rgb b, float t) {
    // t is not clamped; callers keep it between 0 and 1.
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb clamp01(Rgb c) {
    return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f)};
}
const Rgb kWhite{1.0f, 1.0f, 1.0f};

float smoothstep(float e0, float e1, float x) {
    // With e0 above e1 the ramp falls instead of rising: smoothstep(-0.1, -0.7, y) is 0 at y =
    // -0.1 and 1 at y = -0.7. The two must differ, since their difference is the divisor.
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A colour at angle theta on a circle around the grey axis. The game turns note
// colours about that axis, so a colour on this circle stays inside the RGB cube
// (no channel clips) and keeps its brightness and saturation at every hue.
Rgb hueCircle(float theta) {
    // (ux, uy, uy) and (0, vy, -vy) are unit vectors at right angles to each other and to grey (1,
    // 1, 1). A channel strays from the mean by at most 0.55 × 2/√6 = 0.45, so the values stay
    // between about 0.08 and 0.98.
    const float mean = 0.53f, radius = 0.55f;
    const float ux = 2.0f / std::sqrt(6.0f), uy = -1.0f / std::sqrt(6.0f);
    const float vy = 1.0f / std::sqrt(2.0f);
    const float c = std::cos(theta) * radius, s = std::sin(theta) * radius;
    return {mean + c * ux, mean + c * uy + s * vy, mean + c * uy - s * vy};
}

struct NoteStyle {
    std::function<float(Vec2)> shape; // signed distance in shape units
    Rgb colour;
    Vec2 sparkle; // where the specular dot sits
};

// The colour is not multiplied by alpha; whoever adds up samples has to do that first.
struct Sample {
    Rgb colour; // straight
    float alpha;
};

// One note sample: the body (rim shade, top-lit gradient, gloss, sparkle) over a soft glow.
Sample shadeNote(const NoteStyle& style, Vec2 p, float edgeFade) {
    const float d = style.shape(p);
    const Rgb base = style.colour;
    // The distance is turned into pixels and the glow falls by a factor e every 6 of them: 0.5 at
    // the outline, about 0.18 six pixels out. edgeFade lets the caller bring it to zero near the
    // image border.
    const float glowA = 0.5f * std::exp(-std::max(d, 0.0f) * kUnit / 6.0f) * edgeFade;
    const Rgb glow = mix(base, kWhite, 0.2f);
    if (d >= 0.0f)
        return {glow, glowA};

    // From here the point is inside, and depth grows from 0 at the outline inward.
    const float depth = -d;
    const float top = std::clamp(0.5f + 0.5f * p.y, 0.0f, 1.0f);
    // Brightness runs from 0.8 at the bottom to 1.06 at the top. It may pass 1 for a while; the
    // result is clamped at the end.
    Rgb c = scale(base, 0.8f + 0.26f * top);
    // The rim starts at 0.6 of the colour and reaches full strength 0.16 units in, nearly 8 pixels
    // on a note image.
    c = scale(c, 0.6f + 0.4f * smoothstep(0.0f, 0.16f, depth));
    // Light bounced into the lower inside edge gives the body some volume.
    const float bounce = (1.0f - smoothstep(0.05f, 0.24f, depth)) * smoothstep(-0.1f, -0.7f, p.y);
    c = mix(c, clamp01(scale(base, 1.3f)), 0.55f * bounce);
    // Gloss: a white sheen over the upper inside, fading downward to a soft lower edge.
    const float inner = smoothstep(0.07f, 0.15f, depth);
    // The lower border of the gloss is the curve y = 0.25x² - 0.05, which bends upward to the
    // sides; the sheen is at full strength 0.1 above it.
    const float lower = smoothstep(0.0f, 0.1f, p.y + 0.05f - 0.25f * p.x * p.x);
    // inner keeps the gloss off the rim. Its strength goes from 0.12 at mid height to 0.5 at y =
    // 1.
    const float gloss = inner * lower * (0.12f + 0.38f * smoothstep(0.0f, 1.0f, p.y));
    c = mix(c, kWhite, gloss);
    const float dx = p.x - style.sparkle.x, dy = p.y - style.sparkle.y;
    // Solid white up to 0.06 from its centre and gone at 0.12. The depth ramp in the next step
    // stops the dot from spilling over the rim.
    const float sparkle = 1.0f - smoothstep(0.06f, 0.12f, std::sqrt(dx * dx + dy * dy));
    c = mix(c, kWhite, 0.9f * sparkle * smoothstep(0.02f, 0.06f, depth));

    // The body is opaque; compose it over the glow only at its antialiased rim
    // (the caller averages the samples).
    return {clamp01(c), 1.0f};
}

// Averages 64 samples for each pixel. Since a sample is either inside or outside the shape, that
// average is what smooths the outline.
Image drawNote(const NoteStyle& style) {
    Image img(kNoteSize, kNoteSize);
    const float half = kNoteSize * 0.5f;
    for (int y = 0; y < kNoteSize; ++y) {
        for (int x = 0; x < kNoteSize; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float px = x + (sx + 0.5f) / kSamples, py = y + (sy + 0.5f) / kSamples;
                    // The distance to the nearest image border, in pixels. It fades the glow over
                    // the last 10 pixels, so that the glow does not end in a visible straight cut.
                    const float border = std::min(std::min(px, kNoteSize - px), std::min(py, kNoteSize - py));
                    // From pixels with y down to shape units with y up, the origin in the middle
                    // of the image.
                    const Vec2 p{(px - half) / kUnit, (half - py) / kUnit};
                    const Sample s = shadeNote(style, p, smoothstep(0.0f, 10.0f, border));
                    // Summed premultiplied, as Image stores it. Averaging straight colours would
                    // let faint glow samples weigh as much as opaque body samples at the rim.
                    r += s.colour.r * s.alpha;
                    g += s.colour.g * s.alpha;
                    b += s.colour.b * s.alpha;
                    a += s.alpha;
                }
            }
            const float n = 1.0f / (kSamples * kSamples);
            Image::Pixel& out = img.at(x, y);
            out = {r * n, g * n, b * n, a * n};
        }
    }
    return img;
}

// The position in this array is an identity: main names the files after it, kIconNotes picks
// styles by it, and writeIconSvg chooses how to draw a shape from it. A change of order has to be
// carried to all three.
std::array<NoteStyle, 7> noteStyles() {
    const float step = 2.0f * kPi / 7.0f;
    // Neighbouring files get colours three steps apart so no two look alike.
    auto colour = [&](int i) { return hueCircle(0.15f + step * static_cast<float>((i * 3) % 7)); };
    return {{
        {[](Vec2 p) { return sdf::circle(p, 1.0f); }, colour(0), {-0.38f, 0.42f}},
        {[](Vec2 p) { return sdf::diamond(p, 0.86f, 1.12f, 0.12f); }, colour(1), {-0.2f, 0.5f}},
        {[](Vec2 p) { return sdf::star5(p, 1.16f, 0.52f, 0.1f); }, colour(2), {0.0f, 0.55f}},
        {[](Vec2 p) { return sdf::heart(p, 1.68f); }, colour(3), {-0.48f, 0.42f}},
        {[](Vec2 p) { return sdf::hexagon(p, 0.96f, 0.14f); }, colour(4), {-0.36f, 0.46f}},
        {[](Vec2 p) { return sdf::ring(p, 0.72f, 0.3f); }, colour(5), {-0.44f, 0.44f}},
        {[](Vec2 p) {
             // Adding 0.26 to y moves the drop down by that much. Its span of -0.72 to 1.2 becomes
             // -0.98 to 0.94, about even around the centre.
             return sdf::drop({p.x, p.y + 0.26f}, 0.72f, 0.1f, 1.1f);
         },
         colour(6),
         {-0.3f, -0.02f}},
    }};
}

// Composes white text coverage from FreeType onto the image, baseline at y.
bool drawText(Image& img, const std::string& fontPath, const char* text, int pixelSize, float centreX,
              float baseline, Rgb colour, float alpha, float* outCapHeight) {
    // Two passes over the text: the first only measures it, so that the second can start at the
    // left end of a centred line. A character that fails to load is left out of both. The library
    // and the face are opened for this call and released on each way out.
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&lib) != 0)
        return false;
    if (FT_New_Face(lib, fontPath.c_str(), 0, &face) != 0) {
        std::fprintf(stderr, "assetgen: cannot open font %s\n", fontPath.c_str());
        FT_Done_FreeType(lib);
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, pixelSize);
    float width = 0;
    for (const char* c = text; *c; ++c)
        if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT) == 0)
            width += face->glyph->advance.x / 64.0f;
    // A text 120 wide centred on 180 starts at 120.
    float pen = centreX - width * 0.5f;
    float capHeight = 0;
    for (const char* c = text; *c; ++c) {
        if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER) != 0)
            continue;
        const FT_GlyphSlot g = face->glyph;
        capHeight = std::max(capHeight, static_cast<float>(g->bitmap_top));
        // bitmap_left and bitmap_top place the glyph relative to the pen and the baseline. The pen
        // itself stays fractional and is rounded afresh for each glyph, so rounding errors do not
        // add up along the word.
        const int x0 = static_cast<int>(std::lround(pen)) + g->bitmap_left;
        const int y0 = static_cast<int>(std::lround(baseline)) - g->bitmap_top;
        for (unsigned row = 0; row < g->bitmap.rows; ++row)
            for (unsigned col = 0; col < g->bitmap.width; ++col) {
                // The pitch is the distance between rows in bytes, which can be more than the
                // width. A byte of 255 is full coverage.
                const float cov = g->bitmap.buffer[row * g->bitmap.pitch + col] / 255.0f;
                img.blendOver(x0 + static_cast<int>(col), y0 + static_cast<int>(row), colour.r, colour.g,
                              colour.b, cov * alpha);
            }
        pen += g->advance.x / 64.0f;
    }
    if (outCapHeight)
        *outCapHeight = capHeight;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return true;
}

// Measures as the first pass of drawText does, so a layout built on it agrees with where the text
// lands. A font that cannot be opened gives 0 without a message; drawText reports it when it gets
// the same path.
float textWidth(const std::string& fontPath, const char* text, int pixelSize) {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    float width = 0;
    if (FT_Init_FreeType(&lib) != 0)
        return 0;
    if (FT_New_Face(lib, fontPath.c_str(), 0, &face) == 0) {
        FT_Set_Pixel_Sizes(face, 0, pixelSize);
        for (const char* c = text; *c; ++c)
            if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_DEFAULT) == 0)
                width += face->glyph->advance.x / 64.0f;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(lib);
    return width;
}

// A glossy pill with a play triangle and the word PLAY, on a soft glow.
bool drawPlayButton(Image& img, const std::string& fontPath) {
    const int w = img.width(), h = img.height();
    // Ten pixels stay free on each side for the glow: an image of 360 by 160 gets a pill with half
    // sizes 170 and 70.
    const float halfW = w * 0.5f - 10.0f, halfH = h * 0.5f - 10.0f;
    const char* label = "PLAY";
    const int textPx = 70;
    const float tw = textWidth(fontPath, label, textPx);
    const float triR = 34.0f, gap = 22.0f;
    // The triangle reaches from half its circumradius left of its centre to one circumradius right
    // of it, 1.5 × 34 = 51 pixels. Triangle, gap and word are centred as one group, so the centre
    // of the triangle lies 17 pixels from the left end of the group.
    const float total = 1.5f * triR + gap + tw;
    const float triCx = w * 0.5f - total * 0.5f + 0.5f * triR;
    const float textCx = w * 0.5f - total * 0.5f + 1.5f * triR + gap + tw * 0.5f;
    const Rgb topColour{1.0f, 0.36f, 0.52f}, bottomColour{0.82f, 0.12f, 0.55f};
    const Rgb symbolShadow{0.45f, 0.02f, 0.25f};

    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float px = x + (sx + 0.5f) / kSamples, py = y + (sy + 0.5f) / kSamples;
                    const Vec2 p{px - w * 0.5f, h * 0.5f - py}; // pixels, y up
                    // A corner radius equal to the half height turns the short ends into half
                    // circles.
                    const float d = sdf::roundedBox(p, halfW, halfH, halfH);
                    Rgb c;
                    float alpha;
                    if (d >= 0.0f) {
                        const float border = std::min(std::min(px, w - px), std::min(py, h - py));
                        c = {1.0f, 0.55f, 0.75f};
                        // The glow falls by a factor e every 3.5 pixels and is faded out over the
                        // last 4 before the image border.
                        alpha = 0.55f * std::exp(-d / 3.5f) * smoothstep(0.0f, 4.0f, border);
                    } else {
                        // 0 at the top edge of the pill, 1 at the bottom.
                        const float t = std::clamp(0.5f - 0.5f * p.y / halfH, 0.0f, 1.0f);
                        c = mix(topColour, bottomColour, t);
                        // The sheen covers the upper half, setting in between 3 and 5.5 pixels
                        // above the middle, and starts 5 to 10 pixels in from the outline, clear
                        // of the white rim.
                        const float gloss = smoothstep(-1.0f, 1.5f, p.y - 4.0f) * smoothstep(5.0f, 10.0f, -d);
                        c = mix(c, kWhite, gloss * (0.12f + 0.2f * p.y / halfH));
                        // A white rim that reads against any dark background.
                        const float rim = 1.0f - smoothstep(3.5f, 5.0f, -d);
                        c = mix(c, kWhite, 0.9f * rim);
                        const Vec2 tp{p.x - (triCx - w * 0.5f), p.y};
                        // Testing a point 3 pixels higher draws the shape 3 pixels lower. The
                        // shadow blurs over 1.5 pixels to either side of its outline, while the
                        // triangle itself has a hard edge that the averaging smooths.
                        const float shadow = sdf::playTriangle({tp.x, tp.y + 3.0f}, triR, 5.0f);
                        c = mix(c, symbolShadow, 0.45f * (1.0f - smoothstep(-1.5f, 1.5f, shadow)));
                        if (sdf::playTriangle(tp, triR, 5.0f) < 0.0f)
                            c = kWhite;
                        alpha = 1.0f;
                    }
                    r += c.r * alpha;
                    g += c.g * alpha;
                    b += c.b * alpha;
                    a += alpha;
                }
            }
            const float n = 1.0f / (kSamples * kSamples);
            img.at(x, y) = {r * n, g * n, b * n, a * n};
        }
    }
    float cap = 0;
    // Takes the capitals as 0.72 of the text size: 0.72 × 70 / 2 = 25.2 pixels below the middle
    // centres them vertically.
    const float baseline = h * 0.5f + 0.72f * textPx * 0.5f;
    // The shadow goes first and 3 pixels lower, so the white word drawn next covers all but its
    // lower edge.
    if (!drawText(img, fontPath, label, textPx, textCx, baseline + 3.0f, symbolShadow, 0.45f, &cap))
        return false;
    return drawText(img, fontPath, label, textPx, textCx, baseline, kWhite, 1.0f, nullptr);
}

// The icon's three notes: which style, where (icon units: ±1 spans the image, y up)
// and how large (icon units per shape unit).
struct PlacedNote {
    size_t style;
    Vec2 centre;
    float scale;
};
// Drawn in this order, so the large star in the middle lies over the other two where they meet.
// Both drawIcon and writeIconSvg read this table, which keeps the PNG and the SVG icon alike.
constexpr PlacedNote kIconNotes[] = {
    {5, {-0.5f, -0.34f}, 0.24f},
    {0, {0.52f, -0.4f}, 0.21f},
    {2, {0.0f, 0.24f}, 0.38f},
};
const Rgb kIconTop{0.2f, 0.12f, 0.36f}, kIconBottom{0.05f, 0.04f, 0.12f};
const Rgb kIconGlow{0.95f, 0.35f, 0.6f};

// The game's icon at `size` pixels: three notes bursting upward from the bottom of a
// dark rounded square, the way they leave the bottom edge of the field.
Image drawIcon(int size, const std::array<NoteStyle, 7>& styles) {
    const Rgb top = kIconTop, bottom = kIconBottom;
    const float half = size * 0.5f;
    const int samples = size <= 64 ? 16 : kSamples; // small sizes get finer edges
    Image img(size, size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    const float px = x + (sx + 0.5f) / samples, py = y + (sy + 0.5f) / samples;
                    // Here one unit is half the icon, so the same numbers hold at any size.
                    const Vec2 p{(px - half) / half, (half - py) / half};
                    // Samples outside the rounded square add nothing, not even alpha, so the
                    // averaged alpha of a pixel is the share of it that lies inside.
                    if (sdf::roundedBox(p, 0.94f, 0.94f, 0.36f) >= 0.0f)
                        continue;
                    Rgb c = mix(bottom, top, std::clamp(0.5f + 0.5f * p.y, 0.0f, 1.0f));
                    // A glow where the notes come from.
                    const float glow = std::exp(-((p.x * p.x) * 2.0f + (p.y + 0.95f) * (p.y + 0.95f) * 6.0f));
                    c = mix(c, kIconGlow, 0.6f * glow);
                    for (const PlacedNote& n : kIconNotes) {
                        // Into the shape units of the note: dividing by a scale of 0.38 makes a
                        // shape that spans 1 unit cover 0.38 of half the icon.
                        const Vec2 q{(p.x - n.centre.x) / n.scale, (p.y - n.centre.y) / n.scale};
                        // An edge fade of 1 leaves the glow whole, since here it runs out over the
                        // background and not against an image border.
                        const Sample s = shadeNote(styles[n.style], q, 1.0f);
                        // The background is opaque, so mixing by alpha is the whole of "over", and
                        // the sample goes on to count with alpha 1.
                        c = mix(c, s.colour, s.alpha);
                    }
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    a += 1.0f;
                }
            const float k = 1.0f / static_cast<float>(samples * samples);
            img.at(x, y) = {r * k, g * k, b * k, a * k};
        }
    return img;
}

// The same icon as SVG for any size: the rounded square, its glow and the notes as
// shapes with gradients in place of the per-pixel shading, in a 256-unit view.
std::string hex(Rgb c) {
    // Callers pass colours scaled above 1, which would need more than two digits a channel. Seven
    // characters and the terminator fill the buffer exactly.
    c = clamp01(c);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(c.r * 255.0f)),
                  static_cast<int>(std::lround(c.g * 255.0f)), static_cast<int>(std::lround(c.b * 255.0f)));
    return text;
}

std::string num(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
    std::string s = text;
    // The text always holds a point with two digits, so the loop cannot eat zeros of the whole
    // part: 100.00 becomes "100." and then "100", and 0.50 becomes "0.5".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    // A tiny negative such as -0.001 prints as -0.00 and is stripped to "-0".
    return s == "-0" ? "0" : s;
}

bool writeIconSvg(const std::string& path, const std::array<NoteStyle, 7>& styles) {
    const float half = 128.0f;
    // Icon units to view units: px(0) is 128 and px(1) is 256, while py turns y over, so py(1) is
    // 0.
    auto px = [&](float x) { return num(half + x * half); };
    auto py = [&](float y) { return num(half - y * half); };
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
                      "viewBox=\"0 0 256 256\">\n<defs>\n";
    svg +=
        "<linearGradient id=\"field\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
        hex(kIconTop) + "\"/><stop offset=\"1\" stop-color=\"" + hex(kIconBottom) + "\"/></linearGradient>\n";
    // exp(-2x^2 - 6(y + 0.95)^2) at 0.6: both axes fall as exp(-4.5t^2) over the ellipse.
    svg += "<radialGradient id=\"glow\">";
    // Five stops stand in for the curve, because SVG blends linearly between stops. The last one
    // is down to 0.01, so the ellipse shows no edge.
    for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
        svg += "<stop offset=\"" + num(t) + "\" stop-color=\"" + hex(kIconGlow) + "\" stop-opacity=\"" +
               num(0.6f * std::exp(-4.5f * t * t)) + "\"/>";
    svg += "</radialGradient>\n";
    // The corner's y goes through px and not py: it is already meant downward, so -0.94 is the top
    // edge at 7.68, and the side is 240.64.
    svg += "<clipPath id=\"square\"><rect x=\"" + px(-0.94f) + "\" y=\"" + px(-0.94f) + "\" width=\"" +
           num(1.88f * half) + "\" height=\"" + num(1.88f * half) + "\" rx=\"" + num(0.36f * half) +
           "\"/></clipPath>\n";
    // The filter area is twice the size of the shape, so that the blur is not cut off at the
    // shape's bounding box.
    svg += "<filter id=\"soft\" x=\"-50%\" y=\"-50%\" width=\"200%\" height=\"200%\">"
           "<feGaussianBlur stdDeviation=\"3\"/></filter>\n";
    for (size_t i = 0; i < std::size(kIconNotes); ++i) {
        // 1.06 at the top and 0.8 at the bottom are the ends of the gradient in shadeNote. Each
        // note has its own gradient id, made from its index, which the body fill refers to further
        // down.
        const Rgb base = styles[kIconNotes[i].style].colour;
        svg += "<linearGradient id=\"body" + std::to_string(i) +
               "\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" stop-color=\"" +
               hex(scale(base, 1.06f)) + "\"/><stop offset=\"1\" stop-color=\"" + hex(scale(base, 0.8f)) +
               "\"/></linearGradient>\n";
    }
    svg += "<linearGradient id=\"gloss\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"1\"><stop offset=\"0\" "
           "stop-color=\"#ffffff\" stop-opacity=\"0.5\"/><stop offset=\"1\" stop-color=\"#ffffff\" "
           "stop-opacity=\"0.1\"/></linearGradient>\n</defs>\n";
    svg += "<g clip-path=\"url(#square)\">\n<rect width=\"256\" height=\"256\" fill=\"url(#field)\"/>\n";
    // The radii are where the exponent reaches -4.5 on either axis: 2 × 1.5² and 6 × 0.866² both
    // give 4.5.
    svg += "<ellipse cx=\"" + px(0.0f) + "\" cy=\"" + py(-0.95f) + "\" rx=\"" + num(1.5f * half) +
           "\" ry=\"" + num(0.866f * half) + "\" fill=\"url(#glow)\"/>\n";
    for (size_t i = 0; i < std::size(kIconNotes); ++i) {
        const PlacedNote& n = kIconNotes[i];
        const NoteStyle& style = styles[n.style];
        const float unit = n.scale * half; // view units per shape unit
        // Ready-made strings, which the functions below copy, as they do their other values; they
        // hold no reference into this loop.
        const std::string cx = px(n.centre.x), cy = py(n.centre.y);
        const std::string body = "url(#body" + std::to_string(i) + ")";
        // The note's outline painted with `paint`; the ring is a stroke, the star is
        // filled and stroked so that its corners come out rounded.
        std::function<std::string(const std::string&)> shape;
        std::string gloss;
        if (n.style == 5) { // ring: radius 0.72, half width 0.3
            const std::string r = num(0.72f * unit);
            // An SVG stroke lies half on either side of its path, so twice the half width, 0.6,
            // covers the band from 0.42 to 1.02.
            shape = [=](const std::string& paint) {
                return "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"" + r +
                       "\" fill=\"none\" stroke-width=\"" + num(0.6f * unit) + "\" stroke=\"" + paint +
                       "\"/>";
            };
            // An arc from the left end to the right; the sweep flag 1 takes it over the top, so
            // only the upper half of the ring gets the sheen, at half the band's width.
            gloss = "<path d=\"M" + num(half + n.centre.x * half - 0.72f * unit) + " " + cy + "A" + r + " " +
                    r + " 0 0 1 " + num(half + n.centre.x * half + 0.72f * unit) + " " + cy +
                    "\" fill=\"none\" stroke-width=\"" + num(0.3f * unit) + "\" stroke=\"url(#gloss)\"/>";
        } else if (n.style == 0) { // circle: radius 1
            shape = [=](const std::string& paint) {
                return "<circle cx=\"" + cx + "\" cy=\"" + cy + "\" r=\"" + num(unit) + "\" fill=\"" + paint +
                       "\"/>";
            };
            // Its centre is 0.45 units above that of the note and its height radius the same, so
            // it reaches from mid height up to 0.9.
            gloss = "<ellipse cx=\"" + cx + "\" cy=\"" + num(half - n.centre.y * half - 0.45f * unit) +
                    "\" rx=\"" + num(0.78f * unit) + "\" ry=\"" + num(0.45f * unit) +
                    "\" fill=\"url(#gloss)\"/>";
        } else { // five-pointed star: outer radius 1.16, inner ratio 0.52, corners rounded by 0.1
            std::string points;
            for (int k = 0; k < 10; ++k) {
                // Tips at 1.16 - 0.1 = 1.06 and inner corners at 0.52 of that. The stroke is 0.2
                // wide and adds its outer 0.1 back, with round joins.
                const float r = (k % 2 == 0 ? 1.06f : 1.06f * 0.52f) * unit;
                // Begins straight up and goes clockwise in steps of 36°; even steps are tips, odd
                // ones inner corners.
                const float angle = kPi * 0.5f - static_cast<float>(k) * kPi / 5.0f;
                points += (k ? " " : "") + num(half + n.centre.x * half + r * std::cos(angle)) + "," +
                          num(half - n.centre.y * half - r * std::sin(angle));
            }
            shape = [=](const std::string& paint) {
                return "<polygon points=\"" + points + "\" stroke-linejoin=\"round\" stroke-width=\"" +
                       num(0.2f * unit) + "\" fill=\"" + paint + "\" stroke=\"" + paint + "\"/>";
            };
            gloss = "<ellipse cx=\"" + cx + "\" cy=\"" + num(half - n.centre.y * half - 0.3f * unit) +
                    "\" rx=\"" + num(0.42f * unit) + "\" ry=\"" + num(0.3f * unit) +
                    "\" fill=\"url(#gloss)\"/>";
        }
        // The soft glow behind, then the body, its gloss and the sparkle.
        svg += "<g filter=\"url(#soft)\" opacity=\"0.5\">" + shape(hex(mix(style.colour, kWhite, 0.2f))) +
               "</g>\n";
        svg += shape(body) + "\n" + gloss + "\n";
        // The sparkle offset is in shape units, so it is scaled by the note's size before it is
        // added to the centre. The radius 0.09 is the middle of the fade from 0.06 to 0.12 in
        // shadeNote.
        svg += "<circle cx=\"" + num(half + (n.centre.x + style.sparkle.x * n.scale) * half) + "\" cy=\"" +
               num(half - (n.centre.y + style.sparkle.y * n.scale) * half) + "\" r=\"" + num(0.09f * unit) +
               "\" fill=\"#ffffff\" fill-opacity=\"0.9\"/>\n";
    }
    svg += "</g>\n</svg>\n";
    std::ofstream out(path, std::ios::binary);
    out << svg;
    // Closed before the test, so that a write that fails only while flushing is noticed; a file
    // that could not be opened ends up in the same branch.
    out.close();
    if (!out) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The colour turn the note shader applies: row vector times the hue matrix.
Image hueTurned(const Image& src, float hue) {
    const float c = std::cos(hue), s = std::sin(hue);
    // A rotation about the grey axis. Each row sums to 1, so greys stay as they are. A hue of 0
    // gives the identity; at π, p is -1/3 and q and r are 2/3, which turns pure red into (0, 2/3,
    // 2/3) after the clamp.
    const float p = (1 + 2 * c) / 3, q = (1 - c) / 3 + s / std::sqrt(3.0f),
                r = (1 - c) / 3 - s / std::sqrt(3.0f);
    const float m[3][3] = {{p, q, r}, {r, p, q}, {q, r, p}};
    Image out(src.width(), src.height());
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const Image::Pixel& i = src.at(x, y);
            const float in[3] = {i.r, i.g, i.b};
            float o[3];
            // The upper bound is alpha and not 1, because a premultiplied channel cannot exceed
            // it. The turn is linear, so it works on premultiplied values without dividing first.
            for (int j = 0; j < 3; ++j)
                o[j] = std::clamp(in[0] * m[0][j] + in[1] * m[1][j] + in[2] * m[2][j], 0.0f, i.a);
            out.at(x, y) = {o[0], o[1], o[2], i.a};
        }
    return out;
}

// A page for looking the images over by eye: the seven notes in four hues, the button below them
// and two enlarged notes at the bottom.
bool writeSheet(const std::string& path, const std::array<Image, 7>& notes, const Image& button) {
    // The first three are the hues that GameTestPeer::retype uses.
    const float hues[] = {0.0f, kPi, 0.66f * kPi, 4.2f};
    const int cell = 150;
    // For a button 160 high this makes 40 + 600 + 160 + 40 + 384 = 1224 rows. The enlarged notes
    // are written without a bounds check, so the page has to stay large enough for them.
    Image sheet(1080, 40 + cell * 4 + button.height() + 40 + 3 * kNoteSize);
    sheet.fill(0.05f, 0.05f, 0.09f, 1.0f);
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 7; ++i)
            sheet.draw(hueTurned(notes[static_cast<size_t>(i)], hues[row]), 30 + i * cell, 20 + row * cell);
    sheet.draw(button, (1080 - button.width()) / 2, 20 + cell * 4 + 20);
    // Two notes three times enlarged, to judge their edges.
    const int zoomTop = 40 + cell * 4 + button.height() + 20;
    for (int k = 0; k < 2; ++k) {
        // The star and the ring. Each source pixel becomes a block of 3 by 3 with no smoothing, so
        // the antialiasing steps stay visible.
        const Image& n = notes[k == 0 ? 2 : 5];
        for (int y = 0; y < n.height() * 3; ++y)
            for (int x = 0; x < n.width() * 3; ++x) {
                const Image::Pixel& s = n.at(x / 3, y / 3);
                Image::Pixel& d = sheet.at(120 + k * 480 + x, zoomTop + y);
                // The page is opaque everywhere, so alpha stays 1.
                d = {s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a), 1.0f};
            }
    }
    return sheet.writePng(path);
}

bool makeDir(const std::string& path) {
    // Creates one level only, so a parent must be made before its child. A name that exists
    // already counts as success, which lets the tool run again over earlier output.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: assetgen <resources dir> [--sheet <png>]\n");
        return 2;
    }
    const std::string root = argv[1];
    std::string sheetPath;
    // --sheet counts only with a word after it; if it is given twice, the last one wins.
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--sheet") == 0)
            sheetPath = argv[i + 1];
    const std::string sprites = root + "/sprites";
    if (!makeDir(root) || !makeDir(sprites)) {
        std::fprintf(stderr, "assetgen: cannot create %s\n", sprites.c_str());
        return 1;
    }

    const auto styles = noteStyles();
    // Image has no default constructor, so the array starts with 1 by 1 placeholders that the loop
    // replaces.
    std::array<Image, 7> notes{Image(1, 1), Image(1, 1), Image(1, 1), Image(1, 1),
                               Image(1, 1), Image(1, 1), Image(1, 1)};
    for (size_t i = 0; i < styles.size(); ++i) {
        notes[i] = drawNote(styles[i]);
        // Style 0 becomes 1.png and style 6 becomes 7.png.
        if (!notes[i].writePng(sprites + "/" + std::to_string(i + 1) + ".png"))
            return 1;
    }
    Image button(360, 160);
    // The font has to be in the resources folder already. A button that could not be drawn
    // completely is not written.
    if (!drawPlayButton(button, root + "/fonts/Oduda-Bold.otf") || !button.writePng(sprites + "/play.png"))
        return 1;
    const std::string icons = root + "/icons";
    if (!makeDir(icons)) {
        std::fprintf(stderr, "assetgen: cannot create %s\n", icons.c_str());
        return 1;
    }
    // The desktop's icon theme sizes; the largest is also the window's icon.
    for (int size : {16, 32, 48, 64, 128})
        if (!drawIcon(size, styles).writePng(icons + "/tonefall-" + std::to_string(size) + ".png"))
            return 1;
    // The web app's sizes: a phone's home screen and its splash screen.
    for (int size : {192, 512})
        if (!drawIcon(size, styles).writePng(icons + "/tonefall-" + std::to_string(size) + ".png"))
            return 1;
    // The 256-pixel image carries no size in its name.
    if (!drawIcon(256, styles).writePng(icons + "/tonefall.png") ||
        !writeIconSvg(icons + "/tonefall.svg", styles))
        return 1;
    // Last and only on request; it reuses the notes and the button already in memory.
    if (!sheetPath.empty() && !writeSheet(sheetPath, notes, button))
        return 1;
    return 0;
}
