/*
 * Drives the engine's runtime by hand: a test passes a time to mainLoop and then checks what that
 * one frame did. A running frame calls the handed-over functions, then the scheduled updates, then
 * the renderer, and empties the autorelease pool last. Probes and a counting renderer write into a
 * journal or counters, which is how the order becomes visible. What create() returns belongs to
 * the pool, so a node that no parent, runtime or retain holds is gone after the next running
 * frame.
 */
#include "core_fixture.h"

#include "engine/Renderer.h"
#include "engine/Scene.h"
#include "engine/Scheduler.h"

#include <atomic>
#include <thread>

using namespace engine;

using CoreRuntime = CoreTest;

namespace {
// Takes the place of real drawing. It keeps the scene as a bare pointer without retaining it, so
// m_lastScene is good for comparing while the scene lives.
class CountingRenderer : public Renderer {
public:
    void render(Scene* scene) override {
        ++m_frames;
        m_lastScene = scene;
        if (m_journal)
            m_journal->push_back("render");
    }
    int m_frames = 0;
    Scene* m_lastScene = nullptr;
    // Optional and not owned: when null, frames are counted but not written down.
    std::vector<std::string>* m_journal = nullptr;
};

// A scene whose only child is an updating probe.
ProbeNode* runProbeScene(Runtime* runtime, std::vector<std::string>* journal = nullptr) {
    Scene* scene = Scene::create();
    ProbeNode* probe = ProbeNode::create("probe", journal);
    // The scene holds the probe from here on, so the pointer handed back to the test is valid only
    // as long as the scene keeps it.
    scene->addChild(probe);
    probe->scheduleUpdate();
    runtime->runWithScene(scene);
    return probe;
}
} // namespace

TEST_F(CoreRuntime, IsASingleInstance) {
    EXPECT_EQ(Runtime::getInstance(), runtime());
}

TEST_F(CoreRuntime, RunsFramesInOrderHandOversUpdatesDrawingThenRelease) {
    std::vector<std::string> journal;
    CountingRenderer renderer;
    renderer.m_journal = &journal;
    runtime()->setRenderer(&renderer);
    ProbeNode* probe = runProbeScene(runtime(), &journal);
    EXPECT_TRUE(probe->isRunning());
    // Queued after the scene was started, yet it must come first in the journal. The lambda
    // captures nothing, so the journal travels through the void pointer.
    runtime()->runOnEngineThread(
        [](void* j) { static_cast<std::vector<std::string>*>(j)->push_back("hand-over"); }, &journal);
    runtime()->mainLoop(5.0);
    EXPECT_EQ(journal, (std::vector<std::string>{"hand-over", "probe update", "render"}));
    EXPECT_EQ(renderer.m_lastScene, runtime()->getRunningScene());
    EXPECT_EQ(runtime()->getTotalFrames(), 1u);
    // The release step leaves no journal entry, so the empty pool is its evidence.
    EXPECT_EQ(AutoreleasePool::getInstance().size(), 0u);
    // The renderer is a local that dies with this test, so the runtime must let go of it first.
    runtime()->setRenderer(nullptr);
}

TEST_F(CoreRuntime, FirstDeltaIsZeroThenTheTimeBetweenFrames) {
    ProbeNode* probe = runProbeScene(runtime());
    runtime()->mainLoop(100.0);
    // With no earlier frame to measure from, the step is 0 and not the clock's 100.
    EXPECT_EQ(probe->m_lastDelta, 0.0f);
    runtime()->mainLoop(100.25);
    EXPECT_FLOAT_EQ(probe->m_lastDelta, 0.25f);
    runtime()->mainLoop(100.0); // a clock that steps back gives no negative step
    EXPECT_EQ(probe->m_lastDelta, 0.0f);
}

