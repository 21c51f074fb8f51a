// The play scene's set-up, its states and controls, and the launch handler, on the
// real engine with headless GL (no JVM: the host calls find no host and say so).
#include "game_test_support.h"

#include "app/Admob.h"
#include "app/GameApplication.h"
#include "engine/Application.h"
#include "engine/EventListener.h"
#include "engine/ImageMenuItem.h"
#include "engine/Log.h"
#include "engine/Runtime.h"
#include "engine/Scene.h"
#include "engine/TextLabel.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"
#include "music/Music.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using engine::Vec2;

engine::Runtime* runtime() {
    return engine::Runtime::getInstance();
}

// What the screen shows, by the scene's nodes.
struct Shown {
    int state;
    bool title, play, score, multiplier;
    std::string scoreText, multiplierText;
};

Shown shown(HelloWorld* scene) {
    return {HelloWorld::getState(),
            scene->getTitleLabel()->isVisible(),
            scene->getPlayItem()->isVisible(),
            scene->getScoreLabel()->isVisible(),
            scene->getMultiplierLabel()->isVisible(),
            scene->getScoreLabel()->getString(),
            scene->getMultiplierLabel()->getString()};
}

void expectShown(HelloWorld* scene, const Shown& e) {
    const Shown s = shown(scene);
    EXPECT_EQ(s.state, e.state);
    EXPECT_EQ(s.title, e.title);
    EXPECT_EQ(s.play, e.play);
    EXPECT_EQ(s.score, e.score);
    EXPECT_EQ(s.multiplier, e.multiplier);
    EXPECT_EQ(s.scoreText, e.scoreText);
    EXPECT_EQ(s.multiplierText, e.multiplierText);
}

TEST(Scene, SetUpBuildsTheFirstScreen) {
    gametest::LogCapture log;
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(g_pHelloWorld, scene);
    EXPECT_EQ(g_size.width, 1080.0f);
    EXPECT_EQ(g_size.height, 1920.0f);
    EXPECT_EQ(HelloWorld::getState(), 0);
    EXPECT_EQ(scene->getScore(), 0);
    EXPECT_EQ(scene->getMultiplier(), 1);
    EXPECT_TRUE(scene->isUpdateScheduled());

    // Drawn in this order: the notes pass under everything else.
    engine::Node* container = scene->getNoteContainer();
    ASSERT_EQ(scene->getChildren().size(), 5u);
    EXPECT_EQ(scene->getChildren()[0], container);
    EXPECT_EQ(scene->getChildren()[1], scene->getTitleLabel());
    EXPECT_EQ(scene->getChildren()[2], scene->getScoreLabel());
    EXPECT_EQ(scene->getChildren()[3], scene->getMultiplierLabel());
    EXPECT_EQ(scene->getChildren()[4], scene->getPlayItem()->getParent());
    EXPECT_EQ(scene->getChildren()[4]->getPosition(), Vec2(0, 0));

    EXPECT_EQ(container->getContentSize().width, 1080.0f);
    EXPECT_EQ(container->getContentSize().height, 1920.0f);
    EXPECT_EQ(container->getAnchorPoint(), Vec2(0.5f, 0.5f));
    EXPECT_EQ(container->getPosition(), Vec2(540.0f, 960.0f));
    EXPECT_TRUE(container->getChildren().empty());

    EXPECT_EQ(scene->getTitleLabel()->getPosition(), Vec2(540.0f, 1440.0f));
    EXPECT_EQ(scene->getScoreLabel()->getPosition(), Vec2(540.0f, 1440.0f));
    EXPECT_EQ(scene->getMultiplierLabel()->getPosition(), Vec2(540.0f, 960.0f));
    EXPECT_EQ(scene->getPlayItem()->getPosition(), Vec2(540.0f, 960.0f));
    for (engine::Node* child : scene->getChildren())
        EXPECT_EQ(child->getLocalZOrder(), 0);
    EXPECT_TRUE(container->isVisible());
    EXPECT_TRUE(scene->getChildren()[4]->isVisible());
    EXPECT_EQ(scene->getTitleLabel()->getString(), "TONEFALL");
    for (engine::TextLabel* label :
         {scene->getTitleLabel(), scene->getScoreLabel(), scene->getMultiplierLabel()}) {
        const engine::Color4B c = label->getTextColor();
        EXPECT_TRUE(c.r == 255 && c.g == 255 && c.b == 255 && c.a == 255);
    }
    expectShown(scene, {0, true, true, false, false, "Score: 0", "x1"});

    // No host here: the banner request does not reach one and leaves `visible` alone.
    EXPECT_FALSE(Admob::isVisible());
    EXPECT_GE(log.count(engine::LOG_ERROR), 1) << log.dump();
}

