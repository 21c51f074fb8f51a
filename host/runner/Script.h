#pragma once

#include <string>
#include <vector>

namespace host {

// One scripted input event, in surface pixels from the top left.
struct ScriptEvent {
    enum class Kind { Down, Move, Up, Back, Background, Foreground };
    long frame = 0;
    Kind kind = Kind::Down;
    float x = 0.0f;
    float y = 0.0f;
};

// Parses a script; taps and drags are expanded into downs, moves and ups. The
// events come out sorted by frame, in file order within a frame. On failure
// returns false with an error naming the line.
bool parseScript(const std::string& text, std::vector<ScriptEvent>& events, std::string& error);
bool loadScript(const std::string& path, std::vector<ScriptEvent>& events, std::string& error);

} // namespace host