TEST_F(CoreRuntime, NoFramesWhileStoppedAndDeltaZeroAfterARestart) {
    CountingRenderer renderer;
    runtime()->setRenderer(&renderer);
    ProbeNode* probe = runProbeScene(runtime());
    runtime()->mainLoop(1.0);
    runtime()->mainLoop(1.5);
    ASSERT_EQ(probe->m_updates, 2);

    runtime()->stopAnimation();
    EXPECT_FALSE(runtime()->isAnimating());
    int handedOver = 0;
    runtime()->runOnEngineThread([](void* n) { ++*static_cast<int*>(n); }, &handedOver);
    // The result is dropped on purpose: the pool alone holds this node, so s_alive tells whether
    // the pool has been emptied.
    ProbeNode::create("autoreleased while stopped");
    for (double t = 2.0; t < 3.0; t += 0.1)
        runtime()->mainLoop(t);
    EXPECT_EQ(probe->m_updates, 2);
    EXPECT_EQ(renderer.m_frames, 2);
    EXPECT_EQ(runtime()->getTotalFrames(), 2u);
    // The hand-over is kept in the queue, not dropped: it runs in the first frame after the
    // restart.
    EXPECT_EQ(handedOver, 0);
    EXPECT_EQ(ProbeNode::s_alive, 2) << "no end-of-frame release while stopped";

    runtime()->startAnimation();
    // The last frame ran at 1.5, so a plain difference would be 58.5 seconds. The restart forgets
    // the old time and the next frame, at 60.5, measures from 60.
    runtime()->mainLoop(60.0);
    EXPECT_EQ(probe->m_updates, 3);
    EXPECT_EQ(probe->m_lastDelta, 0.0f);
    EXPECT_EQ(handedOver, 1);
    EXPECT_EQ(ProbeNode::s_alive, 1);
    runtime()->mainLoop(60.5);
    EXPECT_FLOAT_EQ(probe->m_lastDelta, 0.5f);
    runtime()->setRenderer(nullptr);
}

TEST_F(CoreRuntime, EndActsAtTheNextFrameAndTakesTheSceneDown) {
    CountingRenderer renderer;
    runtime()->setRenderer(&renderer);
    ProbeNode* probe = runProbeScene(runtime());
    runtime()->mainLoop(0.0);
    runtime()->end();
    EXPECT_TRUE(runtime()->isEndRequested());
    EXPECT_FALSE(runtime()->hasEnded());
    EXPECT_TRUE(probe->isRunning()) << "nothing happens before the next frame";

    // This frame does the taking down. The probe is freed with its scene, so the probe pointer
    // must not be used below.
    runtime()->mainLoop(0.1);
    EXPECT_TRUE(runtime()->hasEnded());
    EXPECT_EQ(runtime()->getRunningScene(), nullptr);
    EXPECT_EQ(ProbeNode::s_alive, 0);
    EXPECT_EQ(runtime()->getScheduler()->size(), 0u);
    EXPECT_EQ(renderer.m_frames, 1) << "the ending frame draws nothing";
    runtime()->mainLoop(0.2);
    // Starting again does not bring back an ended runtime: the frame counts below stay at 1.
    runtime()->startAnimation();
    runtime()->mainLoop(0.3);
    EXPECT_EQ(renderer.m_frames, 1);
    EXPECT_EQ(runtime()->getTotalFrames(), 1u);
    runtime()->setRenderer(nullptr);
}

TEST_F(CoreRuntime, RunWithSceneRetainsAndEntersTheScene) {
    Scene* scene = Scene::create();
    runtime()->runWithScene(scene);
    // One reference from creation, still waiting in the pool, and one taken by the runtime. The
    // frame's pool release drops the first.
    EXPECT_EQ(scene->getReferenceCount(), 2u);
    EXPECT_TRUE(scene->isRunning());
    runtime()->mainLoop(0.0);
    EXPECT_EQ(scene->getReferenceCount(), 1u);
    EXPECT_EQ(runtime()->getRunningScene(), scene);
    m_log.clear();
    // A null scene is refused with one log line, and the running scene stays.
    runtime()->runWithScene(nullptr);
    EXPECT_EQ(m_log.size(), 1u);
    EXPECT_EQ(runtime()->getRunningScene(), scene);
}