// The labels as drawn: each as large as a label that this test makes from the font file
// and the point size, and unlike one a point smaller or larger. A long text shows a
// point's difference where the label's own short text may not.
TEST(Scene, LabelsUseTheFontAtTheirPointSizes) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    struct Case {
        engine::TextLabel* label;
        const char* text;
        float points;
    } cases[] = {{scene->getTitleLabel(), "TONEFALL", 120.0f},
                 {scene->getScoreLabel(), "Score: 0", 80.0f},
                 {scene->getMultiplierLabel(), "x1", 80.0f}};
    const std::string probe = "Score: 12345678";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto size = [](const std::string& text, float points) {
            return engine::TextLabel::create(text, "fonts/Oduda-Bold.otf", points)->getContentSize();
        };
        EXPECT_EQ(c.label->getString(), c.text);
        const engine::Size own = size(c.text, c.points);
        ASSERT_GT(own.width, 0.0f);
        EXPECT_EQ(c.label->getContentSize().width, own.width);
        EXPECT_EQ(c.label->getContentSize().height, own.height);

        c.label->setString(probe);
        const engine::Size expected = size(probe, c.points);
        EXPECT_EQ(c.label->getContentSize().width, expected.width);
        EXPECT_EQ(c.label->getContentSize().height, expected.height);
        for (float other : {c.points - 1.0f, c.points + 1.0f})
            ASSERT_NE(size(probe, other).width, expected.width) << other;
        c.label->setString(c.text);
    }
    runtime()->mainLoop(0.0); // lets the test's labels go
}

TEST(Scene, ContainerTurnsByAFrameBehind) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    // The rotation applied in a frame, worked out once in Python: a = float(a + 0.05) in
    // double, and 360 taken off in float once a reaches 360; frame n applies the angle
    // from before its own advance.
    struct Row {
        int frame;
        float rotation;
    } rows[] = {{1, 0.0f},           {2, 0.0500000007f},    {3, 0.100000001f},    {21, 1.00000012f},
                {100, 4.95000076f},  {1000, 49.9495239f},   {3600, 179.956375f},  {7200, 359.935638f},
                {7201, 359.985626f}, {7202, 0.0356140137f}, {7203, 0.0856140107f}};
    float last = 0.0f;
    int wraps = 0;
    int frame = 0;
    for (const Row& r : rows) {
        while (frame < r.frame) {
            gametest::runFrames(1);
            ++frame;
            const float angle = scene->getNoteContainer()->getRotation();
            ASSERT_GE(angle, 0.0f);
            ASSERT_LT(angle, 360.0f);
            wraps += angle < last;
            last = angle;
        }
        EXPECT_EQ(scene->getNoteContainer()->getRotation(), r.rotation) << "frame " << r.frame;
    }
    EXPECT_EQ(wraps, 1);
}

TEST(Scene, PlayEndOfSongAndPlayAgain) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    gametest::runFrames(2);

    // A touch that ends away from the button does not press it.
    engine::surface::touchBegan(0, 135, 240);
    engine::surface::touchEnded(0, 10, 10);
    EXPECT_EQ(HelloWorld::getState(), 0);

    gametest::tapPlay();
    expectShown(scene, {1, false, false, true, true, "Score: 0", "x1"});
    gametest::runFrames(2);

    // The end of the song arrives on the audio thread; it shows on the next frame.
    std::thread audio([scene] { scene->onEOF(); });
    audio.join();
    EXPECT_EQ(HelloWorld::getState(), 1);
    EXPECT_FALSE(scene->getPlayItem()->isVisible());
    gametest::runFrames(1);
    expectShown(scene, {2, false, true, true, true, "Score: 0", "x1"});

    gametest::tapPlay();
    expectShown(scene, {1, false, false, true, true, "Score: 0", "x1"});
    EXPECT_EQ(scene->getScore(), 0);
    EXPECT_EQ(scene->getMultiplier(), 1);
}

