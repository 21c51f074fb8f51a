/*
 * Turns one view of the game into the touches of one frame. step answers a visible Play with a
 * tap; otherwise it picks the note at the smallest weighted distance and slides the finger toward
 * it. The finger's place and whether it is down last from call to call, in design units, and
 * designToFrame converts a point only when its touch is emitted.
 */
#include "host/common/Autoplayer.h"

#include "engine/Runtime.h"
#include "engine/View.h"

#include <cmath>
#include <limits>

namespace host {

engine::Vec2 designToFrame(const engine::Vec2& design) {
    engine::View* view = engine::Runtime::getInstance()->getView();
    if (!view)
        return design;
    const engine::Rect& vp = view->getViewport();
    float x = vp.origin.x + design.x * view->getScaleX();
    // Design y grows upward and frame y downward, hence the subtraction from the frame height.
    float y = view->getFrameSize().height - (vp.origin.y + design.y * view->getScaleY());
    return {x, y};
}

std::vector<TouchAction> Autoplayer::step(const gameview::GameView& game) {
    std::vector<TouchAction> actions;
    auto emit = [&](TouchAction::Kind kind, const engine::Vec2& design) {
        engine::Vec2 p = designToFrame(design);
        actions.push_back({kind, p.x, p.y});
    };

    if (game.playShown) {
        // A finger left down by the chase is lifted first, so that the tap begins with its own
        // Down.
        if (m_down) {
            emit(TouchAction::Kind::Up, m_finger);
            m_down = false;
        }
        engine::Vec2 at(game.playX, game.playY);
        emit(TouchAction::Kind::Down, at);
        emit(TouchAction::Kind::Up, at);
        return actions;
    }

    // The nearest note worth catching; raising notes count as nearer.
    const gameview::NoteView* target = nullptr;
    engine::Vec2 targetAt;
    float best = std::numeric_limits<float>::max();
    engine::Size win(game.fieldWidth, game.fieldHeight);
    for (const gameview::NoteView& note : game.notes) {
        if (note.type == gameview::kHalvingNote)
            continue;
        engine::Vec2 at(note.x, note.y);
        if (at.x < 0 || at.y < 0 || at.x > win.width || at.y > win.height)
            continue;
        // With no finger down, distances count from the spot where it will land below.
        engine::Vec2 from = m_down ? m_finger : engine::Vec2(win.width * 0.5f, win.height * 0.25f);
        float dx = at.x - from.x, dy = at.y - from.y;
        float distance = std::sqrt(dx * dx + dy * dy);
        // A raising note 100 units away counts as 50 and beats an ordinary one at 60.
        if (note.type == gameview::kRaisingNote)
            distance *= 0.5f;
        if (distance < best) {
            best = distance;
            target = &note;
            targetAt = at;
        }
    }
    if (!target)
        return actions;
    if (!m_down) {
        m_finger = engine::Vec2(win.width * 0.5f, win.height * 0.25f);
        emit(TouchAction::Kind::Down, m_finger);
        m_down = true;
    }
    engine::Vec2 d = targetAt - m_finger;
    float length = std::sqrt(d.x * d.x + d.y * d.y);
    // With 70 units to go, d is scaled by 35 / 70; a shorter way is covered whole, and a length of
    // 0 never divides.
    if (length > kFingerSpeed)
        d = d * (kFingerSpeed / length);
    m_finger = m_finger + d;
    emit(TouchAction::Kind::Move, m_finger);
    return actions;
}

} // namespace host