TEST_F(CoreRuntime, SchedulerCallsInRegistrationOrderAndSurvivesChangesDuringThePass) {
    std::vector<std::string> journal;
    Scene* scene = Scene::create();
    runtime()->runWithScene(scene);
    ProbeNode* a = ProbeNode::create("a", &journal);
    ProbeNode* b = ProbeNode::create("b", &journal);
    ProbeNode* c = ProbeNode::create("c", &journal);
    ProbeNode* d = ProbeNode::create("d", &journal);
    for (ProbeNode* n : {a, b, c, d})
        scene->addChild(n);
    // Registered as c, a, b, d while the children were added as a, b, c, d, so the journal shows
    // which of the two orders the scheduler follows.
    c->scheduleUpdate();
    a->scheduleUpdate();
    b->scheduleUpdate();
    d->scheduleUpdate();
    a->scheduleUpdate(); // twice: still once

    // a removes c (scheduled before a, already called) and d (not yet called) with
    // clean-up, which frees them; b removes itself; a schedules a newcomer.
    static ProbeNode* s_c;
    static ProbeNode* s_d;
    static ProbeNode* s_newcomer;
    // Assigned here because a static's initialiser runs only once; a repeated run would otherwise
    // keep pointers to nodes freed in the run before.
    s_c = c;
    s_d = d;
    s_newcomer = ProbeNode::create("new", &journal);
    scene->addChild(s_newcomer);
    a->m_onUpdate = [](ProbeNode* self) {
        Node* parent = self->getParent();
        parent->removeChild(s_c);
        parent->removeChild(s_d);
        s_newcomer->scheduleUpdate();
        // a is updated again in the second frame; left in place, the callback would then hand the
        // freed c and d to removeChild.
        self->m_onUpdate = nullptr;
    };
    b->m_onUpdate = [](ProbeNode* self) { self->removeFromParent(); };
    runtime()->mainLoop(0.0);
    // d was removed before its turn and is skipped. The newcomer, scheduled during the pass, waits
    // for the next one.
    EXPECT_EQ(journal, (std::vector<std::string>{"c update", "a update", "b update"}));
    EXPECT_EQ(ProbeNode::s_alive, 2); // a and the newcomer
    EXPECT_EQ(runtime()->getScheduler()->size(), 2u);
    journal.clear();
    runtime()->mainLoop(0.1);
    EXPECT_EQ(journal, (std::vector<std::string>{"a update", "new update"}));
}

TEST_F(CoreRuntime, ScheduledNodesUpdateOnlyWhileInTheRunningScene) {
    std::vector<std::string> journal;
    Scene* scene = Scene::create();
    runtime()->runWithScene(scene);
    ProbeNode* n = ProbeNode::create("n", &journal);
    // The first frame runs while n has no parent, and its pool release would free n without this
    // reference.
    n->retain();
    n->scheduleUpdate();
    runtime()->mainLoop(0.0);
    EXPECT_TRUE(journal.empty());
    scene->addChild(n);
    runtime()->mainLoop(0.1);
    scene->removeChild(n, false); // out of the scene, still scheduled
    runtime()->mainLoop(0.2);
    EXPECT_EQ(journal, (std::vector<std::string>{"n update"}));
    n->release();
}

TEST_F(CoreRuntime, AFreedNodeLeavesTheScheduler) {
    std::vector<std::string> journal;
    // Scheduling does not retain, so the pool has the only reference and the node dies at the end
    // of the frame.
    ProbeNode::create("n", &journal)->scheduleUpdate();
    EXPECT_EQ(runtime()->getScheduler()->size(), 1u);
    runtime()->mainLoop(0.0); // not in the running scene, so not updated; released by the pool
    EXPECT_EQ(ProbeNode::s_alive, 0);
    EXPECT_EQ(runtime()->getScheduler()->size(), 0u);
    runtime()->mainLoop(0.1);
    EXPECT_TRUE(journal.empty());
}

