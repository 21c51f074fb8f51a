// The order of a frame's work, seen in what it changes: the scene's update (launch,
// cull, turn) before the notes move, catching on what the last frame drew, and the
// labels and the menu drawn over the notes.
#include "frame_model.h"
#include "frame_support.h"
#include "game_test_support.h"

#include "music/Music.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"

#include <gtest/gtest.h>

namespace {

using framemodel::FrameModel;
using framemodel::Kind;
using framemodel::Point;
using namespace frames;

Point centre(const engine::Quad& quad) {
    return {(quad.corners[0].x + quad.corners[3].x) * 0.5, (quad.corners[0].y + quad.corners[3].y) * 0.5};
}

TEST(FrameOrder, ANoteLeavingTheFieldIsDrawnOutsideItForOneFrameThenCulled) {
    // The cull looks before the notes move: a note that moves out is still in the list,
    // and drawn out there, until the next frame's cull.
    struct Case {
        const char* what;
        float y, speedY;
        float drawnY; // y + (speedY - 0.15)
    } cases[] = {{"over the top", kH - 1.0f, 5.0f, kH + 3.85f}, {"under the bottom", 1.0f, -2.0f, -1.15f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRenderer renderer;
        HelloWorld* scene = launch(renderer);
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(place(scene, 0, 1, 300.0f, c.y, c.speedY), nullptr);
        const size_t others = 2; // the title and the Play button

        gametest::runFrames(1);
        ASSERT_EQ(scene->getNotes().size(), 1u);
        ASSERT_EQ(renderer.records().size(), others + 1);
        EXPECT_NEAR(centre(renderer.records()[0].quad).y, c.drawnY, 0.001);
        EXPECT_NEAR(centre(renderer.records()[0].quad).x, 300.0, 0.001);

        gametest::runFrames(1);
        EXPECT_EQ(scene->getNotes().size(), 0u);
        EXPECT_EQ(renderer.records().size(), others);
    }
}

TEST(FrameOrder, ALaunchIsInTheListBeforeTheCullWalksIt) {
    // [A, B, C] with A and C out of the field, in a loud frame: the new note N is
    // appended first, so A's removal moves N into slot 0 and C, now last, goes too.
    // Culling first would leave [C, B, N].
    RecordingRenderer renderer;
    HelloWorld* scene = launch(renderer);
    ASSERT_NE(scene, nullptr);
    Note* a = place(scene, 0, 1, 300.0f, -10.0f, 0.0f);
    Note* b = place(scene, 1, 1, 300.0f, 500.0f, 0.0f);
    Note* c = place(scene, 2, 1, 300.0f, 2500.0f, 0.0f);
    ASSERT_TRUE(a && b && c);
    sum.store(100.0f);
    gametest::runFrames(1);
    sum.store(0.0f);
    ASSERT_EQ(scene->getNotes().size(), 2u);
    Note* launched = scene->getNotes()[0];
    EXPECT_TRUE(launched != a && launched != b && launched != c);
    EXPECT_EQ(launched->getPositionY(), 0.0f) << "a launched note moves from the next frame on";
    EXPECT_EQ(scene->getNotes()[1], b);
    EXPECT_EQ(renderer.records().size(), 2u + 2u);
    gametest::runFrames(1);
    EXPECT_EQ(scene->getNotes().size(), 2u);
}

TEST(FrameOrder, AMoveCatchesTheNoteWhereTheLastFrameDrewIt) {
    // Image 1 is 120 × 48. The note moves up 10 in the frame; the move tests the box
    // around where the frame drew it, not where it was before.
    struct Case {
        const char* what;
        double dy; // from the drawn centre
        bool caught;
    } cases[] = {{"top of the drawn box", 23.5, true},
                 {"bottom of the drawn box", -23.5, true},
                 {"inside the box it had before the frame only", -30.0, false},
                 {"inside the box it would have a frame later only", 30.0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingRenderer renderer;
        HelloWorld* scene = launch(renderer);
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(place(scene, 0, 0, 540.0f, 500.0f, 10.15f), nullptr);
        gametest::runFrames(1);
        ASSERT_EQ(renderer.records().size(), 3u);
        const Point drawn = centre(renderer.records()[0].quad);
        ASSERT_NEAR(drawn.y, 510.0, 0.001);
        swipe({{drawn.x, drawn.y + c.dy}});
        EXPECT_EQ(scene->getNotes().size(), c.caught ? 0u : 1u);
        EXPECT_EQ(scene->getScore(), c.caught ? 1 : 0);
    }
}

TEST(FrameOrder, LabelsAndTheMenuDrawOverTheNotes) {
    RecordingRenderer renderer;
    HelloWorld* scene = launch(renderer);
    ASSERT_NE(scene, nullptr);
    FrameModel model(kW, kH, imageSizes(), {kPlayW, kPlayH});
    // Raising notes never fade: one under the Play button and the multiplier label,
    // one under the title and the score label.
    for (const auto& [image, y] : {std::pair<int, float>{4, kH * 0.5f}, {0, kH * 0.75f}}) {
        ASSERT_NE(place(scene, image, 1, kW * 0.5f, y, 0.0f), nullptr);
        model.place(image, 1, kW * 0.5f, y, 0.0f);
    }
    struct Step {
        const char* what;
        void (*act)(HelloWorld*, FrameModel&);
        std::vector<Kind> order;
        bool playOnTop;
    } steps[] = {
        {"before the first Play",
         [](HelloWorld*, FrameModel&) {},
         {Kind::Note, Kind::Note, Kind::Title, Kind::Play},
         true},
        {"playing",
         [](HelloWorld*, FrameModel& m) {
             gametest::tapPlay();
             m.tapPlay();
         },
         {Kind::Note, Kind::Note, Kind::Score, Kind::Multiplier},
         false},
        {"the song has ended",
         [](HelloWorld* s, FrameModel& m) {
             s->onEOF();
             m.endOfSong();
         },
         {Kind::Note, Kind::Note, Kind::Score, Kind::Multiplier, Kind::Play},
         true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(scene, model);
        model.frame(0.0f);
        gametest::runFrames(1);
        const auto expected = model.drawList();
        ASSERT_EQ(expected.size(), step.order.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i].kind, step.order[i]) << i;
        EXPECT_TRUE(sameDrawing(expected, renderer.records()));
        EXPECT_TRUE(samePicture(expected, renderer.records()));
        // The button's middle, where a note lies under it.
        const std::array<int, 4> middle = pixelAt({kW * 0.5 + 40, kH * 0.5 - 10});
        const bool button =
            middle[0] == kPlayColour[0] && middle[1] == kPlayColour[1] && middle[2] == kPlayColour[2];
        EXPECT_EQ(button, step.playOnTop) << middle[0] << "," << middle[1] << "," << middle[2];
    }
}

} // namespace
