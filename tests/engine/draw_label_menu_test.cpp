/*
 * Checks text labels and image menus by the pixels they leave and the callbacks they fire. The
 * label tests render a small tree directly. The menu tests run a whole scene: touches enter
 * through the platform glue, pass the menu first and reach a counting layer below only when the
 * menu declines them. Frames come from the runtime's main loop, so the state set by a touch is
 * visible in the next frame read back.
 */
#include "draw_fixture.h"

#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/ImageMenuItem.h"
#include "engine/Layer.h"
#include "engine/Scene.h"
#include "engine/TextLabel.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"

#include <filesystem>

using engine::ImageMenuItem;
using engine::Menu;
using engine::Node;
using engine::TextLabel;

namespace {
// The game's own font wins when it is in the source tree. Otherwise a system font path is returned
// without checking that it exists, so the label tests need one of the two installed.
std::string fontPath() {
    const std::string game = std::string(TONEFALL_SOURCE_DIR) + "/resources/fonts/Oduda-Bold.otf";
    if (std::filesystem::exists(game))
        return game;
    return "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-bold.otf";
}
} // namespace

TEST_F(DrawTest, LabelDrawsWhiteTextInsideItsContentSize) {
    Node* root = Node::create();
    TextLabel* label = TextLabel::create("TONEFALL", fontPath(), 24);
    ASSERT_NE(label, nullptr);
    label->setTextColor({255, 255, 255, 255});
    label->setPosition(64, 64);
    root->addChild(label);
    const engine::Size size = label->getContentSize();
    EXPECT_EQ(label->getAnchorPoint(), engine::Vec2(0.5f, 0.5f));
    EXPECT_GT(size.width, 60.0f);
    EXPECT_LT(size.width, 128.0f);
    EXPECT_NEAR(size.height, 24.0f, 8.0f); // the point size is the pixel height
    renderTree(root);
    // Turns the centred content box into pixel bounds with an exclusive upper edge. A width of 101
    // spans 13.5 to 114.5, which gives x0 = 13 and x1 = 115, so both half-covered columns are
    // included.
    const int x0 = static_cast<int>(64 - size.width / 2), x1 = static_cast<int>(64 + size.width / 2 + 0.5f);
    const int y0 = static_cast<int>(64 - size.height / 2), y1 = static_cast<int>(64 + size.height / 2 + 0.5f);
    const int inside = countLit(x0, y0, x1, y1);
    EXPECT_GT(inside, 200);
    // Equal counts for the box and for the whole frame mean that no lit pixel lies outside the
    // box.
    EXPECT_EQ(countLit(0, 0, kSize, kSize), inside) << "text outside the content size";
    int white = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgba p = pixel(x, y);
            // White text over black must give equal channels even on its smoothed edges; a
            // difference would mean that the coverage was applied unevenly.
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "not grey at " << x << "," << y;
            white += p[0] == 255;
        }
    EXPECT_GT(white, 100);

    // Colour and opacity tint the coverage; a new text changes the size and the pixels.
    label->setTextColor({255, 0, 0, 255});
    // Full red at opacity 128 over black gives 255 * 128 / 255 = 128. The limits of 126 and 129
    // below leave room for rounding in the blend.
    label->setOpacity(128);
    label->setString("x1");
    EXPECT_EQ(label->getString(), "x1");
    EXPECT_LT(label->getContentSize().width, size.width / 2);
    // The height follows the font and not the letters, so a shorter text changes only the width.
    EXPECT_EQ(label->getContentSize().height, size.height);
    renderTree(root);
    int red = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            Rgba p = pixel(x, y);
            EXPECT_TRUE(p[1] == 0 && p[2] == 0 && p[0] <= 129) << x << "," << y;
            red += p[0] >= 126;
        }
    EXPECT_GT(red, 10);
    // The old bounds still hold, since the shorter text stays centred on the same point and has
    // the same height.
    EXPECT_EQ(countLit(0, 0, kSize, kSize), countLit(x0, y0, x1, y1));
}

