#include "draw_fixture.h"

#include "engine/Scene.h"
#include "engine/Sprite.h"

#include <fstream>

using engine::Node;
using engine::Sprite;

namespace {
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
const Rgba kBlack{0, 0, 0, 255};
} // namespace

TEST_F(DrawTest, SpriteDrawsItsTexelsUprightWithContentSizeOfTheImage) {
    // 4×2 image, rows top-down: top row red green blue white, bottom row the reverse.
    writePng("sprites/quad.png", 4, 2, {kRed, kGreen, kBlue, kWhite, kWhite, kBlue, kGreen, kRed});
    Node* root = Node::create();
    Sprite* sprite = Sprite::create("sprites/quad.png");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->getContentSize(), engine::Size(4, 2));
    EXPECT_EQ(sprite->getAnchorPoint(), engine::Vec2(0.5f, 0.5f));
    sprite->setPosition(10, 20); // covers x 8..11, y 19..20
    root->addChild(sprite);
    renderTree(root);
    const Rgba top[4] = {kRed, kGreen, kBlue, kWhite};
    for (int x = 0; x < 4; ++x) {
        EXPECT_TRUE(near(pixel(8 + x, 20), top[x])) << "top row, x " << x;
        EXPECT_TRUE(near(pixel(8 + x, 19), top[3 - x])) << "bottom row, x " << x;
    }
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 8);
}

TEST_F(DrawTest, TexturesArePremultipliedAndBlendOverWhatIsBelow) {
    writeSolidPng("blue.png", 8, 8, kBlue);
    writeSolidPng("halfred.png", 8, 8, {255, 0, 0, 128});
    writeSolidPng("clear.png", 8, 8, {255, 255, 255, 0});
    Node* root = Node::create();
    Sprite* below = Sprite::create("blue.png");
    Sprite* above = Sprite::create("halfred.png");
    Sprite* clear = Sprite::create("clear.png");
    for (Sprite* s : {below, above, clear}) {
        s->setPosition(32, 32);
        root->addChild(s);
    }
    Sprite* alone = Sprite::create("halfred.png");
    alone->setPosition(64, 64);
    root->addChild(alone);
    renderTree(root);
    // ONE, ONE_MINUS_SRC_ALPHA of premultiplied (128,0,0,128) over opaque blue; the
    // fully transparent white on top changes nothing.
    EXPECT_TRUE(near(pixel(32, 32), {128, 0, 127, 255}));
    EXPECT_TRUE(near(pixel(64, 64), {128, 0, 0, 255}));
}

TEST_F(DrawTest, RotatedAndScaledNodeCoversItsFootprint) {
    // Red upper half, green lower half, 10 wide and 20 high.
    std::vector<Rgba> pixels;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 10; ++x)
            pixels.push_back(y < 10 ? kRed : kGreen);
    writePng("halves.png", 10, 20, pixels);
    Node* root = Node::create();
    Node* parent = Node::create();
    parent->setPosition(64, 64);
    parent->setScale(2.0f);
    root->addChild(parent);
    Sprite* sprite = Sprite::create("halves.png");
    sprite->setRotation(90.0f); // clockwise: the top goes right
    parent->addChild(sprite);
    renderTree(root);
    // 40 wide, 20 high around (64, 64): x 44..83, y 54..73.
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 40 * 20);
    EXPECT_EQ(countLit(44, 54, 84, 74), 40 * 20);
    EXPECT_TRUE(near(pixel(80, 64), kRed));
    EXPECT_TRUE(near(pixel(47, 64), kGreen));
    EXPECT_TRUE(near(pixel(64, 52), kBlack));
    EXPECT_TRUE(near(pixel(64, 75), kBlack));
}

TEST_F(DrawTest, ChildrenDrawByZOrderThenOrderOfAddition) {
    writeSolidPng("r.png", 8, 8, kRed);
    writeSolidPng("g.png", 8, 8, kGreen);
    writeSolidPng("b.png", 8, 8, kBlue);
    Node* root = Node::create();
    // At (20,20): red then green, same z: green on top. At (60,60): blue has z 1, added first.
    Sprite* r = Sprite::create("r.png");
    Sprite* g = Sprite::create("g.png");
    r->setPosition(20, 20);
    g->setPosition(22, 20);
    root->addChild(r);
    root->addChild(g);
    Sprite* b = Sprite::create("b.png");
    Sprite* r2 = Sprite::create("r.png");
    b->setPosition(60, 60);
    r2->setPosition(60, 60);
    root->addChild(b, 1);
    root->addChild(r2, 0);
    // A child with negative z goes under its parent.
    Sprite* parent = Sprite::create("g.png");
    Sprite* under = Sprite::create("r.png");
    parent->setPosition(100, 100);
    under->setPosition(4, 4); // the parent's centre
    parent->addChild(under, -1);
    root->addChild(parent);
    renderTree(root);
    EXPECT_TRUE(near(pixel(21, 20), kGreen));
    EXPECT_TRUE(near(pixel(17, 20), kRed));
    EXPECT_TRUE(near(pixel(60, 60), kBlue));
    EXPECT_TRUE(near(pixel(100, 100), kGreen));
}

