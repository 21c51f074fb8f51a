/*
 * Draws one line of text: FreeType renders glyphs to coverage bitmaps, these are combined into one
 * texture, and the texture is submitted as a tinted quad. setString() places the glyphs and sets
 * the content size at once but only marks the texture stale; draw() rebuilds it when it finds that
 * mark. Both depend on the face that initWithFont() opens, and without one the label keeps its
 * string and draws nothing. Cached glyphs, pen positions and the texture live in Impl and belong
 * to that face at its one pixel size.
 */
#include "engine/TextLabel.h"

#include "engine/FileUtils.h"
#include "engine/Log.h"
#include "engine/Renderer.h"
#include "engine/Texture.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace engine {

namespace {
// One FreeType library for the engine thread, kept for the process's life.
FT_Library freetype() {
    // A failed start is remembered, so later labels get null at once without another attempt or
    // log line.
    static FT_Library s_library = nullptr;
    static bool s_failed = false;
    if (!s_library && !s_failed && FT_Init_FreeType(&s_library) != 0) {
        s_failed = true;
        s_library = nullptr;
        platformLog(LOG_ERROR, "TextLabel", "cannot start FreeType");
    }
    return s_library;
}

// UTF-8 to code points; a broken sequence becomes U+FFFD.
std::vector<FT_ULong> decodeUtf8(const std::string& text) {
    std::vector<FT_ULong> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits tell how many bytes follow: 0xC3 is 110xxxxx, so one; a stray
        // continuation byte such as 0xA9 fits no pattern and gives -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        // i + extra is the last byte the sequence needs, so one cut off by the end of the text is
        // caught before it is read.
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload: for 0xC3 0xA9, 0xC3 & 0x1F is 3, and (3 << 6) |
        // 0x29 gives 0xE9.
        FT_ULong cp = extra == 0 ? c : (c & (0x3F >> extra));
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        // A broken sequence skips only its lead byte, so 0xC3 followed by 'A' gives U+FFFD and
        // then 'A'.
        i += ok ? static_cast<size_t>(extra) + 1 : 1;
    }
    return out;
}
} // namespace

struct TextLabel::Impl {
    // One rendered glyph: its advance and its coverage bitmap.
    struct Glyph {
        FT_Pos advance = 0; // 26.6
        int left = 0;       // bitmap offset from the pen
        int top = 0;        // bitmap top above the baseline
        int width = 0;
        int rows = 0;
        // Rows of exactly `width` bytes without padding; empty when there is no ink to draw.
        std::vector<uint8_t> coverage;
    };

    FT_Face face = nullptr;
    Texture* texture = nullptr;
    int ascender = 0;   // pixels above the baseline
    int lineHeight = 0; // pixels
    // Glyphs are rendered once per label: a new text only lays cached glyphs out.
    std::unordered_map<FT_UInt, Glyph> glyphs;
    // The laid-out text; the texture follows it at the next draw.
    std::vector<const Glyph*> line;
    // Runs parallel to `line`: pens[i] is where line[i] starts, in 26.6 units.
    std::vector<FT_Pos> pens;
    int width = 0;
    bool textureStale = false;

    ~Impl() {
        if (texture)
            texture->release();
        if (face)
            FT_Done_Face(face);
    }

