// The note: its random type and speed, and its per-frame step.
#include "game_test_support.h"

#include "engine/FileUtils.h"
#include "engine/GLProgram.h"
#include "engine/Log.h"
#include "engine/Random.h"
#include "engine/RefList.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/Scheduler.h"
#include "engine/Texture.h"
#include "engine/TextureCache.h"
#include "notes/HueMatrix.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"
#include "tests/peer/game_test_peer.h"

#include <gtest/gtest.h>
#include <map>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr float kCentre = 540.0f; // of a 1080-wide field

class NoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gametest::ensureGl()) << "no headless GL";
        engine::Runtime::getInstance()->reset();
        engine::FileUtils::setResourceRoot(TONEFALL_SOURCE_DIR "/resources");
        g_size = engine::Size(1080.0f, 1920.0f);
    }
    void TearDown() override {
        m_notes.clear();
        engine::Runtime::getInstance()->reset();
    }

    Note* make(int type, float x, float y, float speed) {
        Note* note = Note::create("sprites/1.png");
        if (!note)
            return nullptr;
        GameTestPeer::retype(note, type);
        note->setPosition(x, y);
        GameTestPeer::setSpeedY(note, speed);
        m_notes.append(note);
        return note;
    }

    engine::RefList<Note> m_notes;
};

