/*
 * Reads an input script into a flat list of events ordered by frame. Each line is checked for
 * text, stripped of its comment and split into words; the second word then selects a row of
 * kEvents, whose function turns the line into one or more events. Since a drag reaches into later
 * frames, the events are gathered with a sequence number and sorted at the end. loadScript only
 * reads the file and hands its text to parseScript.
 */
#include "host/runner/Script.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

namespace {

// The whole word must be a decimal number within the limits; `out` is left alone on failure. errno
// is cleared first because strtol reports overflow through it.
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

bool toCoordinate(const std::string& s, float& out) {
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    // strtod also accepts "nan" and "inf". A NaN would slip past the size comparison, which is
    // false for it, so isfinite is needed as well. Negative coordinates are allowed, down to -1e6.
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
            // The carriage return is let through so that files with CRLF line ends work; the word
            // splitting later treats it as white space.
            if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F)
                return false;
            continue;
        }
        // The lead byte tells how many continuation bytes follow: 0xE2 asks for two. A
        // continuation byte in the lead place gives 0 and is refused, and so are 0xC0 and 0xC1,
        // which could only begin overlong forms.
        const size_t more = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
        if (more == 0 || b == 0xC0 || b == 0xC1)
            return false;
        for (size_t k = 1; k <= more; ++k)
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80)
                return false;
        // Skips the continuation bytes; the loop's own step covers the lead byte.
        i += more;
    }
    return true;
}

using Words = std::vector<std::string>;

// Reads w[at] and w[at + 1] without a bounds check, relying on parseScript to compare the word
// count with the row first.
bool point(const Words& w, std::size_t at, float& x, float& y) {
    return toCoordinate(w[at], x) && toCoordinate(w[at + 1], y);
}

// One event at the line's frame and place.
template <ScriptEvent::Kind kind> bool single(const Words& w, ScriptEvent e, std::vector<ScriptEvent>& out) {
    if (!point(w, 2, e.x, e.y))
        return false;
    e.kind = kind;
    out.push_back(e);
    return true;
}

// One event at the line's frame, nowhere in particular.
template <ScriptEvent::Kind kind> bool bare(const Words&, ScriptEvent e, std::vector<ScriptEvent>& out) {
    e.kind = kind;
    out.push_back(e);
    return true;
}

// Both events carry the same frame, so their order rests on the down being pushed before the up.
bool tap(const Words& w, ScriptEvent e, std::vector<ScriptEvent>& out) {
    if (!point(w, 2, e.x, e.y))
        return false;
    e.kind = ScriptEvent::Kind::Down;
    out.push_back(e);
    e.kind = ScriptEvent::Kind::Up;
    out.push_back(e);
    return true;
}

// Down at FRAME, one move a frame over STEPS frames, up after the last move.
bool drag(const Words& w, ScriptEvent e, std::vector<ScriptEvent>& out) {
    float x1, y1, x2, y2;
    long steps = 0;
    if (!point(w, 2, x1, y1) || !point(w, 4, x2, y2) || !toLong(w[6], 1, 100000, steps))
        return false;
    e.kind = ScriptEvent::Kind::Down;
    e.x = x1;
    e.y = y1;
    out.push_back(e);
    // "10 drag 0 0 100 50 4" gives a down at frame 10, moves at frames 11 to 14 with x at 25, 50,
    // 75 and 100 and y at 12.5, 25, 37.5 and 50, then an up at frame 15. Counting from 1 makes t
    // reach 1 on the last step, so the moves end at the target.
    for (long s = 1; s <= steps; ++s) {
        ScriptEvent m;
        m.kind = ScriptEvent::Kind::Move;
        m.frame = e.frame + s;
        float t = static_cast<float>(s) / static_cast<float>(steps);
        m.x = x1 + (x2 - x1) * t;
        m.y = y1 + (y2 - y1) * t;
        out.push_back(m);
    }
    ScriptEvent u;
    u.kind = ScriptEvent::Kind::Up;
    u.frame = e.frame + steps + 1;
    u.x = x2;
    u.y = y2;
    out.push_back(u);
    return true;
}

// One row an event: its word, how many words its line has (frame and event
// included), what the line must say when it does not fit, and the events it makes.
struct EventRow {
    const char* verb;
    std::size_t words;
    const char* usage;
    bool (*expand)(const Words& w, ScriptEvent e, std::vector<ScriptEvent>& out);
};

// A new event needs just a row here and a function to expand it. The word count must cover each
// index that function reads: drag reads up to w[6], hence 7.
const EventRow kEvents[] = {
    {"tap", 4, "takes X Y", tap},
    {"down", 4, "takes X Y", single<ScriptEvent::Kind::Down>},
    {"move", 4, "takes X Y", single<ScriptEvent::Kind::Move>},
    {"up", 4, "takes X Y", single<ScriptEvent::Kind::Up>},
    {"drag", 7, "takes X1 Y1 X2 Y2 STEPS (STEPS from 1 to 100000)", drag},
    {"back", 2, "takes nothing after it", bare<ScriptEvent::Kind::Back>},
    {"background", 2, "takes nothing after it", bare<ScriptEvent::Kind::Background>},
    {"foreground", 2, "takes nothing after it", bare<ScriptEvent::Kind::Foreground>},
};

} // namespace

// `events` is replaced only when the whole script is good; on failure it keeps what it held. A
// text with no events succeeds and gives an empty list.
bool parseScript(const std::string& text, std::vector<ScriptEvent>& events, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    std::vector<std::pair<long, std::pair<int, ScriptEvent>>> ordered; // frame, (sequence, event)
    int sequence = 0;
    std::vector<ScriptEvent> made;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Not a script at all (a picture, a song): say so without echoing its bytes.
        if (!isText(line)) {
            error = "script line " + std::to_string(lineNumber) + ": not text";
            return false;
        }
        // The comment is cut before the split, so "5 back # leave" has two words. The text check
        // above has already covered the comment too.
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        Words w;
        for (std::string word; words >> word;)
            w.push_back(word);
        // Blank and comment lines are skipped after they were counted, so the line numbers in
        // errors match the file.
        if (w.empty())
            continue;
        auto fail = [&](const std::string& why) {
            error = "script line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        ScriptEvent e;
        // Half of LONG_MAX leaves room for a drag, whose last event lies up to 100001 frames after
        // its first, without overflow.
        if (!toLong(w[0], 1, LONG_MAX / 2, e.frame))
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
        made.clear();
        // The count must be tested before expand runs, because the expanding functions index the
        // words unchecked.
        if (w.size() != row->words || !row->expand(w, e, made))
            return fail(verb + " " + row->usage);
        for (const ScriptEvent& m : made)
            ordered.push_back({m.frame, {sequence++, m}});
    }
    // If a drag starts at frame 10 and the next line taps at frame 12, the drag's move at 12 sorts
    // before the tap, as its sequence number is lower. The down and up of a tap keep their order
    // in the same way.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second.first < b.second.first;
    });
    events.clear();
    for (auto& o : ordered)
        events.push_back(o.second.second);
    return true;
}

bool loadScript(const std::string& path, std::vector<ScriptEvent>& events, std::string& error) {
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the script " + path;
        return false;
    }
    std::stringstream text;
    // An empty file puts `text` in a failed state, but str() still returns an empty string, which
    // parses to no events.
    text << file.rdbuf();
    return parseScript(text.str(), events, error);
}

} // namespace host
