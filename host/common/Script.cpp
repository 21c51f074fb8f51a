/*
 * Reads a script of input events in full, then plays it back by frame. Each text line is split
 * into words, matched against a table of events and kept as one compact entry, and the entries are
 * sorted by frame. Playback turns entries into events only when their frame is asked for, so a
 * drag is worked out step by step from its start frame. Entries still producing events wait in a
 * running list between calls, as indexes into the sorted lines, so those lines must not change
 * during playback.
 */
#include "host/common/Script.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

namespace {

// The whole word must be a decimal number within min and max. A stray tail as in "12x" leaves *end
// nonzero, and a value too big for a long sets errno, which is why errno is cleared first. `out`
// is written only on success.
bool toLong(const std::string& s, long min, long max, long& out) {
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (errno || *end || v < min || v > max)
        return false;
    out = v;
    return true;
}

// Fractions and negative places are accepted, up to a million either way. strtod also reads "nan"
// and "inf", so finiteness needs its own test.
bool toCoordinate(const std::string& s, float& out) {
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (errno || *end || !std::isfinite(v) || std::fabs(v) > 1e6)
        return false;
    out = static_cast<float>(v);
    return true;
}

// Printable characters, tabs and UTF-8 sequences; no other control byte.
bool isText(const std::string& line) {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const size_t n = line.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            // A carriage return passes, so files with CRLF line ends work: the word split later
            // drops it as white space.
            if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F)
                return false;
            continue;
        }
        // The lead byte tells how many continuation bytes follow. A continuation byte standing
        // first gives 0 and fails; 0xC0 and 0xC1 could begin only overlong forms of ASCII.
        const size_t more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
        if (more == 0 || b == 0xC0 || b == 0xC1)
            return false;
        for (size_t k = 1; k <= more; ++k)
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
        i += more;
    }
    return true;
}

using Words = std::vector<std::string>;

// Reads w[at] and w[at + 1] unchecked: parseScript compares the word count with the event's row
// before any reader runs.
bool point(const Words& w, std::size_t at, float& x, float& y) {
    return toCoordinate(w[at], x) && toCoordinate(w[at + 1], y);
}

// One event at the line's frame and place.
template <ScriptLine::Kind kind> bool placed(const Words& w, ScriptLine& line) {
    line.kind = kind;
    return point(w, 2, line.x1, line.y1);
}

// One event at the line's frame, nowhere in particular.
template <ScriptLine::Kind kind> bool bare(const Words&, ScriptLine& line) {
    line.kind = kind;
    return true;
}

bool drag(const Words& w, ScriptLine& line) {
    line.kind = ScriptLine::Kind::Drag;
    // At least one step, because eventsOf divides by the step count.
    return point(w, 2, line.x1, line.y1) && point(w, 4, line.x2, line.y2) &&
           toLong(w[6], 1, 100000, line.steps);
}

// One row an event: its word, how many words its line has (frame and event
// included), what the line must say when it does not fit, and the events it makes.
struct EventRow {
    const char* verb;
    std::size_t words;
    const char* usage;
    bool (*read)(const Words& w, ScriptLine& line);
};

// The count takes in the frame and the event: "10 tap 5 6" has 4 words.
const EventRow kEvents[] = {
    {"tap", 4, "takes X Y", placed<ScriptLine::Kind::Tap>},
    {"down", 4, "takes X Y", placed<ScriptLine::Kind::Down>},
    {"move", 4, "takes X Y", placed<ScriptLine::Kind::Move>},
    {"up", 4, "takes X Y", placed<ScriptLine::Kind::Up>},
    {"drag", 7, "takes X1 Y1 X2 Y2 STEPS (STEPS from 1 to 100000)", drag},
    {"back", 2, "takes nothing after it", bare<ScriptLine::Kind::Back>},
    {"background", 2, "takes nothing after it", bare<ScriptLine::Kind::Background>},
    {"foreground", 2, "takes nothing after it", bare<ScriptLine::Kind::Foreground>},
};

ScriptEvent event(ScriptEvent::Kind kind, long frame, float x, float y) {
    ScriptEvent e;
    e.kind = kind;
    e.frame = frame;
    e.x = x;
    e.y = y;
    return e;
}

