/*
 * Plays the game by itself: each step reads the scene and returns the touches to make, in frame
 * coordinates. While the play item shows, it taps that; otherwise it holds one finger down and
 * drags it towards a chosen note. The finger's place and whether it is down last from step to
 * step, in design coordinates, converted only as an action is emitted.
 */
#include "host/runner/Autoplayer.h"

#include "engine/ImageMenuItem.h"
#include "engine/Runtime.h"
#include "engine/View.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"

#include <cmath>
#include <limits>

namespace host {

engine::Vec2 designToFrame(const engine::Vec2& design) {
    engine::View* view = engine::Runtime::getInstance()->getView();
    if (!view)
        return design;
    const engine::Rect& vp = view->getViewport();
    float x = vp.origin.x + design.x * view->getScaleX();
    // Design y grows upwards and frame y downwards: with a frame 800 high, origin 0 and scale 2,
    // design y 100 becomes 800 - 200 = 600.
    float y = view->getFrameSize().height - (vp.origin.y + design.y * view->getScaleY());
    return {x, y};
}

std::vector<TouchAction> Autoplayer::step(const HelloWorld& scene) {
    std::vector<TouchAction> actions;
    auto emit = [&](TouchAction::Kind kind, const engine::Vec2& design) {
        engine::Vec2 p = designToFrame(design);
        actions.push_back({kind, p.x, p.y});
    };

    engine::ImageMenuItem* playItem = scene.getPlayItem();
    if (playItem && playItem->isVisible()) {
        // A finger still held from the notes is lifted first, so that the tap is a touch of its
        // own.
        if (m_down) {
            emit(TouchAction::Kind::Up, m_finger);
            m_down = false;
        }
        engine::Vec2 at = playItem->getParent()
                              ? playItem->getParent()->convertToWorldSpace(playItem->getPosition())
                              : playItem->getPosition();
        emit(TouchAction::Kind::Down, at);
        emit(TouchAction::Kind::Up, at);
        return actions;
    }

    // The nearest note worth catching; raising notes count as nearer.
    const Note* target = nullptr;
    engine::Vec2 targetAt;
    float best = std::numeric_limits<float>::max();
    engine::Size win = engine::Runtime::getInstance()->getWinSize();
    for (const Note* note : scene.getNotes()) {
        if (note->getType() == Note::HALVING)
            continue;
        engine::Vec2 at = note->getParent() ? note->getParent()->convertToWorldSpace(note->getPosition())
                                            : note->getPosition();
        if (at.x < 0 || at.y < 0 || at.x > win.width || at.y > win.height)
            continue;
        // With no finger down, distances count from the spot where it will be pressed below.
        engine::Vec2 from = m_down ? m_finger : engine::Vec2(win.width * 0.5f, win.height * 0.25f);
        float dx = at.x - from.x, dy = at.y - from.y;
        float distance = std::sqrt(dx * dx + dy * dy);
        if (note->getType() == Note::RAISING)
            distance *= 0.5f;
        if (distance < best) {
            best = distance;
            target = note;
            targetAt = at;
        }
    }
    // With no target, a finger already down stays where it is.
    if (!target)
        return actions;
    if (!m_down) {
        m_finger = engine::Vec2(win.width * 0.5f, win.height * 0.25f);
        emit(TouchAction::Kind::Down, m_finger);
        m_down = true;
    }
    engine::Vec2 d = targetAt - m_finger;
    float length = std::sqrt(d.x * d.x + d.y * d.y);
    // Both components shrink alike, so a capped step keeps its direction; a nearer note is reached
    // exactly.
    if (length > kFingerSpeed)
        d = d * (kFingerSpeed / length);
    m_finger = m_finger + d;
    emit(TouchAction::Kind::Move, m_finger);
    return actions;
}

} // namespace host
