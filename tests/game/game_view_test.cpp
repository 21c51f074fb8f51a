// The hosts' view of the game and their inputs, against the scene's own nodes.
#include "game_test_support.h"

#include "app/GameView.h"
#include "engine/ImageMenuItem.h"
#include "engine/Runtime.h"
#include "engine/TextLabel.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"

#include <gtest/gtest.h>

namespace {

engine::Runtime* runtime() {
    return engine::Runtime::getInstance();
}

TEST(GameView, HoldsWhatTheSceneHolds) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    // One note of each type, the field turned so that world and container places differ.
    gametest::runFrames(30);
    const int types[] = {Note::HALVING, Note::ORDINARY, Note::RAISING};
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(gametest::addNote(scene, types[i], 200.0f + 300.0f * i, 400.0f + 500.0f * i), nullptr);
    scene->getNotes()[1]->setScale(0.5f);

    gameview::GameView view;
    view.notes.resize(7); // a longer list from an earlier read is cut to the live notes
    gameview::read(view);
    EXPECT_TRUE(view.hasScene);
    EXPECT_EQ(view.state, 0);
    EXPECT_EQ(view.fieldWidth, 1080.0f);
    EXPECT_EQ(view.fieldHeight, 1920.0f);
    EXPECT_EQ(view.angle, scene->getNoteContainer()->getRotation());
    EXPECT_NE(view.angle, 0.0f);
    EXPECT_TRUE(view.titleShown);
    EXPECT_TRUE(view.playShown);
    EXPECT_EQ(view.playX, 540.0f);
    EXPECT_EQ(view.playY, 960.0f);
    EXPECT_EQ(view.scoreText, scene->getScoreLabel()->getString());
    EXPECT_EQ(view.multiplierText, scene->getMultiplierLabel()->getString());
    EXPECT_EQ(view.spawned, scene->getSpawnedCount());
    ASSERT_EQ(view.notes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Note* note = scene->getNotes()[i];
        const engine::Vec2 at = scene->getNoteContainer()->convertToWorldSpace(note->getPosition());
        EXPECT_EQ(view.notes[i].x, at.x);
        EXPECT_EQ(view.notes[i].y, at.y);
        EXPECT_EQ(view.notes[i].type, types[i]);
        EXPECT_EQ(view.notes[i].width, note->getContentSize().width * note->getScaleX());
        EXPECT_EQ(view.notes[i].height, note->getContentSize().height * note->getScaleY());
    }
    EXPECT_EQ(view.notes[1].width * 2, scene->getNotes()[1]->getContentSize().width);
    // No song was handed over in this process.
    EXPECT_FALSE(view.song.handedOver);
    EXPECT_EQ(view.song.lengthFrames, 0u);
}

TEST(GameView, InputsReachTheGame) {
    HelloWorld* scene = gametest::launchGame(270, 480);
    ASSERT_NE(scene, nullptr);
    gameview::GameView view;
    // Play sits at the frame's centre; a tap presses it.
    gameview::touchDown(135, 240);
    gameview::touchUp(135, 240);
    gameview::read(view);
    EXPECT_EQ(view.state, 1);
    EXPECT_FALSE(view.playShown);
    EXPECT_FALSE(view.titleShown);

    // A slide over a note catches it (a touch that starts away from it).
    ASSERT_NE(gametest::addNote(scene, Note::ORDINARY, 540.0f, 1700.0f), nullptr);
    gameview::touchDown(0, 0);
    gameview::touchMove(135, 480 - 1700 / 4.0f);
    gameview::touchUp(135, 480 - 1700 / 4.0f);
    gameview::read(view);
    EXPECT_EQ(view.score, 1);
    EXPECT_EQ(view.caught, 1u);
    EXPECT_EQ(view.scoreText, "Score: 1");
    EXPECT_TRUE(view.notes.empty());

    gameview::background();
    EXPECT_FALSE(runtime()->isAnimating());
    gameview::foreground();
    EXPECT_TRUE(runtime()->isAnimating());

    gameview::backKey();
    EXPECT_TRUE(runtime()->isEndRequested());
    gametest::runFrames(1);
    gameview::read(view);
    EXPECT_FALSE(view.hasScene);
    EXPECT_TRUE(view.notes.empty());
}

} // namespace