// Neither the end of the song nor Play touches the notes in flight: they keep flying
// and can still be caught, and catching them after the end scores.
TEST(Scene, NotesInFlightStayAtTheEndOfTheSongAndAtPlay) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    gametest::tapPlay();
    Note* a = gametest::addNote(scene, 0, 200.0f, 600.0f);
    Note* b = gametest::addNote(scene, 1, 540.0f, 900.0f);
    Note* c = gametest::addNote(scene, 0, 880.0f, 1200.0f);
    ASSERT_TRUE(a && b && c);
    gametest::runFrames(2);
    const float yBefore = b->getPositionY();

    scene->onEOF();
    gametest::runFrames(1);
    ASSERT_EQ(HelloWorld::getState(), 2);
    EXPECT_FALSE(scene->getTitleLabel()->isVisible());
    EXPECT_TRUE(scene->getScoreLabel()->isVisible());
    ASSERT_EQ(scene->getNotes().size(), 3u);
    EXPECT_EQ(scene->getNoteContainer()->getChildren().size(), 3u);
    EXPECT_GT(b->getPositionY(), yBefore); // still rising
    gametest::runFrames(2);
    EXPECT_EQ(scene->getNotes().size(), 3u);

    // Caught after the end, where it is on screen now.
    engine::Node* container = scene->getNoteContainer();
    gametest::swipe({container->convertToWorldSpace(a->getPosition())});
    EXPECT_EQ(scene->getNotes().size(), 2u);
    EXPECT_EQ(scene->getScore(), 1);
    EXPECT_EQ(scene->getScoreLabel()->getString(), "Score: 1");
    gametest::swipe({container->convertToWorldSpace(b->getPosition())});
    EXPECT_EQ(scene->getMultiplier(), 2);
    EXPECT_EQ(scene->getMultiplierLabel()->getString(), "x2");
    EXPECT_FALSE(scene->getTitleLabel()->isVisible());

    // Play again: the score starts over, the note left keeps flying.
    const float yAtPlay = c->getPositionY();
    gametest::tapPlay();
    ASSERT_EQ(HelloWorld::getState(), 1);
    ASSERT_EQ(scene->getNotes().size(), 1u);
    EXPECT_EQ(scene->getNotes()[0], c);
    EXPECT_EQ(c->getParent(), container);
    EXPECT_EQ(scene->getScore(), 0);
    gametest::runFrames(1);
    EXPECT_NE(c->getPositionY(), yAtPlay);
    gametest::swipe({container->convertToWorldSpace(c->getPosition())});
    EXPECT_EQ(scene->getNotes().size(), 0u);
    EXPECT_EQ(scene->getScore(), 1);
}

TEST(Scene, BackKeyReleasedEndsTheRuntimeInEveryState) {
    for (int state = 0; state <= 2; ++state) {
        SCOPED_TRACE(state);
        HelloWorld* scene = gametest::launchGame(270, 480);
        ASSERT_NE(scene, nullptr);
        if (state >= 1)
            gametest::tapPlay();
        if (state == 2) {
            scene->onEOF();
            gametest::runFrames(1);
        }
        ASSERT_EQ(HelloWorld::getState(), state);

        // Pressed only, and other keys released: nothing.
        engine::surface::keyPressed(engine::KEY_BACK);
        for (int key : {0, 4, 7, int(engine::KEY_SPACE), int(engine::KEY_ENTER)})
            engine::surface::keyReleased(key);
        gametest::runFrames(2);
        EXPECT_FALSE(runtime()->isEndRequested());
        EXPECT_EQ(runtime()->getRunningScene(), scene->getParent());

        engine::surface::keyReleased(engine::KEY_BACK);
        EXPECT_TRUE(runtime()->isEndRequested());
        EXPECT_FALSE(runtime()->hasEnded()); // at the next frame
        gametest::runFrames(1);
        EXPECT_TRUE(runtime()->hasEnded());
        EXPECT_EQ(runtime()->getRunningScene(), nullptr);
        EXPECT_EQ(g_pHelloWorld, nullptr); // the scene is gone
        EXPECT_EQ(HelloWorld::getState(), state);
    }
}

