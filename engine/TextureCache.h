#pragma once

#include <map>
#include <set>
#include <string>

namespace engine {

class Texture;

// Textures loaded from image files, keyed by the path as the game gives it
// (relative to the resources folder). The cache holds one reference on each.
class TextureCache {
public:
    static TextureCache* getInstance();
    // The cached texture, or loads it; null with one log line when the image cannot
    // load. A path that failed fails at once, without a line or a read, until
    // removeAllTextures.
    Texture* addImage(const std::string& path);
    Texture* getTextureForKey(const std::string& path) const;
    void removeAllTextures();
    size_t size() const { return m_textures.size(); }

private:
    TextureCache() = default;
    std::map<std::string, Texture*> m_textures;
    std::set<std::string> m_failed;
};

} // namespace engine
