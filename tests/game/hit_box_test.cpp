// A note's hit box is its own image's width and height, in the field's space: images
// that are not square tell the two axes apart.
#include "frame_support.h"
#include "game_test_support.h"

#include "scene/HelloWorld.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using framemodel::Point;
using namespace frames;

TEST(HitBox, IsTheImagesOwnWidthAndHeight) {
    constexpr int kWide = 4; // 150 × 40
    constexpr int kTall = 5; // 40 × 150
    ASSERT_EQ(kImages[kWide].w, 150);
    ASSERT_EQ(kImages[kTall].h, 150);
    struct Case {
        const char* what;
        int image;
        double turn;   // the field's, degrees clockwise
        double dx, dy; // from the note, in the field's space
        bool caught;
    } cases[] = {
        {"wide: near its right end", kWide, 0, 74.5, 0, true},
        {"wide: near its top edge", kWide, 0, -70, 19.5, true},
        {"wide: above it, inside the box on its side", kWide, 0, 0, 21, false},
        {"wide: past its right end", kWide, 0, 75.5, 0, false},
        {"tall: near its top end", kTall, 0, 0, -74.5, true},
        {"tall: near its right edge", kTall, 0, 19.5, 70, true},
        {"tall: right of it, inside the box on its side", kTall, 0, 21, 0, false},
        {"wide, field turned a quarter: near its right end", kWide, 90, 74.5, 0, true},
        {"wide, field turned a quarter: above it", kWide, 90, 0, 21, false},
        {"tall, field turned 30 degrees: near its top end", kTall, 30, 0, 74.5, true},
        {"tall, field turned 30 degrees: right of it", kTall, 30, 21, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRenderer renderer;
        HelloWorld* scene = launch(renderer);
        ASSERT_NE(scene, nullptr);
        scene->getNoteContainer()->setRotation(static_cast<float>(c.turn));
        const Point at{700, 1100};
        ASSERT_NE(place(scene, c.image, 0, static_cast<float>(at.x), static_cast<float>(at.y), 0.0f),
                  nullptr);
        // The field turns clockwise about the screen's centre.
        const double r = c.turn * 3.14159265358979323846 / 180.0;
        const Point d{at.x + c.dx - kW / 2, at.y + c.dy - kH / 2};
        const Point onScreen{kW / 2 + d.x * std::cos(r) + d.y * std::sin(r),
                             kH / 2 - d.x * std::sin(r) + d.y * std::cos(r)};
        swipe({onScreen});
        EXPECT_EQ(scene->getNotes().size(), c.caught ? 0u : 1u);
        EXPECT_EQ(scene->getScore(), c.caught ? 1 : 0);
    }
}

} // namespace
