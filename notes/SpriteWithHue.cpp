#include "notes/SpriteWithHue.h"

#include "engine/ProgramState.h"
#include "engine/ShaderProgram.h"
#include "notes/HueMatrix.h"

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
    // Without a program (it failed to build, and said so) the sprite keeps drawing plainly.
    if (program)
        setProgram(program);
    updateColor();
}

float SpriteWithHue::alpha() {
    return static_cast<float>(getDisplayedOpacity()) / 255.0f;
}

void SpriteWithHue::updateAlpha() {
    ProgramState* state = getProgramState();
    if (!state)
        return;
    state->setUniformFloat("u_alpha", alpha());
}

void SpriteWithHue::updateColorMatrix() {
    ProgramState* state = getProgramState();
    if (!state)
        return;
    float matrix[3][3];
    hueMatrix(matrix, m_hue);
    premultiplyAlpha(matrix, alpha());
    state->setUniformMat3("u_hue", &matrix[0][0]);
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
