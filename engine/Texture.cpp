/*
 * Holds premultiplied RGBA textures and restores them after the GL context is lost. A texture's
 * pixels come from a file, from the copy in m_kept, or from a rectangle on another texture that
 * serves as its page; reloadAll() chooses by which of these is set. Each instance enters a shared
 * list on construction and leaves it on destruction, and reloadAll() walks that list. Whole images
 * go through upload(), which alone sets the size of a texture that has its own GL name, so these
 * calls need a current context.
 */
#include "engine/Texture.h"

#include "engine/Image.h"
#include "engine/Log.h"

#include <GLES2/gl2.h>

#include <algorithm>

namespace engine {

namespace {
// Allocated once and never freed, so a texture destroyed during process exit still finds the list.
std::vector<Texture*>& liveTextures() {
    static auto* s_textures = new std::vector<Texture*>();
    return *s_textures;
}
} // namespace

Texture::Texture() {
    liveTextures().push_back(this);
}

Texture::~Texture() {
    auto& live = liveTextures();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    // A texture on a page has no GL name of its own and only gives back its reference to the page.
    if (m_name != 0)
        glDeleteTextures(1, &m_name);
    if (m_page)
        m_page->release();
}

// The page starts fully transparent and keeps a copy of its pixels, which growPage(),
// updateRegion() and reloadAll() all work from.
Texture* Texture::createPage(int width, int height) {
    if (width <= 0 || height <= 0)
        return nullptr;
    std::vector<uint8_t> clear(static_cast<size_t>(width) * height * 4, 0);
    return createWithPremultipliedPixels(clear.data(), width, height);
}

bool Texture::growPage(int height) {
    if (m_page || m_kept.empty() || height <= m_height)
        return false;
    const int before = m_height;
    // The width stays the same, so new rows are simply appended and existing regions keep their
    // pixel positions. Their v coordinates do change with the height: row 64 is 0.25 on a page 256
    // high and 0.125 at 512, so coordinates must be asked for again.
    m_kept.resize(static_cast<size_t>(m_width) * height * 4, 0);
    if (upload(m_kept.data(), m_width, height))
        return true;
    // m_height changes only after a successful upload, so the copy is cut back to agree with it.
    m_kept.resize(static_cast<size_t>(m_width) * before * 4);
    return false;
}

// Pages do not nest, and the rectangle must lie wholly inside the page. The result holds a
// reference on the page, so the page outlives every texture placed on it.
Texture* Texture::createOnPage(Texture* page, int x, int y, int w, int h, const std::string& path) {
    if (!page || page->m_page || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > page->m_width ||
        y + h > page->m_height)
        return nullptr;
    Texture* texture = new Texture();
    page->retain();
    texture->m_page = page;
    texture->m_pageX = x;
    texture->m_pageY = y;
    texture->m_width = w;
    texture->m_height = h;
    texture->m_path = path;
    texture->autorelease();
    return texture;
}

bool Texture::updateRegion(const uint8_t* pixels, int x, int y, int w, int h) {
    if (!pixels || m_page || m_kept.empty() || m_name == 0 || w <= 0 || h <= 0 || x < 0 || y < 0 ||
        x + w > m_width || y + h > m_height)
        return false;
    // The kept copy is written too, so that a reload brings the region back. Its rows are m_width
    // wide: on a page 512 wide, x 10 and y 2 start at byte (2 * 512 + 10) * 4 = 4136.
    for (int row = 0; row < h; ++row)
        std::copy_n(pixels + static_cast<size_t>(row) * w * 4, static_cast<size_t>(w) * 4,
                    m_kept.begin() + (static_cast<ptrdiff_t>(y + row) * m_width + x) * 4);
    glBindTexture(GL_TEXTURE_2D, m_name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    while (glGetError() != GL_NO_ERROR) {
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    return ok;
}

// Coordinates are relative to the texture that owns the pixels. A rectangle of 128x64 at the
// origin of a texture placed at (64, 32) on a 512x256 page gives u from 0.125 to 0.375 and v from
// 0.125 to 0.375.
void Texture::texCoords(const Rect& rect, float& u0, float& u1, float& vTop, float& vBottom) const {
    const Texture& owner = m_page ? *m_page : *this;
    const float tw = static_cast<float>(owner.m_width);
    const float th = static_cast<float>(owner.m_height);
    const float x = rect.origin.x + static_cast<float>(m_pageX);
    const float y = rect.origin.y + static_cast<float>(m_pageY);
    u0 = x / tw;
    u1 = (x + rect.size.width) / tw;
    vTop = y / th;
    vBottom = (y + rect.size.height) / th;
}

// No pixel copy is kept: the path is enough for reloadAll() to decode the file again.
Texture* Texture::createWithFileImage(const Image& premultiplied, const std::string& fullPath) {
    Texture* texture = new Texture();
    texture->m_path = fullPath;
    if (!texture->upload(premultiplied.pixels.data(), premultiplied.width, premultiplied.height)) {
        platformLog(LOG_ERROR, "Texture", "cannot upload '%s' (%dx%d)", fullPath.c_str(), premultiplied.width,
                    premultiplied.height);
        delete texture;
        return nullptr;
    }
    texture->autorelease();
    return texture;
}

Texture* Texture::createWithPremultipliedPixels(const uint8_t* pixels, int width, int height) {
    Texture* texture = new Texture();
    if (!texture->updateWithPremultipliedPixels(pixels, width, height)) {
        platformLog(LOG_ERROR, "Texture", "cannot upload a %dx%d image", width, height);
        delete texture;
        return nullptr;
    }
    texture->autorelease();
    return texture;
}

bool Texture::updateWithPremultipliedPixels(const uint8_t* pixels, int width, int height) {
    if (!pixels || width <= 0 || height <= 0)
        return false;
    if (m_page) {
        // New pixels of its own: the texture leaves its page.
        m_page->release();
        m_page = nullptr;
        m_pageX = m_pageY = 0;
    }
    // With a path left in place, reloadAll() would bring back the old file instead of these
    // pixels.
    m_path.clear();
    m_kept.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    return upload(m_kept.data(), width, height);
}

bool Texture::upload(const uint8_t* pixels, int width, int height) {
    if (m_name == 0)
        glGenTextures(1, &m_name);
    if (m_name == 0)
        return false;
    glBindTexture(GL_TEXTURE_2D, m_name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Clamped and without mipmaps, so any size is complete in GL ES 2.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    while (glGetError() != GL_NO_ERROR) {
        // Earlier errors are not this upload's.
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    bool ok = glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0); // the renderer binds what it draws with
    // After a failure the old size stays, which growPage() relies on to undo its change.
    if (ok) {
        m_width = width;
        m_height = height;
    }
    return ok;
}

// Meant for when a new context is current. Names are zeroed without glDeleteTextures, since the
// same numbers could belong to other textures there, and upload() then generates fresh ones. The
// order of the list does not matter, because a texture on a page stores only its place and reads
// the name and size from the page.
void Texture::reloadAll() {
    for (Texture* texture : liveTextures()) {
        // The old names died with the old context.
        texture->m_name = 0;
        if (texture->m_page)
            continue; // drawn from its page, which reloads itself
        if (!texture->m_path.empty()) {
            Image image;
            std::string error;
            if (Image::loadPng(texture->m_path, image, error)) {
                image.premultiplyAlpha();
                texture->upload(image.pixels.data(), image.width, image.height);
            } else {
                platformLog(LOG_ERROR, "Texture", "cannot reload '%s': %s", texture->m_path.c_str(),
                            error.c_str());
            }
        } else if (!texture->m_kept.empty()) {
            texture->upload(texture->m_kept.data(), texture->m_width, texture->m_height);
        }
    }
}

size_t Texture::liveCount() {
    return liveTextures().size();
}

} // namespace engine