// The events of `line` in `frame`; false once the line has none after it.
bool eventsOf(const ScriptLine& line, long frame, std::vector<ScriptEvent>& out) {
    using K = ScriptEvent::Kind;
    switch (line.kind) {
    case ScriptLine::Kind::Tap:
        out.push_back(event(K::Down, frame, line.x1, line.y1));
        out.push_back(event(K::Up, frame, line.x1, line.y1));
        return false;
    case ScriptLine::Kind::Down:
        out.push_back(event(K::Down, frame, line.x1, line.y1));
        return false;
    case ScriptLine::Kind::Move:
        out.push_back(event(K::Move, frame, line.x1, line.y1));
        return false;
    case ScriptLine::Kind::Up:
        out.push_back(event(K::Up, frame, line.x1, line.y1));
        return false;
    case ScriptLine::Kind::Back:
        out.push_back(event(K::Back, frame, 0.0f, 0.0f));
        return false;
    case ScriptLine::Kind::Background:
        out.push_back(event(K::Background, frame, 0.0f, 0.0f));
        return false;
    case ScriptLine::Kind::Foreground:
        out.push_back(event(K::Foreground, frame, 0.0f, 0.0f));
        return false;
    case ScriptLine::Kind::Drag: {
        // For "10 drag 0 0 100 0 4", frame 10 is the down at x 0, frames 11 to 14 move to 25, 50,
        // 75 and 100, and frame 15 is the up at 100. A drag thus lasts its steps plus two frames.
        const long step = frame - line.frame;
        if (step == 0) {
            out.push_back(event(K::Down, frame, line.x1, line.y1));
            return true;
        }
        if (step <= line.steps) {
            const float t = static_cast<float>(step) / static_cast<float>(line.steps);
            out.push_back(
                event(K::Move, frame, line.x1 + (line.x2 - line.x1) * t, line.y1 + (line.y2 - line.y1) * t));
            return true;
        }
        out.push_back(event(K::Up, frame, line.x2, line.y2));
        return false;
    }
    }
    return false;
}

} // namespace

// Each pass handles one frame, the earliest with something due, until that lies beyond `frame`. A
// caller that skips frames still gets everything in between, with each event carrying its own
// frame; asking again for the same frame adds nothing.
void Script::take(long frame, std::vector<ScriptEvent>& out) {
    for (;;) {
        // The next frame in which anything happens.
        long at = m_nextLine < m_lines.size() ? m_lines[m_nextLine].frame : LONG_MAX;
        for (const Running& r : m_running)
            at = std::min(at, r.next);
        // LONG_MAX means that no line is waiting or running. No real event reaches it, since
        // parseScript holds start frames to half of it and steps to 100000.
        if (at == LONG_MAX || at > frame)
            return;
        // Lines starting now join the running ones by their place in the file, not by when they
        // began. If the file has a tap at 12 and below it a drag from 10, the tap still comes
        // before the drag's move in frame 12.
        for (; m_nextLine < m_lines.size() && m_lines[m_nextLine].frame == at; ++m_nextLine) {
            const Running joining{m_nextLine, at};
            const auto place = std::upper_bound(m_running.begin(), m_running.end(), joining,
                                                [&](const Running& a, const Running& b) {
                                                    return m_lines[a.line].order < m_lines[b.line].order;
                                                });
            m_running.insert(place, joining);
        }
        // Finished lines are squeezed out in place: `kept` never passes `i`, so no unread entry is
        // overwritten and the file order survives.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_running.size(); ++i) {
            Running r = m_running[i];
            if (r.next == at) {
                if (!eventsOf(m_lines[r.line], at, out))
                    continue;
                // An unfinished line has something in every frame until it ends, so it is due
                // again in the very next one.
                r.next = at + 1;
            }
            m_running[kept++] = r;
        }
        m_running.resize(kept);
    }
}

bool parseScript(const std::string& text, Script& script, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    std::vector<ScriptLine> lines;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so an error names the line an editor shows.
        ++lineNumber;
        // Not a script at all (a picture, a song): say so without echoing its bytes.
        if (!isText(line)) {
            error = "script line " + std::to_string(lineNumber) + ": not text";
            return false;
        }
        // A comment runs from the hash to the end of the line, and may follow an event.
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        Words w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        auto fail = [&](const std::string& why) {
            error = "script line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        ScriptLine parsed;
        // Half of LONG_MAX leaves room for a drag's steps and its final up without overflow.
        if (!toLong(w[0], 1, LONG_MAX / 2, parsed.frame))
            return fail("expected a frame number from 1 on, got '" + w[0] + "'");
        if (w.size() < 2)
            return fail("missing the event after the frame number");
        const std::string& verb = w[1];
        const EventRow* row = nullptr;
        for (const EventRow& r : kEvents)
            if (verb == r.verb)
                row = &r;
        if (!row)
            return fail("unknown event '" + verb + "'");
        // The count is tested first, as the readers index the words without looking at the size.
        if (w.size() != row->words || !row->read(w, parsed))
            return fail(verb + " " + row->usage);
        // Counts only the lines that hold an event. It is taken before the sort, which would
        // otherwise lose the file's order.
        parsed.order = static_cast<int>(lines.size());
        lines.push_back(parsed);
    }
    // Frames may be written in any sequence; playback needs them ascending, as it moves through
    // the lines with a single index.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const ScriptLine& a, const ScriptLine& b) { return a.frame < b.frame; });
    // Reached only when every line parsed, so a failure leaves the caller's script as it was. The
    // fresh Script also drops the old position and running entries, which index the old lines.
    script = Script();
    script.m_lines = std::move(lines);
    return true;
}

// An empty file is a valid script without events.
bool loadScript(const std::string& path, Script& script, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the script " + path;
        return false;
    }
    std::stringstream text;
    text << file.rdbuf();
    return parseScript(text.str(), script, error);
}

} // namespace host
