/*
 * Sends simulated touches to menus in a scene and checks which callback fires, which image is
 * drawn and which touches fall through to the layer underneath. Tests put a menu on the fixture's
 * layer, run the scene, then send touches in design units. The layer's own listener counts the
 * touches that the menu did not claim, so that count and the list of taps together tell where a
 * touch went.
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

// A running scene: a layer below that claims every touch, and a menu on top.
class MenuTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        engine::Runtime* runtime = engine::Runtime::getInstance();
        engine::View* view = engine::View::createWithFrameSize("test", kSize, kSize);
        // The design size equals the frame size, so one design unit is one pixel and touches need
        // no scaling, just the y flip in down() and up().
        view->setDesignResolutionSize(kSize, kSize, engine::ResolutionPolicy::EXACT_FIT);
        runtime->setView(view);
        runtime->setRenderer(&m_renderer);
        m_scene = engine::Scene::create();
        m_layer = engine::Layer::create();
        m_scene->addChild(m_layer);
        auto* below = engine::TouchListener::create();
        below->setSwallowTouches(true);
        below->onTouchBegan = [this](engine::Touch*, engine::Event*) {
            ++m_belowBegan;
            return true;
        };
        // Bound to m_layer, the parent of the menus. The tests rely on a menu above it being
        // offered a touch first.
        runtime->getEventDispatcher()->addEventListenerWithSceneGraphPriority(below, m_layer);
        writeSolidPng("sprites/play.png", 20, 10, {255, 0, 0, 255});
        writeSolidPng("sprites/play-held.png", 20, 10, {0, 255, 0, 255});
    }
    void TearDown() override {
        // The runtime was given the address of m_renderer, a member of this fixture, so the
        // pointer is cleared before the fixture goes away.
        engine::Runtime::getInstance()->setRenderer(nullptr);
        DrawTest::TearDown();
    }
    // Frame pixels have their origin at the top left; the design units here at the bottom left.
    void down(float x, float y) { engine::surface::touchBegan(1, x, kSize - y); }
    void up(float x, float y) { engine::surface::touchEnded(1, x, kSize - y); }
    // Steps the clock by a 60th of a second, runs one loop and keeps the picture in m_frame. A
    // touch changes what is drawn, so a pixel check after one needs a new call.
    void frameNow() {
        engine::Runtime::getInstance()->mainLoop(m_time += 1.0 / 60);
        m_frame = frame();
    }

    engine::Scene* m_scene = nullptr;
    engine::Layer* m_layer = nullptr;
    int m_belowBegan = 0;
    // Senders in the order their callbacks ran. The last test pushes null instead, so there just
    // the size counts.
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
    menu->setPosition(0, 0);
    m_layer->addChild(menu);
    EXPECT_EQ(menu->getContentSize(), engine::Size(kSize, kSize));
    engine::Runtime::getInstance()->runWithScene(m_scene);

    frameNow();
    EXPECT_TRUE(near(pixel(64, 64), {255, 0, 0, 255}));
    // 6 right of and 2 above the item's position, within half of its 20 by 10 size.
    down(70, 66);
    frameNow();
    EXPECT_TRUE(item->isSelected());
    EXPECT_TRUE(near(pixel(64, 64), {0, 255, 0, 255}));
    up(70, 66);
    frameNow();
    EXPECT_TRUE(near(pixel(64, 64), {255, 0, 0, 255}));
    ASSERT_EQ(m_taps.size(), 1u);
    EXPECT_EQ(m_taps[0], item);
    EXPECT_EQ(m_belowBegan, 0);

    // Lifting the finger off the item: no tap.
    down(64, 64);
    up(10, 10);
    EXPECT_EQ(m_taps.size(), 1u);
    EXPECT_FALSE(item->isSelected());
    // A cancelled touch unselects without a tap.
    down(64, 64);
    // Uses touch id 1, the same as down(), so it cancels the touch just begun.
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
    // The item stays in the menu, yet hiding it is enough to let the next touch through: the
    // layer's count goes from 1 to 2 and no tap is recorded.
    item->setVisible(false);
    down(64, 64);
    up(64, 64);
    EXPECT_EQ(m_belowBegan, 2);
    EXPECT_TRUE(m_taps.empty());
    item->setVisible(true);
    down(64, 64);
    up(64, 64);
    EXPECT_EQ(m_taps.size(), 1u);
    EXPECT_EQ(m_belowBegan, 2);
}

TEST_F(MenuTest, MissingImagesGiveNoItemAndAnEmptyMenuStillWorks) {
    ImageMenuItem* item = ImageMenuItem::create("sprites/none.png", "sprites/none.png", nullptr);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(errorLines(), 1);
    m_log.clear();
    // The first image exists here, so one missing image of the two is enough to refuse the item.
    EXPECT_EQ(ImageMenuItem::create("sprites/play.png", "sprites/none.png", nullptr), nullptr);
    EXPECT_EQ(errorLines(), 0); // the missing image was reported once, above
    // A null item gives an empty menu, not a null menu or a null child.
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
    // Captured by reference because the item and its callback have to exist before the menu does.
    // It is assigned before the first touch is sent.
    Menu* menu = nullptr;
    ImageMenuItem* item = ImageMenuItem::create("sprites/play.png", "sprites/play.png", [&](engine::Ref*) {
        menu->removeFromParent();
        // Pushed after the removal, so the callback and its captures must stay usable once the
        // menu has left the tree.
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
    // The menu claimed the first tap, so this count of 1 comes from the touch sent after the
    // removal.
    EXPECT_EQ(m_belowBegan, 1);
}
