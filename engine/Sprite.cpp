#include "engine/Sprite.h"

#include "engine/Renderer.h"
#include "engine/Texture.h"
#include "engine/TextureCache.h"

namespace engine {

Sprite::Sprite() {
    setAnchorPoint(Vec2(0.5f, 0.5f));
}

Sprite::~Sprite() {
    if (m_texture)
        m_texture->release();
}

Sprite* Sprite::create(const std::string& file) {
    Sprite* sprite = new Sprite();
    if (!sprite->initWithFile(file)) {
        delete sprite;
        return nullptr;
    }
    sprite->autorelease();
    return sprite;
}

bool Sprite::initWithFile(const std::string& file) {
    // The cache writes the one log line when the image cannot load.
    Texture* texture = TextureCache::getInstance()->addImage(file);
    if (!texture)
        return false;
    return initWithTexture(
        texture, Rect(0, 0, texture->getContentSize().width, texture->getContentSize().height), false);
}

bool Sprite::initWithTexture(Texture* texture, const Rect& rect, bool rotated) {
    (void)rotated; // images here are never packed rotated
    if (!texture || !Node::init())
        return false;
    texture->retain();
    if (m_texture)
        m_texture->release();
    m_texture = texture;
    m_rect = rect;
    setContentSize(rect.size);
    updateColor();
    return true;
}

void Sprite::updateColor() {
    const Color3B& color = getDisplayedColor();
    const unsigned opacity = getDisplayedOpacity();
    // Textures are premultiplied, so the vertex colour is too.
    m_quadColor.r = static_cast<uint8_t>((color.r * opacity + 127) / 255);
    m_quadColor.g = static_cast<uint8_t>((color.g * opacity + 127) / 255);
    m_quadColor.b = static_cast<uint8_t>((color.b * opacity + 127) / 255);
    m_quadColor.a = static_cast<uint8_t>(opacity);
}

void Sprite::draw(Renderer* renderer, const AffineTransform& transform) {
    if (!m_texture || !renderer)
        return;
    const Size& size = getContentSize();
    if (m_texture->getPixelsWide() <= 0 || m_texture->getPixelsHigh() <= 0)
        return;
    // Texture rows run top-down: t = 0 is the image's top edge (or its place on an atlas page).
    float u0, u1, vTop, vBottom;
    m_texture->texCoords(m_rect, u0, u1, vTop, vBottom);
    const Quad quad = Quad::fromRect(transform, size.width, size.height, m_quadColor, u0, u1, vBottom, vTop);
    renderer->submitQuad(quad, m_texture, getProgramState());
}

} // namespace engine