    // Returns the cached glyph or renders it now; null when FreeType cannot load it. `line` keeps
    // these pointers, which later insertions leave valid because an unordered_map does not move
    // its elements when it grows.
    const Glyph* glyph(FT_UInt index) {
        auto found = glyphs.find(index);
        if (found != glyphs.end())
            return &found->second;
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER) != 0)
            return nullptr;
        // The slot belongs to the face and is overwritten by the next load, so everything needed
        // later is copied out.
        const FT_GlyphSlot slot = face->glyph;
        Glyph g;
        g.advance = slot->advance.x;
        const FT_Bitmap& bitmap = slot->bitmap;
        // Only 8-bit grey bitmaps are copied; a glyph in another format keeps its advance and
        // shows as a gap.
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = static_cast<int>(bitmap.width);
            g.rows = static_cast<int>(bitmap.rows);
            g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
            // Copied row by row, since FreeType's pitch may differ from the width.
            for (int row = 0; row < g.rows; ++row)
                std::memcpy(&g.coverage[static_cast<size_t>(row) * g.width],
                            bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch, g.width);
        }
        return &glyphs.emplace(index, std::move(g)).first->second;
    }

    // White coverage, premultiplied: every channel is the coverage.
    void rebuildTexture() {
        // Cleared first, so a failed upload is not repeated at every draw; the next setString()
        // asks again.
        textureStale = false;
        // A text without width, such as an empty one, drops the texture, and draw() then submits
        // nothing.
        if (width <= 0) {
            if (texture) {
                texture->release();
                texture = nullptr;
            }
            return;
        }
        const int height = lineHeight;
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
        for (size_t i = 0; i < line.size(); ++i) {
            const Glyph& g = *line[i];
            // The pen's fraction is dropped: pen 100 (about 1.56 pixels) with a left offset of 1
            // starts at column 2.
            const int left = static_cast<int>(pens[i] >> 6) + g.left;
            // Rows count downwards from the top: with the baseline at 20 and g.top 14, the glyph
            // starts at row 6.
            const int top = ascender - g.top;
            for (int row = 0; row < g.rows; ++row) {
                const int y = top + row;
                // Ink can reach beyond the box made from advances and line height, for example
                // with a negative left offset; it is clipped here and per column below.
                if (y < 0 || y >= height)
                    continue;
                const uint8_t* src = &g.coverage[static_cast<size_t>(row) * g.width];
                for (int col = 0; col < g.width; ++col) {
                    const int x = left + col;
                    if (x < 0 || x >= width)
                        continue;
                    uint8_t* dst = &pixels[(static_cast<size_t>(y) * width + x) * 4];
                    // Where neighbouring glyphs overlap, the stronger coverage stays, so the empty
                    // corner of one bitmap does not erase the ink of another.
                    const uint8_t v = std::max(dst[3], src[col]);
                    dst[0] = dst[1] = dst[2] = dst[3] = v;
                }
            }
        }
        if (texture) {
            texture->updateWithPremultipliedPixels(pixels.data(), width, height);
        } else {
            texture = Texture::createWithPremultipliedPixels(pixels.data(), width, height);
            // The new texture is autoreleased; this reference keeps it past the frame and is the
            // one ~Impl() releases.
            if (texture)
                texture->retain();
        }
    }
};

TextLabel::TextLabel() {
    setAnchorPoint(Vec2(0.5f, 0.5f));
    m_impl = new Impl();
}

TextLabel::~TextLabel() {
    delete m_impl;
}

TextLabel* TextLabel::create(const std::string& text, const std::string& fontFile, float pointSize) {
    TextLabel* label = new TextLabel();
    // A label whose font is missing still exists and draws nothing.
    label->initWithFont(text, fontFile, pointSize);
    label->autorelease();
    return label;
}

