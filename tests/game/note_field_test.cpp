// The note field: launching by loudness, culling at the edges, catching and scoring.
#include "game_test_support.h"

#include "engine/EventDispatcher.h"
#include "engine/Random.h"
#include "engine/Runtime.h"
#include "engine/Scheduler.h"
#include "engine/TextLabel.h"
#include "engine/Texture.h"
#include "music/Music.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"
#include "tests/peer/game_test_peer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <string>

namespace {

using engine::Vec2;
using gametest::addNote;
using gametest::swipe;

// Drives a complete game scene by setting the shared loudness value `sum`, running frames and
// sending touches, then compares the note list, its container, the score and the labels with
// worked-out values. Silence is the resting state, so tests that place notes by hand have no
// launched ones among them. Table-driven tests build a new scene for each row, so score,
// multiplier and leftover notes don't carry over. Floats are mostly compared exactly, which makes
// the order and rounding of the arithmetic part of what is checked.
constexpr float kH = 1920.0f;

class FieldTest : public ::testing::Test {
protected:
    // A failed ASSERT inside fresh() returns from fresh() alone, but googletest still skips the
    // test body after a fatal failure during SetUp.
    void SetUp() override { fresh(); }
    // `sum` outlives the scene, so a loud value left here would launch notes in whichever test
    // runs next.
    void TearDown() override { sum.store(0.0f); }

    // A new scene; the container has not turned yet, so its space is the screen's.
    void fresh() {
        sum.store(0.0f);
        // 270 × 480 is a quarter of the 1080 × 1920 field on each side; positions in the tests
        // stay in field units.
        m_scene = gametest::launchGame(270, 480);
        ASSERT_NE(m_scene, nullptr);
    }
    size_t notes() const { return m_scene->getNotes().size(); }
    std::string scoreText() const { return m_scene->getScoreLabel()->getString(); }
    std::string multiplierText() const { return m_scene->getMultiplierLabel()->getString(); }

