// Every frame of a scripted run, as drawn and as seen, against the frame model:
// notes launched, rising, falling, fading, caught and culled, the field turning, the
// labels and the Play button over them.
#include "frame_model.h"
#include "frame_support.h"
#include "game_test_support.h"

#include "engine/Random.h"
#include "music/Music.h"
#include "scene/HelloWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using framemodel::FrameModel;
using framemodel::Point;
using namespace frames;

TEST(WholeFrames, EveryFrameOfAScriptedRunIsTheModelsPicture) {
    RecordingRenderer renderer;
    HelloWorld* scene = launch(renderer);
    ASSERT_NE(scene, nullptr);
    FrameModel model(kW, kH, imageSizes(), {kPlayW, kPlayH});

    // Placed before the seeds (each creation draws from the shared engine): one that
    // leaves at the top, one that falls and fades from the start, one left of the
    // centre line that never fades, one to be caught.
    struct Placed {
        int image, type;
        float x, y, speedY;
    } placed[] = {{2, 1, 300.0f, 1900.0f, 15.0f},
                  {3, 0, 700.0f, 1200.0f, 0.1f},
                  {5, 2, 200.0f, 600.0f, 3.0f},
                  {0, 0, 850.0f, 400.0f, 5.0f}};
    for (const Placed& p : placed) {
        ASSERT_NE(place(scene, p.image, p.type, p.x, p.y, p.speedY), nullptr);
        model.place(p.image, p.type, p.x, p.y, p.speedY);
    }
    engine::seedSharedRandomEngine(72);
    srand48(99);
    model.seed(72, 99);

    int pictures = 0, points = 0, minOpacity = 255;
    size_t mostNotes = 0;
    for (int frame = 1; frame <= 300; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const float loudness = (frame <= 45 || (frame >= 150 && frame < 160)) ? 100.0f : 0.0f;
        sum.store(loudness);
        model.frame(loudness);
        gametest::runFrames(1);

        ASSERT_EQ(scene->getNotes().size(), model.notes().size());
        ASSERT_EQ(scene->getScore(), model.score());
        ASSERT_EQ(scene->getMultiplier(), model.multiplier());
        const auto expected = model.drawList();
        ASSERT_TRUE(sameDrawing(expected, renderer.records()));
        if (frame % 10 == 0 || frame == 1) {
            int checked = 0;
            ASSERT_TRUE(samePicture(expected, renderer.records(), &checked));
            points += checked;
            ++pictures;
        }
        mostNotes = std::max(mostNotes, model.notes().size());
        for (const auto& note : model.notes())
            minOpacity = std::min(minOpacity, static_cast<int>(note.opacity));

        // Between frames, what the player does.
        if (frame == 20) {
            gametest::tapPlay();
            model.tapPlay();
        }
        if (frame == 35 || frame == 70 || frame == 110) {
            // Over the first and the middle note of the list, where the screen shows them.
            const auto& notes = model.notes();
            ASSERT_GE(notes.size(), 2u);
            const std::vector<Point> points = {model.onScreen(notes[0]),
                                               model.onScreen(notes[notes.size() / 2])};
            swipe(points);
            for (const Point& p : points)
                model.touchMoved(p);
            ASSERT_EQ(scene->getNotes().size(), model.notes().size());
        }
        if (frame == 100) {
            scene->onEOF();
            model.endOfSong();
        }
    }
    // The run went through what it is meant to show.
    EXPECT_GE(scene->getCaughtCount(), 4u);
    EXPECT_EQ(scene->getSpawnedCount(), 55u);
    EXPECT_GT(mostNotes, 40u);
    EXPECT_LT(minOpacity, 100);
    EXPECT_LT(scene->getNotes().size(), 15u) << "most notes have fallen out";
    EXPECT_GT(points, 20 * pictures) << "too few points of the picture were compared";
    sum.store(0.0f);
}

} // namespace