TEST_F(DrawTest, OpacityAndAParentsOpacityReachTheVertexColours) {
    writeSolidPng("w.png", 8, 8, kWhite);
    Node* root = Node::create();
    Node* parent = Node::create();
    root->addChild(parent);
    Sprite* own = Sprite::create("w.png");
    own->setPosition(20, 20);
    own->setOpacity(128);
    root->addChild(own);
    Sprite* child = Sprite::create("w.png");
    child->setPosition(60, 60);
    parent->addChild(child);
    Sprite* tinted = Sprite::create("w.png");
    tinted->setPosition(100, 100);
    tinted->setColor({255, 0, 255});
    parent->addChild(tinted);

    parent->setOpacity(64); // passed down after the children were added
    EXPECT_EQ(child->getDisplayedOpacity(), 64);
    EXPECT_EQ(child->getQuadColor().a, 64);
    EXPECT_EQ(child->getQuadColor().r, 64); // premultiplied
    renderTree(root);
    EXPECT_TRUE(near(pixel(20, 20), {128, 128, 128, 255}));
    EXPECT_TRUE(near(pixel(60, 60), {64, 64, 64, 255}));
    EXPECT_TRUE(near(pixel(100, 100), {64, 0, 64, 255}));

    parent->setOpacity(255);
    renderTree(root);
    EXPECT_TRUE(near(pixel(60, 60), kWhite));
    parent->setOpacity(0);
    renderTree(root);
    EXPECT_TRUE(near(pixel(60, 60), kBlack));
}

TEST_F(DrawTest, InvisibleNodesAndTheirChildrenAreSkipped) {
    writeSolidPng("w.png", 8, 8, kWhite);
    Node* root = Node::create();
    Sprite* hidden = Sprite::create("w.png");
    hidden->setPosition(20, 20);
    Sprite* childOfHidden = Sprite::create("w.png");
    childOfHidden->setPosition(40, 40);
    hidden->addChild(childOfHidden);
    hidden->setVisible(false);
    root->addChild(hidden);
    Sprite* shown = Sprite::create("w.png");
    shown->setPosition(80, 80);
    root->addChild(shown);
    renderTree(root);
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 64);
    EXPECT_TRUE(near(pixel(80, 80), kWhite));
    hidden->setVisible(true);
    renderTree(root);
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 3 * 64);
}

TEST_F(DrawTest, MissingOrCorruptImageFailsWithOneLogLine) {
    {
        std::ofstream corrupt(m_dir + "/corrupt.png", std::ios::binary);
        corrupt << "\x89PNG\r\n\x1a\nnot really";
    }
    writeSolidPng("w.png", 4, 4, kWhite);
    // The middle byte range of a real PNG, cut short.
    {
        std::ifstream in(m_dir + "/w.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream cut(m_dir + "/cut.png", std::ios::binary);
        cut << bytes.substr(0, bytes.size() / 2);
    }
    for (const char* file : {"missing.png", "corrupt.png", "cut.png", ""}) {
        m_log.clear();
        EXPECT_EQ(Sprite::create(file), nullptr) << file;
        EXPECT_EQ(errorLines(), 1) << file;
        // Reported once: later tries fail at once, without a line or a read.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Sprite::create(file), nullptr) << file;
        EXPECT_EQ(errorLines(), 1) << file;
    }
    EXPECT_EQ(engine::TextureCache::getInstance()->size(), 0u);

    // The cache forgets the failures when it is cleared: a mended file then loads.
    writeSolidPng("missing.png", 4, 4, kWhite);
    EXPECT_EQ(Sprite::create("missing.png"), nullptr);
    engine::TextureCache::getInstance()->removeAllTextures();
    m_log.clear();
    EXPECT_NE(Sprite::create("missing.png"), nullptr);
    EXPECT_EQ(Sprite::create("corrupt.png"), nullptr);
    EXPECT_EQ(errorLines(), 1); // corrupt.png, once more after the clear
}

TEST_F(DrawTest, TextureCacheKeysByRelativePathAndLoadsOnce) {
    writeSolidPng("sprites/a.png", 2, 2, kRed);
    Sprite* first = Sprite::create("sprites/a.png");
    Sprite* second = Sprite::create("sprites/a.png");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->getTexture(), second->getTexture());
    EXPECT_EQ(engine::TextureCache::getInstance()->getTextureForKey("sprites/a.png"), first->getTexture());
}