// Every failure returns before m_impl->face is set, so setString() later stores the text and stops
// there.
bool TextLabel::initWithFont(const std::string& text, const std::string& fontFile, float pointSize) {
    Node::init();
    setAnchorPoint(Vec2(0.5f, 0.5f));
    m_text = text;
    FT_Library library = freetype();
    if (!library)
        return false;
    const std::string path = FileUtils::fullPathFor(fontFile);
    const int pixels = static_cast<int>(std::lround(pointSize));
    if (pixels <= 0 || pixels > 2048) {
        platformLog(LOG_ERROR, "TextLabel", "bad point size %g for '%s'", pointSize, fontFile.c_str());
        return false;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), 0, &face) != 0) {
        platformLog(LOG_ERROR, "TextLabel", "cannot open the font '%s'", path.c_str());
        return false;
    }
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
        platformLog(LOG_ERROR, "TextLabel", "the font '%s' has no size %d", path.c_str(), pixels);
        // Impl does not own the face yet, so it must be closed here.
        FT_Done_Face(face);
        return false;
    }
    m_impl->face = face;
    // The font's line spacing, grown if its glyphs reach further; the ink is centred in it.
    const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    // FreeType gives the descender as a negative number below the baseline, hence the sign change.
    // Adding 63 rounds up to whole pixels: -310 becomes 373 >> 6 = 5. The spacing adds 32 instead
    // and so rounds to the nearest pixel.
    const int descender = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
    const int spacing = static_cast<int>((face->size->metrics.height + 32) >> 6);
    m_impl->lineHeight = std::max({1, ascender + descender, spacing});
    // Half the spare rows go above the ink: 19 up, 5 down and a spacing of 28 leave 4, so the
    // baseline moves to 21.
    m_impl->ascender = ascender + (m_impl->lineHeight - ascender - descender) / 2;
    setString(text);
    return true;
}

void TextLabel::setString(const std::string& text) {
    m_text = text;
    Impl& impl = *m_impl;
    FT_Face face = impl.face;
    if (!face)
        return;
    // Pen positions in 26.6 units, so the bitmap has the text's own width.
    impl.line.clear();
    impl.pens.clear();
    FT_Pos pen = 0;
    FT_UInt previous = 0;
    const bool kerning = FT_HAS_KERNING(face);
    for (FT_ULong code : decodeUtf8(text)) {
        FT_UInt index = FT_Get_Char_Index(face, code);
        // Index 0 is the font's missing-glyph entry, which takes no part in kerning; it also marks
        // the start of the line.
        if (kerning && previous && index) {
            FT_Vector delta;
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0)
                pen += delta.x;
        }
        const Impl::Glyph* glyph = impl.glyph(index);
        if (!glyph)
            continue;
        impl.line.push_back(glyph);
        impl.pens.push_back(pen);
        pen += glyph->advance;
        previous = index;
    }
    // Rounded up so that the last partial pixel has a column: a pen of 650 gives 713 >> 6 = 11.
    impl.width = static_cast<int>((pen + 63) >> 6);
    impl.textureStale = true;
    setContentSize(Size(static_cast<float>(impl.width), static_cast<float>(impl.lineHeight)));
}

// No rebuild is needed, because the texture is white and draw() applies the colour to the quad.
void TextLabel::setTextColor(const Color4B& color) {
    m_textColor = color;
}

void TextLabel::draw(Renderer* renderer, const AffineTransform& transform) {
    // Texts set since the last frame cost one rasterisation, at the frame that shows them.
    if (m_impl->textureStale)
        m_impl->rebuildTexture();
    Texture* texture = m_impl->texture;
    if (!texture || !renderer)
        return;
    const Size& size = getContentSize();
    const Color3B& tint = getDisplayedColor();
    // Text alpha and node opacity multiply with rounding: 200 and 128 give (25600 + 127) / 255 =
    // 100.
    const unsigned alpha = (m_textColor.a * static_cast<unsigned>(getDisplayedOpacity()) + 127) / 255;
    Color4B color;
    // The tinted colour is scaled by alpha to match the premultiplied texture: 200 under a tint of
    // 128 is 100, and at alpha 100 it becomes 39.
    color.r = static_cast<uint8_t>((m_textColor.r * tint.r / 255u * alpha + 127) / 255);
    color.g = static_cast<uint8_t>((m_textColor.g * tint.g / 255u * alpha + 127) / 255);
    color.b = static_cast<uint8_t>((m_textColor.b * tint.b / 255u * alpha + 127) / 255);
    color.a = static_cast<uint8_t>(alpha);
    // The texture's first row is the text's top.
    const Quad quad = Quad::fromRect(transform, size.width, size.height, color, 0, 1, 1, 0);
    renderer->submitQuad(quad, texture, getProgramState());
}

} // namespace engine
