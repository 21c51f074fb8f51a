/*
 * Reads the trace a running or finished game writes, one flat JSON object per line. readTrace
 * sorts the parsed lines into events and frames, which the Trace lookups then search or add up;
 * framesTraced only counts, for use while the game still runs.
 */
#include "TraceFile.h"

#include "Process.h"

namespace support {

// Expects no spaces between tokens. In {"frame":12,"event":"x"} the first key's quote is at 1, its
// value spans 9 to 10, and i moves past the comma to 12, the next quote.
Record parseRecord(const std::string& line) {
    Record r;
    size_t i = 1;
    while (i < line.size() && line[i] == '"') {
        const size_t keyEnd = line.find('"', i + 1);
        const std::string key = line.substr(i + 1, keyEnd - i - 1);
        size_t v = keyEnd + 2, end = v;
        if (line[v] == '"') {
            end = v + 1;
            // A backslash skips the character after it, so an escaped quote does not end the
            // value; escapes stay undecoded.
            while (line[end] != '"')
                end += line[end] == '\\' ? 2 : 1;
            r[key] = line.substr(v + 1, end - v - 1);
            ++end;
        } else {
            end = line.find_first_of(",}", v);
            r[key] = line.substr(v, end - v);
        }
        i = end + 1;
    }
    return r;
}

long Trace::firstEvent(const std::string& e, long from) const {
    for (const auto& ev : events)
        if (ev.second == e && ev.first >= from)
            return ev.first;
    return -1;
}

int Trace::total(const char* key) const {
    int sum = 0;
    for (const Record& r : frames)
        sum += std::stoi(r.at(key));
    return sum;
}

Trace readTrace(const std::string& path) {
    Trace t;
    std::string text = readFile(path);
    // Cuts everything after the last newline, or the whole text when there is none, since
    // parseRecord needs complete lines.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    for (const std::string& line : linesOf(text)) {
        Record r = parseRecord(line);
        if (r.count("event"))
            t.events.push_back({std::stol(r["frame"]), r["event"]});
        else
            t.frames.push_back(r);
    }
    return t;
}

int framesTraced(const std::string& path) {
    int n = 0;
    for (const std::string& line : linesOf(readFile(path)))
        n += line.find("\"state\"") != std::string::npos;
    return n;
}

} // namespace support