TEST(Scene, LateEndOfSongNeverReachesADestroyedScene) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    gametest::tapPlay();
    scene->onEOF(); // handed over, not yet run
    engine::surface::keyReleased(engine::KEY_BACK);
    gametest::runFrames(1); // takes the scene down
    ASSERT_EQ(g_pHelloWorld, nullptr);
    runtime()->drainHandOvers();
    // And one that comes later still, straight from the player.
    bool stop = false;
    playerEventCallbackA(nullptr, 2, &stop);
    EXPECT_EQ(HelloWorld::getState(), 1);
}

TEST(Scene, TouchIsClaimedAnywhereAndLiftingDoesNothing) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    Note* note = gametest::addNote(scene, 0, 540.0f, 1700.0f);
    ASSERT_NE(note, nullptr);
    // Down and up on the note: neither the start nor the end of a touch is tested.
    engine::surface::touchBegan(0, 135, 480 - 1700 / 4.0f);
    engine::surface::touchEnded(0, 135, 480 - 1700 / 4.0f);
    EXPECT_EQ(scene->getNotes().size(), 1u);
    // A touch that starts outside the frame is claimed too; its move catches.
    engine::surface::touchBegan(0, -50, -50);
    engine::surface::touchMoved(0, 135, 480 - 1700 / 4.0f);
    engine::surface::touchEnded(0, 135, 480 - 1700 / 4.0f);
    EXPECT_EQ(scene->getNotes().size(), 0u);
    EXPECT_EQ(scene->getScore(), 1);
}

TEST(Launch, DesignSizeFollowsTheFrameWithAFixedWidth) {
    struct Case {
        int frameW, frameH;
        float w, h;
    } cases[] = {{720, 1280, 1080, 1920},  {1080, 2340, 1080, 2340}, {1200, 1920, 1080, 1728},
                 {1536, 2048, 1080, 1440}, {270, 480, 1080, 1920},   {1000, 1001, 1080, 1082}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH);
        HelloWorld* scene = gametest::launchGame(c.frameW, c.frameH);
        ASSERT_NE(scene, nullptr);
        engine::View* view = runtime()->getView();
        EXPECT_EQ(view->getName(), "Tonefall");
        EXPECT_EQ(view->getResolutionPolicy(), engine::ResolutionPolicy::FIXED_WIDTH);
        EXPECT_EQ(runtime()->getAnimationInterval(), 0.016666668f);
        EXPECT_EQ(runtime()->getWinSize().width, c.w);
        EXPECT_EQ(runtime()->getWinSize().height, c.h);
        EXPECT_EQ(g_size.width, c.w);
        EXPECT_EQ(g_size.height, c.h);
        EXPECT_EQ(scene->getContentSize().height, c.h);
        EXPECT_EQ(scene->getTitleLabel()->getPosition(), Vec2(0.5f * c.w, 0.75f * c.h));
        EXPECT_EQ(scene->getPlayItem()->getPosition(), Vec2(0.5f * c.w, 0.5f * c.h));
        EXPECT_EQ(scene->getNoteContainer()->getPosition(), Vec2(0.5f * c.w, 0.5f * c.h));
    }
}

TEST(Launch, UsesTheViewAlreadyAttached) {
    ASSERT_NE(gametest::launchGame(270, 480), nullptr); // the application exists from here on
    runtime()->reset();
    engine::View* mine = engine::View::createWithFrameSize("Attached", 720, 1280);
    runtime()->setView(mine);
    ASSERT_TRUE(engine::Application::getInstance()->applicationDidFinishLaunching());
    EXPECT_EQ(runtime()->getView(), mine);
    EXPECT_EQ(g_size.height, 1920.0f);
    ASSERT_NE(runtime()->getRunningScene(), nullptr);
    EXPECT_EQ(runtime()->getRunningScene()->getChildren().at(0), g_pHelloWorld);
}

