#pragma once

#include "engine/TextureAtlas.h"

#include <map>
#include <set>
#include <string>

namespace engine {

class Texture;

// Textures loaded from image files, keyed by the path as the game gives it
// (relative to the resources folder). The cache holds one reference on each. Small
// images share the pages of an atlas.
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
    // Off: every image loads into a texture of its own (tests compare both ways).
    void setAtlasEnabled(bool enabled) { m_atlasEnabled = enabled; }
    const TextureAtlas& getAtlas() const { return m_atlas; }

private:
    TextureCache() = default;
    std::map<std::string, Texture*> m_textures;
    std::set<std::string> m_failed;
    TextureAtlas m_atlas;
    bool m_atlasEnabled = true;
};

} // namespace engine
