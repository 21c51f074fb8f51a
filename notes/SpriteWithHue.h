#pragma once

#include "engine/Sprite.h"

namespace engine {
class ProgramState;
class ShaderProgram;
class Texture;
} // namespace engine

// The GLSL text of the hue fragment stage.
extern const char* colorRotationShaderBody;

// A sprite drawn through the hue shader: its colours turn about the grey axis by
// m_hue, and its opacity applies once more on top.
class SpriteWithHue : public engine::Sprite {
public:
    // Builds the shared hue program and registers it in the program cache.
    static void s_initShader();
    static engine::ShaderProgram* s_shaderProgram;

    void initShader();
    // The displayed opacity as 0..1.
    float alpha();
    void updateAlpha();
    void updateColorMatrix();
    void setHue(float hue);
    float getHue() const { return m_hue; }
    // Between hold and release, changes of hue and opacity build the colour matrix once,
    // at the release, from the values they leave (as building it at every change would).
    void holdColorMatrix() { m_matrixHeld = true; }
    void releaseColorMatrix();

protected:
    SpriteWithHue() = default;
    ~SpriteWithHue() override = default;
    void updateColor() override;
    bool initWithTexture(engine::Texture* texture, const engine::Rect& rect, bool rotated) override;

    engine::ShaderProgram* m_pShaderProgram = nullptr;
    float m_hue = 0.0f;

private:
    // The program state, with the indices of its two uniforms looked up once.
    engine::ProgramState* hueState();
    engine::ProgramState* m_slotsOf = nullptr;
    engine::ShaderProgram* m_slotsProgram = nullptr;
    int m_hueSlot = -1;
    int m_alphaSlot = -1;
    bool m_matrixHeld = false;
    bool m_matrixStale = false;
};
