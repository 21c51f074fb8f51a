// What a teardown gives back: the scene, built and ended again and again with notes
// in flight, leaves no engine object behind.
#include "frame_support.h"
#include "game_test_support.h"

#include "engine/EventDispatcher.h"
#include "engine/EventListener.h"
#include "engine/Random.h"
#include "engine/Ref.h"
#include "engine/Runtime.h"
#include "engine/ShaderProgram.h"
#include "engine/TextureCache.h"
#include "music/Music.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace frames;

// What the engine caches for the process goes too, so that only leaks stay.
void dropCaches() {
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::ShaderProgramCache::getInstance()->removeAll();
}

TEST(Teardown, EndingTheSceneWithNotesInFlightGivesBackEveryObject) {
    engine::Runtime::getInstance()->reset();
    dropCaches();
    const size_t before = engine::Ref::liveObjects();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        {
            RecordingRenderer renderer;
            HelloWorld* scene = launch(renderer);
            ASSERT_NE(scene, nullptr);
            engine::seedSharedRandomEngine(static_cast<uint32_t>(round));
            srand48(round);
            sum.store(100.0f);
            gametest::runFrames(30 + 10 * round);
            sum.store(0.0f);
            gametest::tapPlay();
            // Some caught, the rest in flight; the end of the song still on its way over.
            const auto& notes = scene->getNotes();
            ASSERT_GE(notes.size(), 30u);
            std::vector<engine::Vec2> over;
            for (size_t i = 0; i < notes.size(); i += 7)
                over.push_back(scene->getNoteContainer()->convertToWorldSpace(notes[i]->getPosition()));
            const size_t launched = notes.size();
            gametest::swipe(over);
            ASSERT_LT(notes.size(), launched);
            gametest::runFrames(1);
            scene->onEOF();
            const size_t inFlight = scene->getNotes().size();
            ASSERT_GE(inFlight, 20u);
            EXPECT_GE(engine::Ref::liveObjects(), before + inFlight);

            // The back key ends the runtime at the next frame, which takes the scene down.
            engine::Runtime::getInstance()->getEventDispatcher()->dispatchKeyReleased(engine::KEY_BACK);
            gametest::runFrames(1);
            ASSERT_TRUE(engine::Runtime::getInstance()->hasEnded());
            engine::Runtime::getInstance()->reset();
            dropCaches();
        }
        EXPECT_EQ(engine::Ref::liveObjects(), before);
    }
}

} // namespace
