// The hue matrix and the notes' colour uniforms, bit for bit as the step-by-step
// construction from the five rotations gives them, whatever the engine reuses.
#include "game_test_support.h"

#include "engine/GLProgram.h"
#include "engine/ProgramState.h"
#include "engine/Runtime.h"
#include "notes/HueMatrix.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"
#include "tests/peer/game_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The construction as written out: five fills and four products, in full on every call.
void stepByStep(float m[3][3], float h) {
    float t[3][3];
    // The product is built up in m. matrixMult(t, m, m) stores m · t back into m, which works
    // because the output may be one of the inputs. The last two rotations repeat the first two in
    // reverse order with the sine negated, so only the middle one depends on h.
    xRotateMat(m, 0.70710677f, 0.70710677f);
    yRotateMat(t, -0.57735026f, 0.8164966f);
    matrixMult(t, m, m);
    // Sine and cosine are taken in double and then rounded to float; a float sine could differ in
    // the last bit and fail the comparison.
    zRotateMat(t, static_cast<float>(std::sin(static_cast<double>(h))),
               static_cast<float>(std::cos(static_cast<double>(h))));
    matrixMult(t, m, m);
    yRotateMat(t, 0.57735026f, 0.8164966f);
    matrixMult(t, m, m);
    xRotateMat(t, -0.70710677f, 0.70710677f);
    matrixMult(t, m, m);
}

::testing::AssertionResult sameBits(const float* actual, const float* expected, int n) {
    // Comparing bytes tells 0.0 from -0.0, which == would call equal.
    if (std::memcmp(actual, expected, sizeof(float) * static_cast<size_t>(n)) == 0)
        return ::testing::AssertionSuccess();
    // Runs only after a mismatch, to name the first value that differs.
    for (int i = 0; i < n; ++i)
        if (std::memcmp(&actual[i], &expected[i], sizeof(float)) != 0)
            return ::testing::AssertionFailure()
                   << "value " << i << " is " << actual[i] << ", expected " << expected[i];
    return ::testing::AssertionFailure();
}

} // namespace

TEST(HueMatrixBits, EveryHueGivesTheStepByStepMatrix) {
    std::vector<float> hues = {0.0f,
                               -0.0f,
                               3.1415927f,
                               2.073451f,
                               1e-40f,
                               -1e-40f,
                               1e6f,
                               -1e6f,
                               123456.78f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::max()};
    // An ordinary note's hues over a long life, as its step computes them.
    float h = 0.0f;
    // Each step is rounded back to float, so the error builds up as it does in a note: 125 steps
    // give -1.24999917, not -1.25. Multiplying -0.01 by n would test other values.
    for (int n = 0; n < 70000; ++n) {
        h = static_cast<float>(static_cast<double>(h) - 0.01);
        hues.push_back(h);
    }
    // The fixed seed repeats the same hues on each run. Random bit patterns spread over all
    // exponents, and infinities and NaNs are dropped.
    std::mt19937 random(3);
    for (int n = 0; n < 20000; ++n) {
        uint32_t bits = static_cast<uint32_t>(random());
        float f;
        std::memcpy(&f, &bits, sizeof f);
        if (std::isfinite(f))
            hues.push_back(f);
    }
    for (float hue : hues) {
        float fast[3][3], reference[3][3];
        hueMatrix(fast, hue);
        stepByStep(reference, hue);
        ASSERT_TRUE(sameBits(&fast[0][0], &reference[0][0], 9)) << "hue " << hue;
    }
}

TEST(HueMatrixBits, NotesOfEveryKindCarryTheStepByStepUniformsEveryFrame) {
    HelloWorld* scene = gametest::launchGame(1080, 1920);
    ASSERT_NE(scene, nullptr);
    // Several notes at once, of each kind and born at different frames, so that notes of
    // equal and of different hues update side by side.
    std::vector<Note*> notes;
    for (int type : {Note::ORDINARY, Note::RAISING, Note::ORDINARY, Note::HALVING, Note::ORDINARY}) {
        Note* note =
            gametest::addNote(scene, type, 300.0f + 100.0f * static_cast<float>(notes.size()), -900.0f);
        ASSERT_NE(note, nullptr);
        GameTestPeer::setSpeedY(note, 18.0f + static_cast<float>(notes.size()));
        notes.push_back(note);
        // Notes already born step once with each new one, so the first enters the main loop after
        // five updates and the last after one. That keeps the three ordinary notes at different
        // ages.
        for (Note* n : notes)
            n->update(1.0f / 60.0f);
    }
    for (int frame = 0; frame < 400; ++frame) {
        for (Note* note : notes) {
            note->update(1.0f / 60.0f);
            const float alpha = note->alpha();
            float expected[3][3];
            // Expected values come from the note's own hue and alpha after its update, so this
            // checks that the uniforms match the note's state, not how the hue moves. Alpha is
            // multiplied in last, once the matrix is complete.
            stepByStep(expected, note->getHue());
            premultiplyAlpha(expected, alpha);
            const std::vector<float> hue = gametest::uniformValues(note->getProgramState(), "u_hue");
            const std::vector<float> a = gametest::uniformValues(note->getProgramState(), "u_alpha");
            ASSERT_EQ(hue.size(), 9u);
            ASSERT_TRUE(sameBits(hue.data(), &expected[0][0], 9)) << "frame " << frame;
            ASSERT_TRUE(sameBits(a.data(), &alpha, 1)) << "frame " << frame;
        }
    }
    // Guards the test itself: at full opacity alpha stays 1 and the premultiplied comparison would
    // prove nothing. The first note has had 405 updates here.
    EXPECT_LT(notes[0]->getDisplayedOpacity(), 255) << "the ordinary notes should have faded by now";
    engine::Runtime::getInstance()->reset();
}
