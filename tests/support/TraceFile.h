#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace support {

// A flat JSON object of a trace: each key's value as written.
using Record = std::map<std::string, std::string>;

Record parseRecord(const std::string& line);

// A trace file of the tonefall command: its frame lines and its events.
struct Trace {
    std::vector<Record> frames; // frame N at index N - 1
    std::vector<std::pair<long, std::string>> events;
    int number(long frame, const char* key) const { return std::stoi(frames.at(frame - 1).at(key)); }
    std::string text(long frame, const char* key) const { return frames.at(frame - 1).at(key); }
    long firstEvent(const std::string& e, long from = 0) const;
    int total(const char* key) const;
};

// A running game may be half-way through writing its last line: only whole lines count.
Trace readTrace(const std::string& path);

// Frame lines in a trace written so far.
int framesTraced(const std::string& path);

} // namespace support
