#include "engine/TextureCache.h"

#include "engine/FileUtils.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/Texture.h"

namespace engine {

TextureCache* TextureCache::getInstance() {
    // Never destroyed: exit handlers must not tear down what the engine thread may still use.
    static TextureCache* s_cache = new TextureCache();
    return s_cache;
}

Texture* TextureCache::addImage(const std::string& path) {
    auto it = m_textures.find(path);
    if (it != m_textures.end())
        return it->second;
    if (m_failed.count(path))
        return nullptr;
    const std::string fullPath = FileUtils::fullPathFor(path);
    // Read once: onto an atlas page when it fits there, else into a texture of its own.
    Image image;
    std::string error;
    if (!Image::loadPng(fullPath, image, error)) {
        platformLog(LOG_ERROR, "Texture", "cannot load '%s': %s", fullPath.c_str(), error.c_str());
        m_failed.insert(path);
        return nullptr;
    }
    image.premultiplyAlpha();
    Texture* texture = m_atlasEnabled ? m_atlas.add(image, fullPath) : nullptr;
    if (!texture)
        texture = Texture::createWithFileImage(image, fullPath);
    if (!texture) {
        m_failed.insert(path);
        return nullptr;
    }
    texture->retain();
    m_textures.emplace(path, texture);
    return texture;
}

Texture* TextureCache::getTextureForKey(const std::string& path) const {
    auto it = m_textures.find(path);
    return it == m_textures.end() ? nullptr : it->second;
}

void TextureCache::removeAllTextures() {
    m_failed.clear();
    std::map<std::string, Texture*> old;
    old.swap(m_textures);
    for (auto& entry : old)
        entry.second->release();
    // Later images go onto new pages (of the context current then).
    m_atlas.clear();
}

} // namespace engine