TEST_F(DrawTest, LabelWithoutItsFontDrawsNothing) {
    Node* root = Node::create();
    // A missing font still gives a usable label, so callers need no null check for this case.
    TextLabel* label = TextLabel::create("Score: 0", "fonts/missing.otf", 40);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(errorLines(), 1);
    label->setPosition(64, 64);
    root->addChild(label);
    label->setString("Score: 10");
    EXPECT_EQ(label->getString(), "Score: 10");
    renderTree(root);
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 0);
    // Still one line: neither the new text nor the draw reports the missing font again.
    EXPECT_EQ(errorLines(), 1);
    // An empty text draws nothing either, with the font present.
    TextLabel* empty = TextLabel::create("", fontPath(), 40);
    EXPECT_EQ(empty->getContentSize().width, 0.0f);
    root->addChild(empty);
    renderTree(root);
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 0);
}

// A running scene: a layer below that claims every touch, and a menu on top.
class MenuTest : public DrawTest {
protected:
    // The base set-up has to run first: it resets the runtime, which would discard the view and
    // scene installed here, and it creates the folder that the PNG files go into.
    void SetUp() override {
        DrawTest::SetUp();
        engine::Runtime* runtime = engine::Runtime::getInstance();
        engine::View* view = engine::View::createWithFrameSize("test", kSize, kSize);
        // The design size equals the frame size, so touch positions and pixel positions share the
        // same numbers.
        view->setDesignResolutionSize(kSize, kSize, engine::ResolutionPolicy::EXACT_FIT);
        runtime->setView(view);
        runtime->setRenderer(&m_renderer);
        m_scene = engine::Scene::create();
        m_layer = engine::Layer::create();
        m_scene->addChild(m_layer);
        auto* below = engine::TouchListener::create();
        // This listener claims and swallows whatever gets to it, so the counter tells exactly how
        // many touches the menu let through.
        below->setSwallowTouches(true);
        below->onTouchBegan = [this](engine::Touch*, engine::Event*) {
            ++m_belowBegan;
            return true;
        };
        runtime->getEventDispatcher()->addEventListenerWithSceneGraphPriority(below, m_layer);
        writeSolidPng("sprites/play.png", 20, 10, {255, 0, 0, 255});
        writeSolidPng("sprites/play-held.png", 20, 10, {0, 255, 0, 255});
    }
    void TearDown() override {
        // The renderer is a member of this fixture, so the runtime must drop its pointer before
        // the fixture is destroyed.
        engine::Runtime::getInstance()->setRenderer(nullptr);
        DrawTest::TearDown();
    }
    // Frame pixels have their origin at the top left; the design units here at the bottom left.
    void down(float x, float y) { engine::surface::touchBegan(1, x, kSize - y); }
    void up(float x, float y) { engine::surface::touchEnded(1, x, kSize - y); }
    void frameNow() {
        // The main loop receives a running time, not a step, so the clock moves on by a sixtieth
        // of a second with each call.
        engine::Runtime::getInstance()->mainLoop(m_time += 1.0 / 60);
        m_frame = frame();
    }

    engine::Scene* m_scene = nullptr;
    engine::Layer* m_layer = nullptr;
    int m_belowBegan = 0;
    std::vector<engine::Ref*> m_taps;
    double m_time = 0;
};

TEST_F(MenuTest, TapOnTheItemCallsBackAndShowsTheSelectedImageWhileHeld) {
    ImageMenuItem* item = ImageMenuItem::create("sprites/play.png", "sprites/play-held.png",
                                                [this](engine::Ref* sender) { m_taps.push_back(sender); });
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getContentSize(), engine::Size(20, 10));
    item->setPosition(64, 64);
    Menu* menu = Menu::create(item);
    // With the menu at the origin, the item's position equals its position on the screen.
    menu->setPosition(0, 0);
    m_layer->addChild(menu);
    EXPECT_EQ(menu->getContentSize(), engine::Size(kSize, kSize));
    engine::Runtime::getInstance()->runWithScene(m_scene);

    frameNow();
    EXPECT_TRUE(near(pixel(64, 64), {255, 0, 0, 255}));
    down(70, 66);
    frameNow();
    EXPECT_TRUE(item->isSelected());
    // The held image is drawn only in the frame after the press, which is why a frame runs between
    // touch and check.
    EXPECT_TRUE(near(pixel(64, 64), {0, 255, 0, 255}));
    up(70, 66);
    frameNow();
    EXPECT_TRUE(near(pixel(64, 64), {255, 0, 0, 255}));
    ASSERT_EQ(m_taps.size(), 1u);
    // The callback receives the item itself as sender, not the menu.
    EXPECT_EQ(m_taps[0], item);
    // The menu swallowed the touch it claimed, so the layer below saw nothing.
    EXPECT_EQ(m_belowBegan, 0);

    // Lifting the finger off the item: no tap.
    down(64, 64);
    // The release alone is off the item, with no move before it, so the end position must be
    // tested when the touch ends.
    up(10, 10);
    EXPECT_EQ(m_taps.size(), 1u);
    EXPECT_FALSE(item->isSelected());
    // A cancelled touch unselects without a tap.
    down(64, 64);
    engine::surface::touchCancelled(1, 64, 64);
    EXPECT_FALSE(item->isSelected());
    EXPECT_EQ(m_taps.size(), 1u);
    EXPECT_EQ(m_belowBegan, 0);
}

