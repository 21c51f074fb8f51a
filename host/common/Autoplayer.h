#pragma once

#include "app/GameView.h"
#include "engine/Types.h"

#include <vector>

namespace host {

// A touch the autoplayer makes, in frame pixels from the top left.
struct TouchAction {
    enum class Kind { Down, Move, Up };
    Kind kind;
    float x;
    float y;
};

// Plays the game through real touches: taps Play whenever it shows, and otherwise
// keeps one finger down and slides it toward the nearest note worth catching
// (raising and ordinary notes; halving notes are never chased).
class Autoplayer {
public:
    // Design units the finger travels per frame at most.
    static constexpr float kFingerSpeed = 35.0f;

    std::vector<TouchAction> step(const gameview::GameView& game);
    bool fingerDown() const { return m_down; }

private:
    bool m_down = false;
    engine::Vec2 m_finger; // design units
};

// Design units (origin bottom left) to frame pixels (origin top left) through the running view.
engine::Vec2 designToFrame(const engine::Vec2& design);

} // namespace host