    // Replaced by each fresh(), so note pointers taken before that call belong to the earlier
    // scene.
    HelloWorld* m_scene = nullptr;
};

// The threshold includes 70 itself, and the nearest float below it launches nothing. Loudness
// beyond the threshold doesn't add launches: 5000 over three frames gives three notes. NaN fails
// every ordered comparison, so a launch condition written as "not below 70" would break that row.
TEST_F(FieldTest, LoudnessThresholdLaunchesOneNoteAFrame) {
    struct Case {
        const char* what;
        float loudness;
        int frames;
        size_t launched;
    } cases[] = {{"exactly 70", 70.0f, 1, 1},
                 {"just below 70", std::nextafter(70.0f, 0.0f), 1, 0},
                 {"silence", 0.0f, 1, 0},
                 {"not a number", std::numeric_limits<float>::quiet_NaN(), 3, 0},
                 {"several thousand", 5000.0f, 3, 3},
                 {"infinite", std::numeric_limits<float>::infinity(), 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        sum.store(c.loudness);
        gametest::runFrames(c.frames);
        EXPECT_EQ(notes(), c.launched);
        EXPECT_EQ(m_scene->getNoteContainer()->getChildren().size(), c.launched);
        // The running total matches the list size here because nothing is culled: a note starts at
        // y 0, inside the edge, and moves upward over these few frames.
        EXPECT_EQ(m_scene->getSpawnedCount(), c.launched);
    }
}

// What the first launches after a seed give. Worked out once in Python: MT19937 from
// `seed` (image index = x / 613566756, then the note's type roll and speed roll, each
// min + (max - min) * (float(x) * 2^-32) in float), and the drand48 generator from
// srand48(99) (X = (0x5DEECE66D X + 11) mod 2^48, lrand48 = X >> 17), x = float(1080) *
// float(lrand48 / 2^31) in float. Launches 2 to 5 land elsewhere when r is not rounded
// to float before the product.
struct Launch {
    int image; // sprites/<image>.png
    // 0 scores the current multiplier, 1 raises the multiplier by one, 2 halves it.
    int type;
    float speed, x;
};
// Each row uses three outputs of the shared engine and one lrand48 value, so the third row rests
// on engine outputs 7 to 9. One draw added, dropped or reordered shifts the rows after it.
const Launch kLaunchesAfterSeed72[] = {{1, 2, 16.8434258f, 410.677124f},
                                       {3, 0, 10.7116499f, 544.706543f},
                                       {3, 0, 14.1261463f, 218.680923f},
                                       {1, 0, 16.426342f, 1033.58679f},
                                       {6, 1, 11.7333403f, 440.323853f}};

TEST_F(FieldTest, LaunchDrawsImageThenTypeThenSpeedAndPlacesOnTheBottomEdge) {
    // Both generators are seeded after the scene is launched and before the loudness rises, so
    // draws made while launching can't disturb the sequence.
    engine::seedSharedRandomEngine(72);
    srand48(99);
    sum.store(100.0f);
    for (const Launch& expected : kLaunchesAfterSeed72) {
        SCOPED_TRACE(testing::Message() << "launch " << notes() + 1);
        gametest::runFrames(1);
        // A launch appends to the list, so the newest note is at the back.
        Note* note = m_scene->getNotes().back();
        const std::string path = note->getTexture()->getPath();
        // "sprites/" has 8 characters and a one-digit file name with ".png" has 5, hence 13. The
        // part before depends on where the resources lie.
        EXPECT_EQ(path.substr(path.size() - 13), "sprites/" + std::to_string(expected.image) + ".png");
        EXPECT_EQ(note->getType(), expected.type);
        EXPECT_EQ(GameTestPeer::speedY(note), expected.speed);
        EXPECT_EQ(note->getPositionX(), expected.x);
        // Launched in the scene's update: it starts moving with the next frame.
        EXPECT_EQ(note->getPositionY(), 0.0f);
        EXPECT_EQ(note->getParent(), m_scene->getNoteContainer());
    }
    ASSERT_EQ(notes(), 5u);
    // The first has made four steps since (Python, as above): 16.6934261, 33.2368546, ...
    EXPECT_EQ(m_scene->getNotes()[0]->getPositionY(), 65.873703f);
}

// The game never seeds lrand48: in a fresh process the launches follow the C library's
// unseeded sequence, which starts from X = 0 (0, 2116118, 89401895, 379337186, ...).
TEST(Launch, PositionsFollowTheUnseededSequence) {
    // lrand48 keeps its state for the whole process, so an earlier draw, or the srand48 call in
    // the test above, would shift these positions.
    TONEFALL_OWN_PROCESS();
    sum.store(0.0f);
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    sum.store(100.0f);
    // Each x is 1080 times the value over 2^31: 2116118 / 2147483648 × 1080 = 1.0642. The first
    // value is 0, which puts the first note on the left edge.
    const float expected[] = {0.0f, 1.06422579f, 44.961483f, 190.774048f, 393.770416f, 98.6370621f};
    for (float x : expected) {
        gametest::runFrames(1);
        EXPECT_EQ(scene->getNotes().back()->getPositionX(), x);
    }
    sum.store(0.0f);
}

TEST_F(FieldTest, LaunchesUseOnlyTheSevenImagesAcrossTheWidth) {
    std::set<std::string> images;
    sum.store(1000.0f);
    // The seven images are equally likely, so the chance that 150 draws miss one is about 7 ×
    // (6/7)^150, less than one in a billion.
    for (int frame = 0; frame < 150; ++frame) {
        gametest::runFrames(1);
        Note* newest = m_scene->getNotes().back();
        images.insert(newest->getTexture()->getPath());
        ASSERT_GE(newest->getPositionX(), 0.0f);
        // The right edge is included because the largest lrand48 value over 2^31 rounds to 1 as a
        // float, giving exactly 1080.
        ASSERT_LE(newest->getPositionX(), 1080.0f);
    }
    EXPECT_EQ(images.size(), 7u);
    for (const std::string& path : images)
        EXPECT_NE(path.find("/resources/sprites/"), std::string::npos) << path;
}

// Both edges belong to the field: 0 and 1920 survive, while the nearest floats outside are culled,
// so a margin of any size would fail. Only y counts; a note at x -5000 stays.
TEST_F(FieldTest, CullAtTheTopAndBottomEdges) {
    struct Case {
        const char* what;
        float x, y;
        bool kept;
    } cases[] = {{"on the bottom edge", 300.0f, 0.0f, true},
                 {"on the top edge", 300.0f, kH, true},
                 {"just below", 300.0f, std::nextafter(0.0f, -1.0f), false},
                 {"just above", 300.0f, std::nextafter(kH, 3000.0f), false},
                 {"far out at a side", -5000.0f, 900.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ASSERT_NE(addNote(m_scene, 0, c.x, c.y), nullptr);
        gametest::runFrames(1);
        EXPECT_EQ(notes(), c.kept ? 1u : 0u);
        EXPECT_EQ(m_scene->getNoteContainer()->getChildren().size(), c.kept ? 1u : 0u);
    }
}

// With the list a, b, c, removing a at index 0 moves c there, and the scan goes on to b at index
// 1. So c survives this frame although 2500 is also outside, and goes in the next. An erase that
// kept the order would leave b before c.
TEST_F(FieldTest, CullMovesTheLastNoteIntoTheGapAndLooksAtItNextFrame) {
    Note* a = addNote(m_scene, 0, 300.0f, -10.0f);
    Note* b = addNote(m_scene, 0, 300.0f, 500.0f);
    Note* c = addNote(m_scene, 0, 300.0f, 2500.0f);
    ASSERT_TRUE(a && b && c);
    // Silence matters for this count: a launch in the same frame would add an entry and hide the
    // one that goes.
    const size_t scheduled = engine::Runtime::getInstance()->getScheduler()->size();
    gametest::runFrames(1);
    ASSERT_EQ(notes(), 2u);
    EXPECT_EQ(m_scene->getNotes()[0], c);
    EXPECT_EQ(m_scene->getNotes()[1], b);
    EXPECT_EQ(engine::Runtime::getInstance()->getScheduler()->size(), scheduled - 1); // A's update stopped
    gametest::runFrames(1);
    ASSERT_EQ(notes(), 1u);
    EXPECT_EQ(m_scene->getNotes()[0], b);
    EXPECT_EQ(m_scene->getNoteContainer()->getChildren().size(), 1u);
}

// All four edges count as inside. NaN must miss, so containment has to rest on comparisons that
// hold, not on the absence of one that fails.
TEST_F(FieldTest, HitBoxIsTheUnscaledImageInclusive) {
    // A 128 × 128 note at (500, 800): the box is [436, 564] × [736, 864].
    struct Case {
        const char* what;
        Vec2 at;
        bool caught;
    } cases[] = {{"left edge", {436.0f, 800.0f}, true},
                 {"right edge", {564.0f, 800.0f}, true},
                 {"bottom edge", {500.0f, 736.0f}, true},
                 {"top-right corner", {564.0f, 864.0f}, true},
                 {"just right of it", {std::nextafter(564.0f, 600.0f), 800.0f}, false},
                 {"just below it", {500.0f, std::nextafter(736.0f, 0.0f)}, false},
                 {"not a number", {std::numeric_limits<float>::quiet_NaN(), 800.0f}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        ASSERT_NE(addNote(m_scene, 0, 500.0f, 800.0f), nullptr);
        swipe({c.at});
        EXPECT_EQ(notes(), c.caught ? 0u : 1u);
        EXPECT_EQ(m_scene->getScore(), c.caught ? 1 : 0);
        EXPECT_EQ(scoreText(), c.caught ? "Score: 1" : "Score: 0");
    }
}

TEST_F(FieldTest, ShrunkAndFadedNotesAreCaughtInTheirFullBox) {
    Note* note = addNote(m_scene, 0, 500.0f, 800.0f);
    ASSERT_NE(note, nullptr);
    // The first step gives 0.1 - 0.15 = -0.05, so the note falls, and therefore fades, from its
    // first update.
    GameTestPeer::setSpeedY(note, 0.1f);
    // Updating the note directly keeps the scene's cull out of it: the note sinks to about y -884.
    // Scale and opacity both shrink by 0.99 a step, to about 0.22 and 56.
    for (int i = 0; i < 150; ++i)
        note->update(1.0f / 60.0f);
    ASSERT_LT(note->getScale(), 0.25f);
    ASSERT_LT(note->getDisplayedOpacity(), 60);
    note->setPosition(500.0f, 800.0f);
    // 63.5 from the centre on both axes is just inside the full half-width of 64; a box scaled
    // with the note would reach only about 14.
    swipe({{563.5f, 863.5f}});
    EXPECT_EQ(notes(), 0u);
    EXPECT_EQ(m_scene->getScore(), 1);
}

TEST_F(FieldTest, TouchPointIsTakenIntoTheTurnedContainer) {
    m_scene->getNoteContainer()->setRotation(90.0f);
    ASSERT_NE(addNote(m_scene, 0, 900.0f, 960.0f), nullptr);
    // Taken back into the turned container this point is (540, 1320), well outside the note's box,
    // so it must miss.
    swipe({{900.0f, 960.0f}}); // where it would be unturned
    EXPECT_EQ(notes(), 1u);
    const Vec2 onScreen = m_scene->getNoteContainer()->convertToWorldSpace(Vec2(900.0f, 960.0f));
    EXPECT_NEAR(onScreen.x, 540.0f, 0.01f); // a quarter turn clockwise puts it below the centre
    EXPECT_NEAR(onScreen.y, 600.0f, 0.01f);
    swipe({onScreen});
    EXPECT_EQ(notes(), 0u);
}

// Each caught note takes effect before the next is looked at. Raising then ordinary scores 2,
// because the multiplier is already 2; the other way round scores 1. In the last row the
// multiplier goes to 2, back to 1, the ordinary note scores 1, and the second raising note ends it
// at 2.
TEST_F(FieldTest, NotesCaughtInOneMoveScoreInListOrder) {
    struct Case {
        const char* what;
        std::vector<int> types; // in list order, all under the point
        int score, multiplier;
    } cases[] = {{"raising then ordinary", {1, 0}, 2, 2},
                 {"ordinary then raising", {0, 1}, 1, 2},
                 {"two ordinary", {0, 0}, 2, 1},
                 // Each removal moves the last note into the gap: R, then H, then O, then R.
                 {"raising, raising, ordinary, halving", {1, 1, 0, 2}, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        for (int type : c.types)
            ASSERT_NE(addNote(m_scene, type, 300.0f, 300.0f), nullptr);
        swipe({{310.0f, 290.0f}});
        EXPECT_EQ(notes(), 0u);
        EXPECT_EQ(m_scene->getScore(), c.score);
        EXPECT_EQ(m_scene->getMultiplier(), c.multiplier);
        EXPECT_EQ(scoreText(), "Score: " + std::to_string(c.score));
        EXPECT_EQ(multiplierText(), "x" + std::to_string(c.multiplier));
        EXPECT_EQ(m_scene->getNoteContainer()->getChildren().size(), 0u);
    }
}

// After a is caught, c moves into index 0 and must be tested there before the index advances, or
// it would be missed. The cull differs: it leaves a moved note for the next frame.
TEST_F(FieldTest, NoteMovedIntoTheSlotIsTestedInTheSameMove) {
    Note* a = addNote(m_scene, 0, 300.0f, 300.0f);
    Note* b = addNote(m_scene, 0, 800.0f, 300.0f);
    Note* c = addNote(m_scene, 0, 300.0f, 300.0f);
    ASSERT_TRUE(a && b && c);
    swipe({{300.0f, 300.0f}});
    ASSERT_EQ(notes(), 1u);
    EXPECT_EQ(m_scene->getNotes()[0], b);
    EXPECT_EQ(m_scene->getScore(), 2);
    // A move over empty field changes nothing.
    swipe({{100.0f, 1800.0f}, {1000.0f, 100.0f}});
    EXPECT_EQ(notes(), 1u);
    EXPECT_EQ(m_scene->getScore(), 2);
    EXPECT_EQ(scoreText(), "Score: 2");
}

// The result is (n + 1) / 2 in whole numbers: 3 gives 2, 5 gives 3, and 1 stays 1, so halving
// can't bring the multiplier to 0.
TEST_F(FieldTest, HalvingRoundsUp) {
    struct Case {
        int before, after;
    } cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        fresh();
        // Starts at 1 because a new scene already has multiplier 1; for a target of 1 no note is
        // added and the first swipe hits empty field.
        for (int i = 1; i < c.before; ++i)
            ASSERT_NE(addNote(m_scene, 1, 200.0f, 200.0f), nullptr);
        swipe({{200.0f, 200.0f}});
        ASSERT_EQ(m_scene->getMultiplier(), c.before);
        ASSERT_NE(addNote(m_scene, 2, 800.0f, 800.0f), nullptr);
        swipe({{800.0f, 800.0f}});
        EXPECT_EQ(m_scene->getMultiplier(), c.after);
        EXPECT_EQ(multiplierText(), "x" + std::to_string(c.after));
    }
}

// Only the label is cut; the score keeps its full value. Dropping the trailing digits means the
// text can shrink as the score grows, as the second row shows. The last row adds up to 2147483647,
// the largest 32-bit int, so the sum just fits.
TEST_F(FieldTest, LongScoresShowTheirFirstEightDigits) {
    struct Case {
        int score, multiplier;
        const char* scoreText;
    } cases[] = {{99999998, 1, "Score: 99999999"},
                 {99999999, 1, "Score: 10000000"}, // 100000000: nine digits, cut to eight
                 {123456000, 789, "Score: 12345678"},
                 {2147483000, 647, "Score: 21474836"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scoreText);
        fresh();
        GameTestPeer::setScoreAndMultiplier(m_scene, c.score, c.multiplier);
        ASSERT_NE(addNote(m_scene, 0, 300.0f, 300.0f), nullptr);
        swipe({{300.0f, 300.0f}});
        EXPECT_EQ(m_scene->getScore(), c.score + c.multiplier);
        EXPECT_EQ(scoreText(), c.scoreText);
    }
}

// Catches count even in state 0, before play starts, so starting play has to clear the score and
// multiplier themselves as well as their labels. Otherwise the next catch would add to the old
// values.
TEST_F(FieldTest, CatchingBeforeTheFirstPlayChangesTheHiddenLabel) {
    ASSERT_NE(addNote(m_scene, 0, 300.0f, 300.0f), nullptr);
    ASSERT_NE(addNote(m_scene, 1, 700.0f, 300.0f), nullptr);
    // The points are handled in order: the ordinary note scores 1 at multiplier 1, then the
    // raising one makes it 2.
    swipe({{300.0f, 300.0f}, {700.0f, 300.0f}});
    EXPECT_EQ(HelloWorld::getState(), 0);
    EXPECT_FALSE(m_scene->getScoreLabel()->isVisible());
    EXPECT_EQ(scoreText(), "Score: 1");
    EXPECT_EQ(multiplierText(), "x2");
    // Play resets both.
    engine::EventDispatcher* dispatcher = engine::Runtime::getInstance()->getEventDispatcher();
    dispatcher->dispatchTouchBegan(1, Vec2(540.0f, 960.0f));
    dispatcher->dispatchTouchEnded(1, Vec2(540.0f, 960.0f));
    EXPECT_EQ(HelloWorld::getState(), 1);
    EXPECT_EQ(scoreText(), "Score: 0");
    EXPECT_EQ(multiplierText(), "x1");
    EXPECT_EQ(m_scene->getScore(), 0);
    EXPECT_EQ(m_scene->getMultiplier(), 1);
}

} // namespace
