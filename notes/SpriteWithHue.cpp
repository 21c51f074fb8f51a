#include "notes/SpriteWithHue.h"

#include "engine/ProgramState.h"
#include "engine/ShaderProgram.h"
#include "notes/HueMatrix.h"

#include <cstdint>
#include <cstring>

using namespace engine;

const char* colorRotationShaderBody = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform mat3 u_hue;
uniform float u_alpha;
void main() {
    vec4 pixColor = v_fragmentColor * texture2D(u_texture, v_texCoord);
    vec3 rgbColor = u_hue * pixColor.rgb;
    gl_FragColor = vec4(rgbColor, pixColor.a * u_alpha);
}
)";

ShaderProgram* SpriteWithHue::s_shaderProgram = nullptr;

namespace {
// Every ordinary note runs through the same sequence of hues and the other kinds keep one
// hue for life, so the matrices of recent hues are kept, by the hue's exact bits (which
// tell -0 from +0). A colour refresh that changes only the opacity finds its matrix here too.
// Used on the engine thread only.
class HueMatrixMemo {
public:
    const float* matrixFor(float hue) {
        uint32_t bits;
        std::memcpy(&bits, &hue, sizeof bits);
        Slot& slot = m_slots[(bits * 2654435761u) >> (32 - kSlotBits)];
        if (!slot.used || slot.bits != bits) {
            hueMatrix(slot.matrix, hue);
            slot.bits = bits;
            slot.used = true;
        }
        return &slot.matrix[0][0];
    }

private:
    static constexpr int kSlotBits = 11;
    struct Slot {
        uint32_t bits = 0;
        bool used = false;
        float matrix[3][3] = {};
    };
    Slot m_slots[1 << kSlotBits];
};

const float* builtHueMatrix(float hue) {
    static HueMatrixMemo s_memo;
    return s_memo.matrixFor(hue);
}
} // namespace

void SpriteWithHue::s_initShader() {
    ShaderProgram* program =
        ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, colorRotationShaderBody);
    s_shaderProgram = program;
    if (program)
        ShaderProgramCache::getInstance()->addProgram(program, "SpriteWithHue");
}

bool SpriteWithHue::initWithTexture(Texture* texture, const Rect& rect, bool rotated) {
    bool result = Sprite::initWithTexture(texture, rect, rotated);
    initShader();
    return result;
}

void SpriteWithHue::initShader() {
    m_hue = 0.0f;
    ShaderProgram* program =
        ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, colorRotationShaderBody);
    m_pShaderProgram = program;
    m_slotsOf = nullptr; // a new state may come where the last one lay
    // Without a program (it failed to build, and said so) the sprite keeps drawing plainly.
    if (program)
        setProgram(program);
    updateColor();
}

float SpriteWithHue::alpha() {
    return static_cast<float>(getDisplayedOpacity()) / 255.0f;
}

ProgramState* SpriteWithHue::hueState() {
    ProgramState* state = getProgramState();
    if (state != m_slotsOf || (state && state->getProgram() != m_slotsProgram)) {
        m_slotsOf = state;
        m_slotsProgram = state ? state->getProgram() : nullptr;
        m_hueSlot = state ? state->uniformIndex("u_hue") : -1;
        m_alphaSlot = state ? state->uniformIndex("u_alpha") : -1;
    }
    return state;
}

void SpriteWithHue::updateAlpha() {
    ProgramState* state = hueState();
    if (!state)
        return;
    state->setUniformFloat(m_alphaSlot, alpha());
}

void SpriteWithHue::releaseColorMatrix() {
    m_matrixHeld = false;
    if (m_matrixStale)
        updateColorMatrix();
}

void SpriteWithHue::updateColorMatrix() {
    if (m_matrixHeld) {
        m_matrixStale = true;
        return;
    }
    m_matrixStale = false;
    ProgramState* state = hueState();
    if (!state)
        return;
    // premultiplyAlpha's products, without the copy first.
    const float* hue = builtHueMatrix(m_hue);
    const float a = alpha();
    float matrix[9];
    for (int i = 0; i < 9; ++i)
        matrix[i] = hue[i] * a;
    state->setUniformMat3(m_hueSlot, matrix);
}

void SpriteWithHue::setHue(float hue) {
    m_hue = hue;
    updateColorMatrix();
}

void SpriteWithHue::updateColor() {
    Sprite::updateColor();
    updateColorMatrix();
    updateAlpha();
}