TEST_F(CoreRuntime, HandOverFromManyThreadsLosesNothingAndKeepsEachThreadsOrder) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    struct Item {
        int thread;
        int seq;
        int* next; // per-thread expected sequence, touched only on the engine thread
        int* outOfOrder;
    };
    // Sized once and never grown, because the producers hand over pointers to the elements.
    std::vector<Item> items(kThreads * kPerThread);
    int next[kThreads] = {};
    int outOfOrder = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            items[t * kPerThread + i] = Item{t, i, &next[t], &outOfOrder};

    // Holds the producers back until all of them have been created, so that they compete for the
    // queue from the start.
    std::atomic<bool> go{false};
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value since the loop changes it. The rest is captured by reference and
        // outlives the threads, which are joined below.
        producers.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kPerThread; ++i) {
                Item* item = &items[t * kPerThread + i];
                // Full queue: the caller decides; these retry until the engine drains.
                while (!Runtime::getInstance()->runOnEngineThread(
                    [](void* p) {
                        Item* it = static_cast<Item*>(p);
                        // The expectation moves on from whatever arrived: if 3 comes when 2 is
                        // expected, one slip is counted and 4 is expected next.
                        if (*it->next != it->seq)
                            ++*it->outOfOrder;
                        *it->next = it->seq + 1;
                    },
                    item))
                    std::this_thread::yield();
            }
            finished.fetch_add(1);
        });
    }
    go.store(true);
    double now = 0.0;
    // Frames must go on while the producers work. They retry on a full queue, so joining them
    // first would wait forever.
    while (finished.load() < kThreads)
        runtime()->mainLoop(now += 0.016);
    for (std::thread& p : producers)
        p.join();
    // A producer counts as finished once its last item is accepted, not run, so one more frame is
    // needed to empty the queue.
    runtime()->mainLoop(now += 0.016);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kPerThread) << "thread " << t;
    // An item lost in the middle shows up here, because next catches up with later items. A lost
    // last item leaves next short of kPerThread.
    EXPECT_EQ(outOfOrder, 0);
}

TEST_F(CoreRuntime, AFullHandOverQueueRefusesAndTheLossIsLoggedOnTheEngineThread) {
    int count = 0;
    auto bump = [](void* n) { ++*static_cast<int*>(n); };
    int accepted = 0;
    // The call that ends this loop is itself a refusal. With the one tried below it makes the 2
    // losses in the log; the null function is refused too but not counted.
    while (runtime()->runOnEngineThread(bump, &count))
        ++accepted;
    EXPECT_EQ(accepted, 256);
    EXPECT_FALSE(runtime()->runOnEngineThread(bump, &count));
    EXPECT_FALSE(runtime()->runOnEngineThread(nullptr, nullptr));
    // Cleared after the refusals, so the line found below can only have been written by the frame.
    m_log.clear();
    runtime()->mainLoop(0.0);
    EXPECT_EQ(count, 256);
    ASSERT_EQ(m_log.size(), 1u);
    EXPECT_NE(m_log[0].find("2 hand-overs lost"), std::string::npos) << m_log[0];

    // A hand-over that hands over again runs the second one at the next frame.
    static int s_second = 0;
    // Reset by hand, as the initialiser above does not run again when the test is repeated in one
    // process.
    s_second = 0;
    runtime()->runOnEngineThread(
        [](void*) { Runtime::getInstance()->runOnEngineThread([](void*) { ++s_second; }, nullptr); },
        nullptr);
    runtime()->mainLoop(0.1);
    EXPECT_EQ(s_second, 0);
    runtime()->mainLoop(0.2);
    EXPECT_EQ(s_second, 1);
}