TEST_F(DrawTest, RuntimeRendersTheRunningSceneIntoTheViewsViewport) {
    writeSolidPng("w.png", 10, 10, kWhite);
    // 64×128 design units on the 128×128 frame: fixed width leaves a 128×... viewport;
    // use an exact fit to keep the mapping simple: 2 pixels a unit across, 1 up.
    engine::View* view = engine::View::createWithFrameSize("test", kSize, kSize);
    view->setDesignResolutionSize(64, 128, engine::ResolutionPolicy::EXACT_FIT);
    engine::Runtime* runtime = engine::Runtime::getInstance();
    runtime->setView(view);
    runtime->setRenderer(&m_renderer);
    engine::Scene* scene = engine::Scene::create();
    Sprite* sprite = Sprite::create("w.png");
    sprite->setAnchorPoint({0, 0});
    sprite->setPosition(0, 0);
    scene->addChild(sprite);
    runtime->runWithScene(scene);
    runtime->mainLoop(0.0);
    m_frame = frame();
    // 10×10 units from the bottom left: 20×10 pixels.
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 200);
    EXPECT_TRUE(near(pixel(19, 9), kWhite));
    EXPECT_TRUE(near(pixel(20, 9), kBlack));
    runtime->setRenderer(nullptr);
}

namespace {
// Overrides both hooks the way a derived sprite does, and counts what reaches them.
class HookedSprite : public Sprite {
public:
    static HookedSprite* create(const std::string& file) {
        auto* s = new HookedSprite();
        if (!s->initWithFile(file)) {
            delete s;
            return nullptr;
        }
        s->autorelease();
        return s;
    }
    bool initWithTexture(engine::Texture* texture, const engine::Rect& rect, bool rotated) override {
        ++m_textureInits;
        return Sprite::initWithTexture(texture, rect, rotated);
    }
    void updateColor() override {
        Sprite::updateColor();
        ++m_colorUpdates;
        m_lastOpacity = getDisplayedOpacity();
    }
    int m_textureInits = 0;
    int m_colorUpdates = 0;
    int m_lastOpacity = -1;
};
} // namespace

TEST_F(DrawTest, OverriddenHooksRunOnInitialisationAndOnEveryColourChange) {
    writeSolidPng("w.png", 2, 2, kWhite);
    EXPECT_EQ(HookedSprite::create("missing.png"), nullptr);
    HookedSprite* sprite = HookedSprite::create("w.png");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->m_textureInits, 1);
    EXPECT_EQ(sprite->m_colorUpdates, 1); // at the end of the texture set-up
    Node* grand = Node::create();
    Node* parent = Node::create();
    grand->addChild(parent);
    parent->addChild(sprite);
    grand->setOpacity(100); // passed down two levels
    EXPECT_EQ(sprite->m_lastOpacity, 100);
    sprite->setColor({10, 20, 30});
    EXPECT_EQ(sprite->getQuadColor().b, (30 * 100 + 127) / 255);
    const int before = sprite->m_colorUpdates;
    sprite->setOpacity(255); // displayed opacity stays 100: nothing to refresh
    grand->setOpacity(255);
    EXPECT_EQ(sprite->m_colorUpdates, before + 1);
    EXPECT_EQ(sprite->m_lastOpacity, 255);
}

// Images are never packed rotated here, so the hook's rotated flag draws a rectangle
// of the texture exactly as an upright one.
TEST_F(DrawTest, TheTextureHooksRotatedFlagDrawsTheRectangleUpright) {
    writePng("halves.png", 8, 4, std::vector<Rgba>{kRed, kRed, kRed, kRed, kBlue,  kBlue,  kBlue,  kBlue,
                                                   kRed, kRed, kRed, kRed, kBlue,  kBlue,  kBlue,  kBlue,
                                                   kRed, kRed, kRed, kRed, kGreen, kGreen, kGreen, kGreen,
                                                   kRed, kRed, kRed, kRed, kGreen, kGreen, kGreen, kGreen});
    engine::Texture* texture = engine::TextureCache::getInstance()->addImage("halves.png");
    ASSERT_NE(texture, nullptr);
    std::vector<uint8_t> frames[2];
    for (bool rotated : {false, true}) {
        SCOPED_TRACE(rotated);
        HookedSprite* sprite = HookedSprite::create("halves.png");
        ASSERT_NE(sprite, nullptr);
        // The right half: blue above green, 4 x 4 texels.
        ASSERT_TRUE(sprite->initWithTexture(texture, engine::Rect(4, 0, 4, 4), rotated));
        EXPECT_EQ(sprite->getContentSize(), engine::Size(4, 4));
        sprite->setPosition(64, 64);
        sprite->setScale(8);
        renderTree(sprite);
        EXPECT_TRUE(near(pixel(64, 76), kBlue));
        EXPECT_TRUE(near(pixel(64, 52), kGreen));
        frames[rotated] = frame();
    }
    EXPECT_EQ(frames[0], frames[1]);
}
