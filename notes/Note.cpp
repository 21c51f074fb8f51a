/*
 * Creates notes with a random kind and launch speed, then moves them one fixed step per update
 * call. create relies on initWithFile, which draws both values from the engine's shared random
 * source and sets the state that update advances. update works on its own float copies of scale,
 * opacity, rotation and hue and pushes them to the sprite.
 */
#include "notes/Note.h"

#include "engine/Random.h"
#include "scene/HelloWorld.h"

#include <cmath>
#include <new>

namespace {
constexpr float kHueRaising = 3.1415927f;
constexpr float kHueHalving = 2.073451f;

float hueForType(int type) {
    if (type == Note::RAISING)
        return kHueRaising;
    if (type == Note::HALVING)
        return kHueHalving;
    return 0.0f;
}

float drawRange(float min, float max) {
    return Note::rollFromOutput(static_cast<uint32_t>(engine::sharedRandomEngine()()), min, max);
}
} // namespace

Note* Note::create(const std::string& path) {
    Note* note = new (std::nothrow) Note();
    if (!note)
        return nullptr;
    if (note->Note::initWithFile(path)) {
        note->autorelease();
        return note;
    }
    note->release();
    return nullptr;
}

// Single precision rounds the largest outputs up to 2^32, so max itself can come back: 0xFFFFFFFF
// gives u = 1.
float Note::rollFromOutput(uint32_t output, float min, float max) {
    float u = static_cast<float>(output) * 2.3283064365386963e-10f; // 2^-32
    float scaled = (max - min) * u;
    return min + scaled;
}

int Note::typeForRoll(float roll) {
    // Over 0 to 10 this makes about 90% ordinary, 7.5% raising and 2.5% halving notes.
    if (roll <= 9.0f)
        return ORDINARY;
    if (roll <= 9.75f)
        return RAISING;
    return HALVING;
}

bool Note::initWithFile(const std::string& path) {
    if (!Sprite::initWithFile(path))
        return false;
    scheduleUpdate();
    // The kind is drawn before the speed; swapping the two changes which notes a given random
    // sequence yields.
    float roll = drawRange(0.0f, 10.0f);
    m_type = typeForRoll(roll);
    float speed = drawRange(10.0f, 20.0f);
    m_scale = 1.0f;
    m_rotation = 0.0f;
    m_opacity = 255.0f;
    m_speedY = speed;
    m_noteHue = hueForType(m_type);
    setHue(m_noteHue);
    return true;
}

void Note::update(float /*delta*/) {
    // Every constant applies per frame, whatever the frame's duration.
    const double cx = static_cast<double>(g_size.width) * 0.5;
    // A falling ordinary note changes opacity and hue in the same step: one matrix for both.
    holdColorMatrix();

    m_speedY = static_cast<float>(static_cast<double>(m_speedY) - 0.15);
    setPositionY(getPositionY() + m_speedY);

    m_scale = static_cast<float>(static_cast<double>(m_scale) * 0.99);
    setScale(m_scale);

    if (m_speedY < 0.0f) {
        if (m_type == ORDINARY) {
            m_opacity = static_cast<float>(static_cast<double>(m_opacity) * 0.99);
            // m_opacity keeps the fraction the cast drops: 255 becomes 252.45, set as 252, then
            // about 249.93.
            setOpacity(static_cast<uint8_t>(static_cast<int>(m_opacity)));
        }
        float d = static_cast<float>(static_cast<double>(getPositionX()) - cx);
        // Adding the step back recovers the speed before this frame: 0.1 has become -0.05, and
        // -0.05 + 0.15 is not negative.
        if (static_cast<double>(m_speedY) + 0.15 >= 0.0) {
            // First falling frame: the drift may grow to 1% of the distance to the line.
            m_maxDrift = static_cast<float>(std::fabs(static_cast<double>(d) * 0.01));
            m_drift = 0.0f;
        }
        float k = m_drift;
        if (d > 0.0f)
            d = d - k;
        if (d < 0.0f)
            d = d + k;
        // The pull grows gently: a note 100 from the line has a cap of 1, reached after about 20
        // frames.
        m_drift = static_cast<float>(static_cast<double>(k) + 0.05);
        if (m_drift > m_maxDrift)
            m_drift = m_maxDrift;
        setPositionX(static_cast<float>(cx + static_cast<double>(d)));
    }

    if (static_cast<double>(getPositionX()) < cx)
        m_rotation = m_rotation - 1.0f;
    else
        m_rotation = m_rotation + 1.0f;
    setRotation(m_rotation);

    if (m_type == ORDINARY) {
        m_noteHue = static_cast<float>(static_cast<double>(m_noteHue) - 0.01);
        setHue(m_noteHue);
    }
    // Must follow every holdColorMatrix: a return in between would leave later hue and opacity
    // changes out of the shader's matrix.
    releaseColorMatrix();
}
