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

// One line of a script as written: a drag stays one line however many frames it
// lasts, so that a script takes memory after its size, not its step counts.
struct ScriptLine {
    enum class Kind { Tap, Down, Move, Up, Drag, Back, Background, Foreground };
    long frame = 0;
    Kind kind = Kind::Tap;
    float x1 = 0.0f, y1 = 0.0f; // the place; a drag's start
    float x2 = 0.0f, y2 = 0.0f; // a drag's end
    long steps = 0;             // a drag's moves, one a frame
    int order = 0;              // the line's place in the file
};

// A parsed script, handing out its events as the frames come: a tap is a down and an
// up; a drag is a down at its frame, one move a frame over its steps and an up after
// the last move.
class Script {
public:
    // Appends the events of every frame up to `frame` not handed out yet, in frame
    // order and, within a frame, in the file's order.
    void take(long frame, std::vector<ScriptEvent>& out);
    bool empty() const { return m_lines.empty(); }

private:
    friend bool parseScript(const std::string& text, Script& script, std::string& error);
    struct Running {
        std::size_t line;
        long next; // the frame of its next event
    };
    std::vector<ScriptLine> m_lines; // by frame, in file order within a frame
    std::size_t m_nextLine = 0;
    std::vector<Running> m_running; // in file order
};

// Parses a script. On failure returns false with an error naming the line.
bool parseScript(const std::string& text, Script& script, std::string& error);
bool loadScript(const std::string& path, Script& script, std::string& error);

} // namespace host
