// The atlas: small images share pages of one GL texture, each keeping its own size,
// path and pixels; a large image and one that takes new pixels have their own.
#include "draw_fixture.h"

#include "engine/Sprite.h"
#include "engine/TextureAtlas.h"

#include <string>
#include <vector>

using engine::Node;
using engine::Sprite;

TEST_F(DrawTest, SmallImagesShareAnAtlasPageAndLargeOnesKeepTheirOwn) {
    const std::vector<std::string> images = {writeSolidPng("img0.png", 16, 16, {200, 10, 10, 255}),
                                             writeSolidPng("img2.png", 9, 31, {10, 200, 10, 255}),
                                             writeSolidPng("img4.png", 300, 20, {10, 10, 200, 255})};
    engine::TextureCache* cache = engine::TextureCache::getInstance();
    engine::Texture* a = cache->addImage(images[0]);
    engine::Texture* b = cache->addImage(images[1]);
    engine::Texture* large = cache->addImage(images[2]);
    ASSERT_TRUE(a && b && large);
    EXPECT_NE(a->getName(), 0u);
    EXPECT_EQ(a->getName(), b->getName());
    EXPECT_NE(a->getPage(), nullptr);
    EXPECT_EQ(large->getPage(), nullptr);
    EXPECT_NE(large->getName(), a->getName());
    // Sizes and paths are the image's own, not the page's.
    EXPECT_EQ(b->getPixelsWide(), 9);
    EXPECT_EQ(b->getPixelsHigh(), 31);
    EXPECT_NE(b->getPath().find("img2.png"), std::string::npos);
    EXPECT_EQ(cache->getAtlas().pageCount(), 1u);

    // A texture that takes new pixels leaves its page.
    const uint8_t white[4] = {255, 255, 255, 255};
    EXPECT_TRUE(a->updateWithPremultipliedPixels(white, 1, 1));
    EXPECT_EQ(a->getPage(), nullptr);
    EXPECT_NE(a->getName(), b->getName());
}

TEST_F(DrawTest, APageFullOfImagesStartsAnother) {
    // 200 × 200 with its border: 25 fit a 1024 page, the 26th needs a new one.
    writeSolidPng("big.png", 200, 200, {10, 200, 30, 255});
    std::vector<engine::Texture*> textures;
    for (int i = 0; i < 26; ++i) {
        const std::string name = "copy" + std::to_string(i) + ".png";
        writeSolidPng(name, 200, 200, {i * 9, 200, 30, 255});
        textures.push_back(engine::TextureCache::getInstance()->addImage(name));
        ASSERT_NE(textures.back(), nullptr);
    }
    EXPECT_EQ(engine::TextureCache::getInstance()->getAtlas().pageCount(), 2u);
    EXPECT_EQ(textures[0]->getName(), textures[24]->getName());
    EXPECT_NE(textures[24]->getName(), textures[25]->getName());
    // Each draws its own pixels.
    Node* root = Node::create();
    for (int i : {0, 24, 25}) {
        Sprite* s = Sprite::create("copy" + std::to_string(i) + ".png");
        ASSERT_NE(s, nullptr);
        s->setScale(0.1f);
        s->setPosition(i == 0 ? 20.0f : (i == 24 ? 60.0f : 100.0f), 64);
        root->addChild(s);
    }
    renderTree(root);
    EXPECT_TRUE(near(pixel(20, 64), {0, 200, 30, 255}));
    EXPECT_TRUE(near(pixel(60, 64), {216, 200, 30, 255}));
    EXPECT_TRUE(near(pixel(100, 64), {225, 200, 30, 255}));
}

// A page is as tall as its shelves need; growing it keeps every image drawing exactly
// as before, and the images after it land on the same page.
TEST_F(DrawTest, APageGrowsAsItsShelvesFillAndDrawsTheSame) {
    // Detail up to the edges, where a neighbour on the page could bleed in.
    std::vector<Rgba> pixels;
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 9; ++x) {
            const bool edge = x == 0 || y == 0 || x == 8 || y == 30;
            pixels.push_back({(x * 255) / 9, (y * 255) / 31, edge ? 255 : 120,
                              edge ? 255 : ((x + y) % 3 == 0 ? 90 : 230)});
        }
    const std::string image = writePng("detailed.png", 9, 31, pixels);
    engine::TextureCache* cache = engine::TextureCache::getInstance();
    engine::Texture* first = cache->addImage(image);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->getPage(), nullptr);
    engine::Texture* page = first->getPage();
    EXPECT_EQ(page->getPixelsWide(), engine::TextureAtlas::kPageSize);
    EXPECT_EQ(page->getPixelsHigh(), engine::TextureAtlas::kFirstPageHeight);
    auto draw = [&]() {
        Node* root = Node::create();
        Sprite* s = Sprite::create(image);
        EXPECT_NE(s, nullptr);
        if (!s)
            return std::vector<uint8_t>();
        s->setPosition(64, 64);
        s->setRotation(33.0f);
        s->setScale(2.7f);
        root->addChild(s);
        renderTree(root);
        return frame();
    };
    const std::vector<uint8_t> before = draw();
    // Four shelves of 200 × 200 images: the page doubles to 1024 rows.
    for (int i = 0; i < 16; ++i) {
        const std::string name = "grow" + std::to_string(i) + ".png";
        writeSolidPng(name, 200, 200, {i * 15, 100, 30, 255});
        engine::Texture* t = cache->addImage(name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getPage(), page) << i;
    }
    EXPECT_EQ(cache->getAtlas().pageCount(), 1u);
    EXPECT_EQ(page->getPixelsHigh(), engine::TextureAtlas::kPageSize);
    EXPECT_TRUE(draw() == before) << "the first image draws differently on the grown page";
    Node* root = Node::create();
    Sprite* last = Sprite::create("grow15.png");
    ASSERT_NE(last, nullptr);
    last->setScale(0.1f);
    last->setPosition(20, 64);
    root->addChild(last);
    renderTree(root);
    EXPECT_TRUE(near(pixel(20, 64), {225, 100, 30, 255}));
}
