/*
 * Drives the engine frame by frame: mainLoop runs calls handed over from other threads, advances
 * the scheduler, renders the running scene and then clears the autorelease pool. The scene and the
 * view are retained while set; reset drops the renderer pointer without deleting it. A request to
 * end is carried out at the start of the next mainLoop, so the current frame is completed first.
 * After that mainLoop does nothing until reset.
 */
#include "engine/Runtime.h"

#include "engine/EventDispatcher.h"
#include "engine/Log.h"
#include "engine/Ref.h"
#include "engine/Renderer.h"
#include "engine/Scene.h"
#include "engine/Scheduler.h"
#include "engine/View.h"
#include "engine/platform/SurfaceGlue.h"

#include <cstdint>

namespace engine {

Runtime* Runtime::getInstance() {
    // Lives for the whole process: nodes reach it from their destructors at any time.
    static Runtime* s_instance = new Runtime();
    return s_instance;
}

Runtime::Runtime() : m_scheduler(new Scheduler()), m_eventDispatcher(new EventDispatcher()) {
    // A sequence equal to a position marks the slot as free for that position, so slot i starts at
    // i.
    for (uint32_t i = 0; i < kHandOverSlots; ++i)
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
}

void Runtime::setView(View* view) {
    if (view == m_view)
        return;
    // Retained before the old view is released, in case the old one holds the last other reference
    // to it.
    if (view)
        view->retain();
    if (m_view)
        m_view->release();
    m_view = view;
}

void Runtime::setAnimationInterval(float seconds) {
    // Written as a negation so that NaN is refused too.
    if (!(seconds > 0.0f)) {
        platformLog(LOG_ERROR, "engine", "Runtime: animation interval %g is not positive",
                    static_cast<double>(seconds));
        return;
    }
    m_animationInterval = seconds;
}

void Runtime::stopAnimation() {
    m_animating = false;
}

void Runtime::startAnimation() {
    // The time spent stopped is not a frame's worth of motion.
    m_animating = true;
    m_nextDeltaZero = true;
}

void Runtime::runWithScene(Scene* scene) {
    if (!scene) {
        platformLog(LOG_ERROR, "engine", "Runtime: runWithScene without a scene");
        return;
    }
    if (scene == m_runningScene)
        return;
    scene->retain();
    if (m_runningScene) {
        Scene* old = m_runningScene;
        // Cleared before the handlers run, so that the member does not name a scene that is on its
        // way out.
        m_runningScene = nullptr;
        if (old->isRunning())
            old->onExit();
        old->cleanup();
        old->release();
    }
    m_runningScene = scene;
    scene->onEnter();
}

Size Runtime::getWinSize() const {
    if (!m_view)
        return Size();
    const Size& design = m_view->getDesignResolutionSize();
    // The design size counts only when both sides are positive; otherwise the frame size is used.
    if (design.width > 0.0f && design.height > 0.0f)
        return design;
    return m_view->getFrameSize();
}

void Runtime::end() {
    m_endRequested = true;
}

void Runtime::purge() {
    if (m_runningScene) {
        Scene* scene = m_runningScene;
        m_runningScene = nullptr;
        if (scene->isRunning())
            scene->onExit();
        scene->cleanup();
        scene->release();
    }
    // Cleared after the scene is gone, so objects autoreleased by its exit and clean-up go too.
    AutoreleasePool::getInstance().clear();
    m_animating = false;
}

void Runtime::mainLoop(double now) {
    if (m_ended)
        return;
    if (m_endRequested) {
        purge();
        m_ended = true;
        return;
    }
    // While stopped, hand-overs stay queued and the pool is not cleared, but an end request is
    // still served above.
    if (!m_animating)
        return;
    drainHandOvers();
    if (m_nextDeltaZero) {
        m_deltaTime = 0.0f;
        m_nextDeltaZero = false;
    } else {
        const double delta = now - m_lastTime;
        // A clock that steps back gives 0 instead of a negative delta: from 10.0 to 9.9 is 0, from
        // 10.0 to 10.5 is 0.5.
        m_deltaTime = delta > 0.0 ? static_cast<float>(delta) : 0.0f;
    }
    m_lastTime = now;
    m_scheduler->update(m_deltaTime);
    if (m_renderer && m_runningScene)
        m_renderer->render(m_runningScene);
    AutoreleasePool::getInstance().clear();
    ++m_totalFrames;
}

// On false, fn will not run and arg stays with the caller. On true, arg must remain valid until a
// later drain calls fn.
bool Runtime::runOnEngineThread(HandOverFn fn, void* arg) {
    if (!fn)
        return false;
    // Vyukov's bounded queue: a producer claims a slot by advancing the enqueue
    // position, fills it, then publishes it through the slot's sequence.
    uint32_t pos = m_enqueuePos.load(std::memory_order_relaxed);
    Slot* slot;
    for (;;) {
        slot = &m_slots[pos % kHandOverSlots];
        const uint32_t seq = slot->sequence.load(std::memory_order_acquire);
        // The signed difference still works when the 32-bit counter wraps. Zero means free,
        // negative means the queue is full, positive means another producer has taken this
        // position.
        const int32_t diff = static_cast<int32_t>(seq - pos);
        if (diff == 0) {
            // A failed exchange loads the current position into pos, so the loop simply tries
            // again.
            if (m_enqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                break;
        } else if (diff < 0) {
            m_droppedHandOvers.fetch_add(1, std::memory_order_relaxed);
            return false;
        } else {
            pos = m_enqueuePos.load(std::memory_order_relaxed);
        }
    }
    slot->fn = fn;
    slot->arg = arg;
    // Position 3 publishes sequence 4. The release store pairs with the acquire load in
    // drainHandOvers, which makes fn and arg visible there.
    slot->sequence.store(pos + 1, std::memory_order_release);
    return true;
}

void Runtime::drainHandOvers() {
    const uint32_t dropped = m_droppedHandOvers.exchange(0, std::memory_order_relaxed);
    if (dropped)
        platformLog(LOG_ERROR, "engine", "Runtime: %u hand-overs lost, the queue was full", dropped);
    // Only what was queued before the drain began: a call that hands over another
    // one runs it next frame instead of looping here.
    const uint32_t end = m_enqueuePos.load(std::memory_order_acquire);
    while (m_dequeuePos != end) {
        Slot& slot = m_slots[m_dequeuePos % kHandOverSlots];
        const uint32_t seq = slot.sequence.load(std::memory_order_acquire);
        // Stopping here keeps the order of the queue, even if later slots are already filled.
        if (seq != m_dequeuePos + 1)
            break; // claimed but not yet filled; next frame
        HandOverFn fn = slot.fn;
        void* arg = slot.arg;
        // The slot is freed for the position one lap ahead before fn runs, so fn may itself hand
        // over a call even when the queue was full.
        slot.sequence.store(m_dequeuePos + kHandOverSlots, std::memory_order_release);
        ++m_dequeuePos;
        fn(arg);
    }
}

void Runtime::reset() {
    purge();
    setView(nullptr);
    m_renderer = nullptr;
    // Nodes still held elsewhere fall out of the old scheduler and dispatcher too.
    EventDispatcher* oldDispatcher = m_eventDispatcher;
    // The replacement is in place before the old one is deleted, so code reached from that
    // destructor through getInstance finds a live object.
    m_eventDispatcher = new EventDispatcher();
    delete oldDispatcher;
    Scheduler* oldScheduler = m_scheduler;
    m_scheduler = new Scheduler();
    delete oldScheduler;
    AutoreleasePool::getInstance().clear();
    // Drop queued hand-overs unrun.
    for (;;) {
        Slot& slot = m_slots[m_dequeuePos % kHandOverSlots];
        if (slot.sequence.load(std::memory_order_acquire) != m_dequeuePos + 1)
            break;
        // The positions are not set back to zero; they carry on, which keeps them in step with the
        // slot sequences.
        slot.sequence.store(m_dequeuePos + kHandOverSlots, std::memory_order_release);
        ++m_dequeuePos;
    }
    m_droppedHandOvers.store(0, std::memory_order_relaxed);
    m_animationInterval = 1.0f / 60.0f;
    m_animating = true;
    m_nextDeltaZero = true;
    m_endRequested = false;
    m_ended = false;
    m_lastTime = 0.0;
    m_deltaTime = 0.0f;
    m_totalFrames = 0;
    surface::reset();
}

} // namespace engine
