#pragma once

#include "engine/Node.h"

#include <string>

namespace engine {

class Texture;

// A node that draws one texture (premultiplied alpha) with the default sprite program.
class Sprite : public Node {
public:
    static Sprite* create(const std::string& file);
    // Loads through the texture cache; false (one log line) when the image cannot load.
    virtual bool initWithFile(const std::string& file);
    // The texture initialisation hook.
    virtual bool initWithTexture(Texture* texture, const Rect& rect, bool rotated);
    Texture* getTexture() const { return m_texture; }
    // Vertex colours (premultiplied: rgb also scaled by the opacity), one per corner.
    const Color4B& getQuadColor() const { return m_quadColor; }
    void draw(Renderer* renderer, const AffineTransform& transform) override;

protected:
    Sprite();
    ~Sprite() override;
    // The colour refresh hook: sets the vertex colours from the displayed colour and opacity.
    void updateColor() override;

private:
    Texture* m_texture = nullptr;
    Rect m_rect;
    Color4B m_quadColor;
};

} // namespace engine
