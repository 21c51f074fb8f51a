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
            if ((b < 0x20 && b != '\t' && b != '\r') || b == 0x7F)
                return false;
            continue;
        }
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
} // namespace

bool parseScript(const std::string& text, std::vector<ScriptEvent>& events, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    std::vector<std::pair<long, std::pair<int, ScriptEvent>>> ordered; // frame, (sequence, event)
    int sequence = 0;
    auto add = [&](const ScriptEvent& e) { ordered.push_back({e.frame, {sequence++, e}}); };
    while (std::getline(in, line)) {
        ++lineNumber;
        // Not a script at all (a picture, a song): say so without echoing its bytes.
        if (!isText(line)) {
            error = "script line " + std::to_string(lineNumber) + ": not text";
            return false;
        }
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        auto fail = [&](const std::string& why) {
            error = "script line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        ScriptEvent e;
        if (!toLong(w[0], 1, LONG_MAX / 2, e.frame))
            return fail("expected a frame number from 1 on, got '" + w[0] + "'");
        if (w.size() < 2)
            return fail("missing the event after the frame number");
        const std::string& verb = w[1];
        auto point = [&](std::size_t at, float& x, float& y) {
            return toCoordinate(w[at], x) && toCoordinate(w[at + 1], y);
        };
        if (verb == "tap" || verb == "down" || verb == "move" || verb == "up") {
            if (w.size() != 4 || !point(2, e.x, e.y))
                return fail(verb + " takes X Y");
            if (verb == "tap") {
                e.kind = ScriptEvent::Kind::Down;
                add(e);
                e.kind = ScriptEvent::Kind::Up;
                add(e);
            } else {
                e.kind = verb == "down"   ? ScriptEvent::Kind::Down
                         : verb == "move" ? ScriptEvent::Kind::Move
                                          : ScriptEvent::Kind::Up;
                add(e);
            }
        } else if (verb == "drag") {
            float x1, y1, x2, y2;
            long steps = 0;
            if (w.size() != 7 || !point(2, x1, y1) || !point(4, x2, y2) || !toLong(w[6], 1, 100000, steps))
                return fail("drag takes X1 Y1 X2 Y2 STEPS (STEPS from 1 to 100000)");
            // Down at FRAME, one move a frame over STEPS frames, up after the last move.
            e.kind = ScriptEvent::Kind::Down;
            e.x = x1;
            e.y = y1;
            add(e);
            for (long s = 1; s <= steps; ++s) {
                ScriptEvent m;
                m.kind = ScriptEvent::Kind::Move;
                m.frame = e.frame + s;
                float t = static_cast<float>(s) / static_cast<float>(steps);
                m.x = x1 + (x2 - x1) * t;
                m.y = y1 + (y2 - y1) * t;
                add(m);
            }
            ScriptEvent u;
            u.kind = ScriptEvent::Kind::Up;
            u.frame = e.frame + steps + 1;
            u.x = x2;
            u.y = y2;
            add(u);
        } else if (verb == "back" || verb == "background" || verb == "foreground") {
            if (w.size() != 2)
                return fail(verb + " takes nothing after it");
            e.kind = verb == "back"         ? ScriptEvent::Kind::Back
                     : verb == "background" ? ScriptEvent::Kind::Background
                                            : ScriptEvent::Kind::Foreground;
            add(e);
        } else {
            return fail("unknown event '" + verb + "'");
        }
    }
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
    text << file.rdbuf();
    return parseScript(text.str(), events, error);
}

} // namespace host
