#pragma once

#include "engine/Node.h"

#include <string>

namespace engine {

// A line of text drawn with a TrueType or OpenType font. Anchor point (0.5, 0.5);
// the content size follows the text.
class TextLabel : public Node {
public:
    // A missing font gives a label that draws nothing (one log line).
    static TextLabel* create(const std::string& text, const std::string& fontFile, float pointSize);
    void setString(const std::string& text);
    const std::string& getString() const { return m_text; }
    void setTextColor(const Color4B& color);
    const Color4B& getTextColor() const { return m_textColor; }
    void draw(Renderer* renderer, const AffineTransform& transform) override;

protected:
    TextLabel();
    ~TextLabel() override;
    bool initWithFont(const std::string& text, const std::string& fontFile, float pointSize);

private:
    struct Impl;
    Impl* m_impl = nullptr;
    std::string m_text;
    Color4B m_textColor;
};

} // namespace engine