TEST(NoteRoll, TypeBoundaries) {
    struct Case {
        float roll;
        int type;
    } cases[] = {
        {0.0f, 0}, {9.0f, 0}, {std::nextafter(9.0f, 10.0f), 1}, {9.75f, 1}, {std::nextafter(9.75f, 10.0f), 2},
        {10.0f, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(Note::typeForRoll(c.roll), c.type) << c.roll;
}

TEST(NoteRoll, OneOutputScaledInSinglePrecision) {
    struct Case {
        uint32_t output;
        float min, max;
        float expected;
    } cases[] = {
        {0u, 0.0f, 10.0f, 0.0f},
        {0x80000000u, 0.0f, 10.0f, 5.0f},
        {0x80000000u, 10.0f, 20.0f, 15.0f},
        // The largest outputs round to 2^32 in the float conversion: the upper bound itself.
        {0xFFFFFFFFu, 0.0f, 10.0f, 10.0f},
        {0xFFFFFF80u, 10.0f, 20.0f, 20.0f},
        // 2^32 - 129 rounds down to 2^32 - 256: just under the bound.
        {0xFFFFFF7Fu, 0.0f, 10.0f, 10.0f * (1.0f - 1.0f / 16777216.0f)},
        {0xFFFFFF7Fu, 10.0f, 20.0f, 10.0f + 10.0f * (1.0f - 1.0f / 16777216.0f)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Note::rollFromOutput(c.output, c.min, c.max), c.expected) << std::hex << c.output;
    EXPECT_EQ(Note::typeForRoll(Note::rollFromOutput(0xFFFFFFFFu, 0.0f, 10.0f)), 2);
}

TEST_F(NoteTest, CreationDrawsTypeThenSpeedFromTheSharedEngine) {
    // Worked out once by hand from MT19937 seeded with `seed` (a Python model of the
    // generator, checked against the standard's 10000th output 4123659995): roll =
    // min + (max - min) * (float(x) * 2^-32), every step rounded to float.
    struct Case {
        uint32_t seed;
        int type;
        float speed; // from the second output
        float hue;
    } cases[] = {{0, 0, 15.9284458f, 0.0f},        // type roll 5.48813534
                 {4, 1, 19.0062141f, 3.1415927f},  // type roll 9.67029762
                 {45, 2, 13.0453644f, 2.073451f}}; // type roll 9.89011574
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::mt19937 expected(c.seed);
        expected.discard(2);
        const uint32_t after = static_cast<uint32_t>(expected());

        engine::seedSharedRandomEngine(c.seed);
        Note* note = Note::create("sprites/3.png");
        ASSERT_NE(note, nullptr);
        m_notes.append(note);
        EXPECT_EQ(note->getType(), c.type);
        EXPECT_EQ(GameTestPeer::speedY(note), c.speed);
        EXPECT_EQ(GameTestPeer::noteHue(note), c.hue);
        EXPECT_EQ(note->getHue(), c.hue);
        // Exactly two draws.
        EXPECT_EQ(static_cast<uint32_t>(engine::sharedRandomEngine()()), after);
        // The node keeps the engine's defaults until its first frame.
        EXPECT_EQ(note->getScale(), 1.0f);
        EXPECT_EQ(note->getRotation(), 0.0f);
        EXPECT_EQ(note->getDisplayedOpacity(), 255);
        EXPECT_TRUE(note->isUpdateScheduled());
        EXPECT_EQ(note->getContentSize().width, 128.0f);
        // The type stays what was drawn.
        for (int frame = 0; frame < 50; ++frame)
            note->update(1.0f / 60.0f);
        EXPECT_EQ(note->getType(), c.type);
    }
}

// Four whole flights, frame by frame. The expected values were worked out once in
// Python from the per-frame steps as written down for the note: each step with a
// literal constant (0.15, 0.99, 0.01, 0.05, 0.5) in double from the float field, then
// rounded to float; sums of two floats rounded to float; centre line 540. Python's
// float is a double, and rounding a double result of one +, - or * of two floats to
// float gives the single-precision result, so the model is exact.
TEST_F(NoteTest, FlightsFollowTheStepsFrameByFrame) {
    struct Row {
        int frame;
        float x, y, speed, scale;
        float fade; // the note's own opacity before it is cut to the node's whole number
        int opacity;
        float rotation, drift, maxDrift, hue;
    };
    struct Flight {
        const char* what;
        int type;
        float x, y, speed;
        std::vector<Row> rows;
    } flights[] = {
        {"ordinary, falling from its first frame, left of the line: crosses it at frame 125 and stays",
         0,
         300.0f,
         1800.0f,
         0.1f,
         {{1, 300.0f, 1799.94995f, -0.049999997f, 0.99000001f, 252.449997f, 252, -1.0f, 0.0500000007f,
           2.4000001f, -0.00999999978f},
          {2, 300.049988f, 1799.75f, -0.200000003f, 0.980100036f, 249.925491f, 249, -2.0f, 0.100000001f,
           2.4000001f, -0.0199999996f},
          {3, 300.149994f, 1799.40002f, -0.349999994f, 0.970299006f, 247.426239f, 247, -3.0f, 0.150000006f,
           2.4000001f, -0.0299999993f},
          {10, 302.25f, 1792.75f, -1.39999986f, 0.90438205f, 230.617432f, 230, -10.0f, 0.50000006f,
           2.4000001f, -0.099999994f},
          {60, 385.199921f, 1531.5f, -8.90000057f, 0.547156632f, 139.524948f, 139, -60.0f, 2.4000001f,
           2.4000001f, -0.599999726f},
          {124, 538.799866f, 649.900635f, -18.4999771f, 0.287583619f, 73.3338165f, 73, -124.0f, 2.4000001f,
           2.4000001f, -1.23999918f},
          // The spin reads x after the drift: right of the line now, so +1.
          {125, 541.19989f, 631.250671f, -18.6499767f, 0.284707785f, 72.6004791f, 72, -123.0f, 2.4000001f,
           2.4000001f, -1.24999917f},
          {126, 541.19989f, 612.450684f, -18.7999763f, 0.281860709f, 71.8744736f, 71, -122.0f, 2.4000001f,
           2.4000001f, -1.25999916f},
          {155, 541.19989f, 2.00151253f, -23.1499653f, 0.210598424f, 53.70261f, 53, -93.0f, 2.4000001f,
           2.4000001f, -1.54999888f}}},
        {"raising, rising then falling right of the line: no fade, hue kept",
         1,
         900.0f,
         0.0f,
         10.0f,
         {{1, 900.0f, 9.85000038f, 9.85000038f, 0.99000001f, 255.0f, 255, 1.0f, 0.0f, 0.0f, 3.14159274f},
          {2, 900.0f, 19.5500011f, 9.70000076f, 0.980100036f, 255.0f, 255, 2.0f, 0.0f, 0.0f, 3.14159274f},
          {66, 900.0f, 328.350098f, 0.100001372f, 0.515137076f, 255.0f, 255, 66.0f, 0.0f, 0.0f, 3.14159274f},
          // The first falling frame: the limit is set, no sideways step yet.
          {67, 900.0f, 328.30011f, -0.0499986261f, 0.509985685f, 255.0f, 255, 67.0f, 0.0500000007f,
           3.5999999f, 3.14159274f},
          {68, 899.950012f, 328.100098f, -0.199998632f, 0.504885852f, 255.0f, 255, 68.0f, 0.100000001f,
           3.5999999f, 3.14159274f},
          {100, 871.949951f, 242.500107f, -5.0f, 0.366032273f, 255.0f, 255, 100.0f, 1.69999945f, 3.5999999f,
           3.14159274f},
          {132, 792.749939f, 3.30009079f, -9.79999733f, 0.265366226f, 255.0f, 255, 132.0f, 3.29999804f,
           3.5999999f, 3.14159274f}}},
        {"halving, on the line: a limit of 0, never sideways, always +1",
         2,
         540.0f,
         0.0f,
         12.5f,
         {{1, 540.0f, 12.3500004f, 12.3500004f, 0.99000001f, 255.0f, 255, 1.0f, 0.0f, 0.0f, 2.07345104f},
          {83, 540.0f, 514.600586f, 0.0500078574f, 0.434231251f, 255.0f, 255, 83.0f, 0.0f, 0.0f, 2.07345104f},
          {84, 540.0f, 514.50061f, -0.0999921411f, 0.429888934f, 255.0f, 255, 84.0f, 0.0f, 0.0f, 2.07345104f},
          {85, 540.0f, 514.25061f, -0.249992147f, 0.425590038f, 255.0f, 255, 85.0f, 0.0f, 0.0f, 2.07345104f},
          {165, 540.0f, 8.25119972f, -12.2499847f, 0.190461412f, 255.0f, 255, 165.0f, 0.0f, 0.0f,
           2.07345104f}}},
        {"ordinary, rising long, left of the line",
         0,
         100.0f,
         0.0f,
         14.3f,
         {{1, 100.0f, 14.1500006f, 14.1500006f, 0.99000001f, 255.0f, 255, -1.0f, 0.0f, 0.0f, -0.00999999978f},
          {95, 100.0f, 674.501038f, 0.0500126258f, 0.38489604f, 255.0f, 255, -95.0f, 0.0f, 0.0f,
           -0.949999392f},
          {96, 100.0f, 674.401062f, -0.0999873728f, 0.38104707f, 252.449997f, 252, -96.0f, 0.0500000007f,
           4.4000001f, -0.959999382f},
          {97, 100.049988f, 674.151062f, -0.249987379f, 0.377236605f, 249.925491f, 249, -97.0f, 0.100000001f,
           4.4000001f, -0.969999373f},
          {150, 174.25f, 446.251709f, -8.19999027f, 0.221451774f, 146.715469f, 146, -150.0f, 2.74999857f,
           4.4000001f, -1.49999893f},
          {189, 317.799957f, 9.45239353f, -14.0499754f, 0.14964135f, 99.1399078f, 99, -189.0f, 4.4000001f,
           4.4000001f, -1.88999856f}}},
    };
    for (const Flight& f : flights) {
        SCOPED_TRACE(f.what);
        Note* note = make(f.type, f.x, f.y, f.speed);
        ASSERT_NE(note, nullptr);
        int frame = 0;
        for (const Row& r : f.rows) {
            while (frame < r.frame) {
                note->update(1.0f / 60.0f);
                ++frame;
            }
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            EXPECT_EQ(note->getPositionX(), r.x);
            EXPECT_EQ(note->getPositionY(), r.y);
            EXPECT_EQ(GameTestPeer::speedY(note), r.speed);
            EXPECT_EQ(note->getScale(), r.scale);
            EXPECT_EQ(GameTestPeer::opacity(note), r.fade);
            EXPECT_EQ(note->getDisplayedOpacity(), r.opacity);
            EXPECT_EQ(note->getRotation(), r.rotation);
            EXPECT_EQ(GameTestPeer::drift(note), r.drift);
            EXPECT_EQ(GameTestPeer::maxDrift(note), r.maxDrift);
            EXPECT_EQ(note->getHue(), r.hue);
            EXPECT_EQ(GameTestPeer::noteHue(note), r.hue);
            EXPECT_EQ(note->getType(), f.type);
        }
    }
}

TEST_F(NoteTest, MissingImageGivesNullAndSchedulesNothing) {
    gametest::LogCapture log;
    const size_t scheduled = engine::Runtime::getInstance()->getScheduler()->size();
    EXPECT_EQ(Note::create("sprites/missing.png"), nullptr);
    EXPECT_EQ(engine::Runtime::getInstance()->getScheduler()->size(), scheduled);
    EXPECT_EQ(log.count(engine::LOG_ERROR), 1) << log.dump();
    engine::Runtime::getInstance()->mainLoop(0.0); // the destroyed note is not updated
}

TEST_F(NoteTest, FirstFrame) {
    struct Case {
        int type;
        float x;
        float rotation;
    } cases[] = {
        {0, 100.0f, -1.0f}, {0, 900.0f, 1.0f}, {1, 100.0f, -1.0f}, {1, kCentre, 1.0f}, {2, 900.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at x " << c.x);
        Note* note = make(c.type, c.x, 0.0f, 13.7f);
        ASSERT_NE(note, nullptr);
        const float hueBefore = note->getHue();
        note->update(1.0f / 60.0f);
        // 13.7f is 13.6999998; less 0.15, to the nearest float: 13.5500002. The
        // hue of an ordinary note steps from 0 by -0.01, to the nearest float -0.00999999978.
        EXPECT_EQ(note->getPositionY(), 13.5500002f);
        EXPECT_EQ(note->getPositionX(), c.x);
        EXPECT_EQ(GameTestPeer::speedY(note), 13.5500002f);
        EXPECT_EQ(note->getScale(), 0.99f);
        EXPECT_EQ(note->getRotation(), c.rotation);
        EXPECT_EQ(note->getDisplayedOpacity(), 255);
        EXPECT_EQ(note->getHue(), c.type == 0 ? -0.00999999978f : hueBefore);
    }
}

TEST_F(NoteTest, OrdinaryNotesFadeWhileFallingOthersKeepOpacityAndHue) {
    Note* ordinary = make(0, 300.0f, 5000.0f, 0.1f); // falls from its first frame
    Note* raising = make(1, 300.0f, 5000.0f, 0.1f);
    Note* halving = make(2, 800.0f, 5000.0f, 0.1f);
    ASSERT_TRUE(ordinary && raising && halving);
    std::vector<int> opacity;
    // The ordinary note's hue, stepped by -0.01 in double precision and stored as a
    // float each frame, worked out apart: it drifts from -6 by frame 600.
    const std::map<int, float> hues{{1, -0.00999999978f}, {2, -0.0199999996f}, {3, -0.0299999993f},
                                    {100, -0.999999344f}, {300, -2.99999762f}, {600, -6.00004244f}};
    for (int frame = 1; frame <= 600; ++frame) {
        for (Note* n : {ordinary, raising, halving})
            n->update(1.0f / 60.0f);
        opacity.push_back(ordinary->getDisplayedOpacity());
        if (hues.count(frame)) {
            ASSERT_EQ(ordinary->getHue(), hues.at(frame)) << frame;
        }
        ASSERT_EQ(raising->getDisplayedOpacity(), 255) << frame;
        ASSERT_EQ(halving->getDisplayedOpacity(), 255) << frame;
        ASSERT_EQ(raising->getHue(), 3.1415927f) << frame;
        ASSERT_EQ(halving->getHue(), 2.073451f) << frame;
        ASSERT_EQ(raising->getType(), 1);
        ASSERT_EQ(halving->getType(), 2);
    }
    EXPECT_EQ(std::vector<int>(opacity.begin(), opacity.begin() + 5),
              (std::vector<int>{252, 249, 247, 244, 242}));
    EXPECT_EQ(opacity[68], 127);
    EXPECT_GT(opacity[550], 0);
    EXPECT_EQ(opacity[551], 0);
    EXPECT_EQ(ordinary->getType(), 0);
}

TEST_F(NoteTest, RisingNotesKeepTheirOpacity) {
    Note* note = make(0, 300.0f, 0.0f, 19.0f);
    ASSERT_NE(note, nullptr);
    int frames = 0;
    while (static_cast<double>(GameTestPeer::speedY(note)) - 0.15 >= 0.0) {
        note->update(1.0f / 60.0f);
        ++frames;
        ASSERT_EQ(note->getDisplayedOpacity(), 255) << frames;
        ASSERT_EQ(note->getPositionX(), 300.0f) << frames;
    }
    EXPECT_GT(frames, 100);
    note->update(1.0f / 60.0f); // the first falling frame fades, without moving sideways
    EXPECT_EQ(note->getDisplayedOpacity(), 252);
    EXPECT_EQ(note->getPositionX(), 300.0f);
}

TEST_F(NoteTest, DriftTowardTheCentreLine) {
    // At the start of the fall: no sideways step, a limit of 1% of the distance.
    Note* far = make(0, kCentre + 300.0f, 5000.0f, 0.1f);
    // On the line: a limit of 0, never moves, always turns +1.
    Note* onLine = make(1, kCentre, 5000.0f, 0.1f);
    ASSERT_TRUE(far && onLine);
    far->update(1.0f / 60.0f);
    onLine->update(1.0f / 60.0f);
    EXPECT_EQ(far->getPositionX(), kCentre + 300.0f);
    EXPECT_EQ(GameTestPeer::maxDrift(far), 3.0f);
    EXPECT_EQ(GameTestPeer::drift(far), 0.05f);
    EXPECT_EQ(GameTestPeer::maxDrift(onLine), 0.0f);
    for (int frame = 2; frame <= 100; ++frame) {
        far->update(1.0f / 60.0f);
        onLine->update(1.0f / 60.0f);
        ASSERT_EQ(onLine->getPositionX(), kCentre);
        ASSERT_EQ(onLine->getRotation(), static_cast<float>(frame));
    }
    EXPECT_EQ(GameTestPeer::drift(far), 3.0f);
    EXPECT_LT(far->getPositionX(), kCentre + 300.0f);
    EXPECT_GT(far->getPositionX(), kCentre);

    struct Case {
        const char* what;
        float x;
        std::vector<float> expectedX; // over the next frames
    } cases[] = {
        // Right of the line: the step that would pass it is undone.
        {"0.04 right", kCentre + 0.04f, {kCentre + 0.04f, kCentre + 0.04f}},
        // Left of the line: passes it by less than a step, then stays.
        {"0.04 left", kCentre - 0.04f, {kCentre + 0.01f, kCentre + 0.01f, kCentre + 0.01f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Note* note = make(2, c.x, 5000.0f, -1.0f); // falling for a while already
        ASSERT_NE(note, nullptr);
        GameTestPeer::setDrift(note, 0.05f, 1.0f);
        for (float x : c.expectedX) {
            note->update(1.0f / 60.0f);
            EXPECT_NEAR(note->getPositionX(), x, 1e-4f);
        }
    }
    // Exactly kept, right of the line, after the first pass of the left-hand note.
    Note* right = make(2, kCentre + 0.04f, 5000.0f, -1.0f);
    GameTestPeer::setDrift(right, 0.05f, 1.0f);
    const float x0 = right->getPositionX();
    right->update(1.0f / 60.0f);
    EXPECT_EQ(right->getPositionX(), x0);
    EXPECT_EQ(right->getRotation(), 1.0f);
}

struct Snapshot {
    float x, y, scale, rotation, hue;
    int opacity;
    bool operator==(const Snapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

// Notes in a running scene, stepped by the engine's frames at the given times.
std::vector<Snapshot> flight(const std::vector<double>& times) {
    engine::Runtime* runtime = engine::Runtime::getInstance();
    runtime->reset();
    engine::Scene* scene = engine::Scene::create();
    runtime->runWithScene(scene);
    std::vector<Note*> notes;
    const float xs[] = {120.0f, 960.0f, kCentre};
    for (int i = 0; i < 3; ++i) {
        Note* note = Note::create("sprites/2.png");
        if (!note)
            return {};
        GameTestPeer::retype(note, i == 2 ? 1 : 0);
        GameTestPeer::setSpeedY(note, 12.5f + static_cast<float>(i));
        note->setPosition(xs[i], 0.0f);
        scene->addChild(note);
        notes.push_back(note);
    }
    std::vector<Snapshot> out;
    for (double t : times) {
        runtime->mainLoop(t);
        for (Note* n : notes)
            out.push_back({n->getPositionX(), n->getPositionY(), n->getScale(), n->getRotation(), n->getHue(),
                           n->getDisplayedOpacity()});
    }
    runtime->reset();
    return out;
}

TEST_F(NoteTest, SameSequenceAtAnyFrameDuration) {
    std::vector<double> steady, uneven;
    double t = 0.0;
    for (int i = 0; i < 400; ++i) {
        steady.push_back(i / 60.0);
        t += (i % 3 == 0) ? 0.5 : 0.001 * (i % 7);
        uneven.push_back(t);
    }
    const std::vector<Snapshot> a = flight(steady);
    const std::vector<Snapshot> b = flight(uneven);
    ASSERT_EQ(a.size(), 1200u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_TRUE(a[i] == b[i]) << "frame " << i / 3 + 1 << ", note " << i % 3;
    // The sequence did fall, fade and turn.
    EXPECT_LT(a[1197].y, 0.0f);
    EXPECT_LT(a[1197].opacity, 255);
    EXPECT_EQ(a[1199].opacity, 255);
}

} // namespace
