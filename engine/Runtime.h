#pragma once

#include "engine/Types.h"

#include <atomic>
#include <cstdint>

namespace engine {

class Scene;
class View;
class Scheduler;
class EventDispatcher;
class Renderer;

// The engine runtime: one instance, driven one frame at a time by the surface glue
// on the engine thread.
class Runtime {
public:
    static Runtime* getInstance();

    View* getView() const { return m_view; }
    void setView(View* view);

    void setAnimationInterval(float seconds);
    float getAnimationInterval() const { return m_animationInterval; }
    // No frames run while the animation is stopped; the first delta after a start is 0.
    void stopAnimation();
    void startAnimation();
    bool isAnimating() const { return m_animating; }

    void runWithScene(Scene* scene);
    Scene* getRunningScene() const { return m_runningScene; }
    // The design size of the view, in design units.
    Size getWinSize() const;

    // Ends the runtime at the next frame: the scene is taken down and the app closes.
    void end();
    bool isEndRequested() const { return m_endRequested; }
    bool hasEnded() const { return m_ended; }

    Scheduler* getScheduler() const { return m_scheduler; }
    EventDispatcher* getEventDispatcher() const { return m_eventDispatcher; }
    Renderer* getRenderer() const { return m_renderer; }
    // The surface glue installs the renderer once a GL context exists; null draws nothing.
    void setRenderer(Renderer* renderer) { m_renderer = renderer; }

    // One frame at time `now` (seconds): hand-overs, the frame updates, drawing and
    // the release of autoreleased objects. Does nothing while stopped or ended.
    void mainLoop(double now);
    uint64_t getTotalFrames() const { return m_totalFrames; }
    float getDeltaTime() const { return m_deltaTime; }

    // Hands a call over to the engine thread; it runs at the start of the next frame.
    // Safe from any thread and allocation-free (the audio thread uses it); returns
    // false when the queue is full.
    using HandOverFn = void (*)(void* arg);
    bool runOnEngineThread(HandOverFn fn, void* arg);
    // Runs the handed-over calls now (the frame does this first).
    void drainHandOvers();

    // Tears everything down (tests).
    void reset();

private:
    Runtime();
    ~Runtime() = delete;
    void purge();

    View* m_view = nullptr;
    Scene* m_runningScene = nullptr;
    Scheduler* m_scheduler = nullptr;
    EventDispatcher* m_eventDispatcher = nullptr;
    Renderer* m_renderer = nullptr;
    float m_animationInterval = 1.0f / 60.0f;
    bool m_animating = true;
    bool m_nextDeltaZero = true;
    bool m_endRequested = false;
    bool m_ended = false;
    double m_lastTime = 0.0;
    float m_deltaTime = 0.0f;
    uint64_t m_totalFrames = 0;

    // Bounded lock-free multi-producer queue of hand-overs (Vyukov's design).
    struct Slot {
        std::atomic<uint32_t> sequence{0};
        HandOverFn fn = nullptr;
        void* arg = nullptr;
    };
    static constexpr uint32_t kHandOverSlots = 256;
    Slot m_slots[kHandOverSlots];
    std::atomic<uint32_t> m_enqueuePos{0};
    uint32_t m_dequeuePos = 0;
    // Hand-overs refused because the queue was full; logged on the engine thread,
    // since the calling thread may be one that must not log.
    std::atomic<uint32_t> m_droppedHandOvers{0};
};

} // namespace engine