TEST(Launch, ContextAttributesAndTheInitEntry) {
    TONEFALL_OWN_PROCESS();
    ASSERT_EQ(engine::Application::getInstance(), nullptr) << "an earlier case ran the init entry";
    gametest::LogCapture log;
    engineMain(nullptr);
    auto* app = dynamic_cast<GameApplication*>(engine::Application::getInstance());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"3/main: engineMain"});
    const engine::GLContextAttrs attrs = engine::surface::glContextAttrs();
    EXPECT_EQ(attrs.redBits, 8);
    EXPECT_EQ(attrs.greenBits, 8);
    EXPECT_EQ(attrs.blueBits, 8);
    EXPECT_EQ(attrs.alphaBits, 8);
    EXPECT_EQ(attrs.depthBits, 24);
    EXPECT_EQ(attrs.stencilBits, 8);
}

// A resources folder with the game's own files, less some.
std::string resourcesWithout(const std::string& name, const std::vector<std::string>& missing) {
    namespace fs = std::filesystem;
    const std::string dir = gametest::scratchDir("resources/" + name);
    const fs::path source = TONEFALL_SOURCE_DIR "/resources";
    for (const char* sub : {"sprites", "fonts"})
        fs::copy(source / sub, fs::path(dir) / sub, fs::copy_options::recursive);
    for (const std::string& m : missing)
        fs::remove(fs::path(dir) / m);
    return dir;
}

TEST(Scene, MissingAssetsDoNotBreakTheSetUp) {
    std::vector<std::string> noteImages;
    for (int i = 1; i <= 7; ++i)
        noteImages.push_back("sprites/" + std::to_string(i) + ".png");
    struct Case {
        const char* name;
        std::vector<std::string> missing;
        bool button, text, notes;
    } cases[] = {{"no-button", {"sprites/play.png"}, false, true, true},
                 {"no-font", {"fonts/Oduda-Bold.otf"}, true, false, true},
                 {"no-note-images", noteImages, true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gametest::LogCapture log;
        HelloWorld* scene = gametest::launchGame(270, 480, resourcesWithout(c.name, c.missing));
        ASSERT_NE(scene, nullptr);
        EXPECT_EQ(scene->getPlayItem() != nullptr, c.button);
        // Without the font the labels stay, with their texts, and draw nothing.
        for (engine::TextLabel* label :
             {scene->getTitleLabel(), scene->getScoreLabel(), scene->getMultiplierLabel()}) {
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->getContentSize().width > 0.0f, c.text);
        }
        // It runs on: loud frames, taps, moves, the end of the song, Play.
        sum.store(500.0f);
        gametest::runFrames(3);
        gametest::tapPlay();
        EXPECT_EQ(HelloWorld::getState(), c.button ? 1 : 0);
        EXPECT_EQ(scene->getScoreLabel()->isVisible(), c.button);
        engine::surface::touchBegan(0, 10, 10);
        for (int i = 0; i < 20; ++i)
            engine::surface::touchMoved(0, 13.5f * i, 24.0f * i);
        engine::surface::touchEnded(0, 260, 470);
        scene->onEOF();
        gametest::runFrames(2);
        EXPECT_EQ(HelloWorld::getState(), 2);
        EXPECT_EQ(scene->getNotes().empty(), !c.notes);
        EXPECT_GE(log.count(engine::LOG_ERROR), 1);
        sum.store(0.0f);
        HelloWorld::s_state = 0;
    }
}

// A note image that cannot load is reported once, however many launches draw it.
TEST(Scene, AMissingNoteImageIsReportedOnce) {
    gametest::LogCapture log;
    HelloWorld* scene = gametest::launchGame(270, 480, resourcesWithout("no-note-3", {"sprites/3.png"}));
    ASSERT_NE(scene, nullptr);
    sum.store(500.0f);
    gametest::tapPlay();
    gametest::runFrames(300);
    int lines = 0;
    for (const std::string& line : log.lines(engine::LOG_ERROR))
        lines += line.find("3.png") != std::string::npos;
    EXPECT_EQ(lines, 1) << log.dump();
    // The other six images launch on.
    EXPECT_GT(scene->getSpawnedCount(), 200u);
    sum.store(0.0f);
    HelloWorld::s_state = 0;
}

} // namespace
