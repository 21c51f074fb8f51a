#pragma once

#include "notes/SpriteWithHue.h"

#include <cstdint>
#include <string>

// A note: flies up from where the scene puts it, falls back, drifts to the centre
// line, shrinks and spins; ordinary notes also fade while falling and turn their hue.
class Note : public SpriteWithHue {
public:
    enum Type { ORDINARY = 0, RAISING = 1, HALVING = 2 };

    // An autoreleased note, or null when the image cannot be loaded.
    static Note* create(const std::string& path);
    int getType() const { return m_type; }
    // The type for a roll in [0, 10].
    static int typeForRoll(float roll);
    // min + (max - min) × (x × 2^-32) in single precision, for one 32-bit output x.
    static float rollFromOutput(uint32_t output, float min, float max);

    bool initWithFile(const std::string& path) override;
    void update(float delta) override;

protected:
    Note() = default;
    ~Note() override = default;

private:
    // Tests and benchmarks reach the note's state through it.
    friend class GameTestPeer;

    float m_speedY = 0.0f;
    float m_scale = 0.0f;
    float m_opacity = 0.0f;
    float m_rotation = 0.0f;
    float m_maxDrift = 0.0f;
    float m_drift = 0.0f;
    int m_type = 0;
    float m_noteHue = 0.0f;
};
