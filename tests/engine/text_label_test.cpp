/*
 * Renders text labels into the draw fixture's target and judges them by counting and reading
 * pixels. The first test checks that the text stays within the label's content size, then changes
 * colour, opacity and string on the same label and draws it again. The second covers labels with
 * nothing to draw, because the font is missing or the text is empty. Sizes are checked against
 * ranges, since the font in use depends on what is installed.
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
// Prefers the font in the source tree and falls back to a system path when that file does not
// exist. The fallback is returned unchecked.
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
    // Held as a copy, because the label's own size changes with setString below and is then
    // compared with this one.
    const engine::Size size = label->getContentSize();
    EXPECT_EQ(label->getAnchorPoint(), engine::Vec2(0.5f, 0.5f));
    EXPECT_GT(size.width, 60.0f);
    EXPECT_LT(size.width, 128.0f);
    EXPECT_NEAR(size.height, 24.0f, 8.0f); // the point size is the pixel height
    renderTree(root);
    // The anchor is the centre, so the box reaches half the size to either side of 64. The low
    // edge is cut down and the high edge gets half a pixel more: a width of 101 gives 13 to 115,
    // which keeps partly covered edge pixels inside.
    const int x0 = static_cast<int>(64 - size.width / 2), x1 = static_cast<int>(64 + size.width / 2 + 0.5f);
    const int y0 = static_cast<int>(64 - size.height / 2), y1 = static_cast<int>(64 + size.height / 2 + 0.5f);
    const int inside = countLit(x0, y0, x1, y1);
    EXPECT_GT(inside, 200);
    EXPECT_EQ(countLit(0, 0, kSize, kSize), inside) << "text outside the content size";
    int white = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgba p = pixel(x, y);
            // White text on a black target leaves equal channels at any coverage, so a difference
            // would mean a tint or a mix-up of channels.
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "not grey at " << x << "," << y;
            white += p[0] == 255;
        }
    EXPECT_GT(white, 100);

    // Colour and opacity tint the coverage; a new text changes the size and the pixels.
    label->setTextColor({255, 0, 0, 255});
    label->setOpacity(128);
    label->setString("x1");
    EXPECT_EQ(label->getString(), "x1");
    EXPECT_LT(label->getContentSize().width, size.width / 2);
    // The height must not depend on which characters the text holds, so a line keeps its height
    // when its string changes.
    EXPECT_EQ(label->getContentSize().height, size.height);
    renderTree(root);
    int red = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            Rgba p = pixel(x, y);
            // Opacity 128 of 255 brings full red to about 128. The limit of 129 and the threshold
            // of 126 leave room for rounding, and green and blue must stay at zero.
            EXPECT_TRUE(p[1] == 0 && p[2] == 0 && p[0] <= 129) << x << "," << y;
            red += p[0] >= 126;
        }
    EXPECT_GT(red, 10);
    // The old box still serves: the new text is narrower, just as high and centred on the same
    // point.
    EXPECT_EQ(countLit(0, 0, kSize, kSize), countLit(x0, y0, x1, y1));
}

TEST_F(DrawTest, LabelWithoutItsFontDrawsNothing) {
    Node* root = Node::create();
    TextLabel* label = TextLabel::create("Score: 0", "fonts/missing.otf", 40);
    ASSERT_NE(label, nullptr);
    // A missing font yields a usable label and one error line. The same count after setString and
    // a render shows that the failure is not logged again.
    EXPECT_EQ(errorLines(), 1);
    label->setPosition(64, 64);
    root->addChild(label);
    label->setString("Score: 10");
    EXPECT_EQ(label->getString(), "Score: 10");
    renderTree(root);
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 0);
    EXPECT_EQ(errorLines(), 1);
    // An empty text draws nothing either, with the font present.
    TextLabel* empty = TextLabel::create("", fontPath(), 40);
    EXPECT_EQ(empty->getContentSize().width, 0.0f);
    root->addChild(empty);
    renderTree(root);
    EXPECT_EQ(countLit(0, 0, kSize, kSize), 0);
}