TEST_F(MenuTest, TouchesOffTheItemOrOnAHiddenItemGoToTheNodesBelow) {
    ImageMenuItem* item = ImageMenuItem::create("sprites/play.png", "sprites/play.png",
                                                [this](engine::Ref* sender) { m_taps.push_back(sender); });
    ASSERT_NE(item, nullptr);
    item->setPosition(64, 64);
    m_layer->addChild(Menu::create(item));
    engine::Runtime::getInstance()->runWithScene(m_scene);

    down(10, 10); // the menu covers the window but claims only its items
    up(10, 10);
    EXPECT_EQ(m_belowBegan, 1);
    // Hiding the item is enough to let the same point through to the layer; nothing has to be
    // removed or bound again.
    item->setVisible(false);
    down(64, 64);
    up(64, 64);
    EXPECT_EQ(m_belowBegan, 2);
    EXPECT_TRUE(m_taps.empty());
    item->setVisible(true);
    down(64, 64);
    up(64, 64);
    EXPECT_EQ(m_taps.size(), 1u);
    // The count stays at 2, because the item takes the touch again as soon as it is visible.
    EXPECT_EQ(m_belowBegan, 2);
}

TEST_F(MenuTest, MissingImagesGiveNoItemAndAnEmptyMenuStillWorks) {
    ImageMenuItem* item = ImageMenuItem::create("sprites/none.png", "sprites/none.png", nullptr);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(errorLines(), 1);
    m_log.clear();
    // One usable image is not enough: the item is refused when either of the two can't be loaded.
    EXPECT_EQ(ImageMenuItem::create("sprites/play.png", "sprites/none.png", nullptr), nullptr);
    EXPECT_EQ(errorLines(), 0); // the missing image was reported once, above
    // A null item means an empty menu and not a menu with a null child, so code that walks the
    // children needs no special case.
    Menu* menu = Menu::create(nullptr);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->getChildren().empty());
    m_layer->addChild(menu);
    engine::Runtime::getInstance()->runWithScene(m_scene);
    down(64, 64);
    up(64, 64);
    EXPECT_EQ(m_belowBegan, 1);
    frameNow();
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 0);
}

TEST_F(MenuTest, ACallbackMayTakeTheMenuDown) {
    Menu* menu = nullptr;
    // The menu is captured by reference because it is still null here and gets its value only
    // after the item exists.
    ImageMenuItem* item = ImageMenuItem::create("sprites/play.png", "sprites/play.png", [&](engine::Ref*) {
        menu->removeFromParent();
        // Runs after the menu has left the scene and still uses the captures, so the callback
        // object must survive until the call returns.
        m_taps.push_back(nullptr);
    });
    ASSERT_NE(item, nullptr);
    item->setPosition(64, 64);
    menu = Menu::create(item);
    m_layer->addChild(menu);
    engine::Runtime::getInstance()->runWithScene(m_scene);
    down(64, 64);
    up(64, 64);
    EXPECT_EQ(m_taps.size(), 1u);
    frameNow();
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 0);
    down(64, 64);
    // One touch in total: the first was swallowed by the menu, and only the press after the
    // removal reached the layer.
    EXPECT_EQ(m_belowBegan, 1);
}
