/*
 * Copies what the game's view shows after a frame into a flat record and writes it as one JSON
 * object on a line of its own. frameRecord takes the values, formatFrame turns them into text, and
 * writeFrame adds the line break and passes the line to the file that open made. Frame and event
 * lines are dropped while no file is open, so callers may write without asking isOpen.
 */
#include "host/runner/Trace.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace host {

namespace {
std::string number(float value) {
    // JSON has no spelling for NaN or infinity, so these become null and the line still parses.
    if (!std::isfinite(value))
        return "null";
    char text[32];
    // Nine significant digits are enough to read the same float back.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}
} // namespace

FrameRecord frameRecord(long frame, const gameview::GameView& game) {
    FrameRecord r;
    r.frame = frame;
    r.state = game.state;
    r.sum = game.loudness;
    // Without a scene only frame, state and sum are taken; the rest keeps the defaults of
    // FrameRecord.
    if (!game.hasScene)
        return r;
    r.score = game.score;
    r.multiplier = game.multiplier;
    r.notes = game.notes.size();
    r.angle = game.angle;
    r.title = game.titleShown;
    r.play = game.playShown;
    r.scoreText = game.scoreText;
    r.multiplierText = game.multiplierText;
    r.spawned = game.spawned;
    r.caught = game.caught;
    return r;
}

TraceWriter::~TraceWriter() {
    close();
}

bool TraceWriter::open(const std::string& path, std::string& error, bool append) {
    // A second open must not leak the first file.
    close();
    m_file = std::fopen(path.c_str(), append ? "a" : "w");
    if (!m_file) {
        error = "--trace: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void TraceWriter::close() {
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

std::string TraceWriter::escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string TraceWriter::formatFrame(const FrameRecord& r) {
    std::string s =
        "{\"frame\":" + std::to_string(r.frame) + ",\"state\":" + std::to_string(r.state) +
        ",\"score\":" + std::to_string(r.score) + ",\"multiplier\":" + std::to_string(r.multiplier) +
        ",\"notes\":" + std::to_string(r.notes) + ",\"angle\":" + number(r.angle) +
        ",\"sum\":" + number(r.sum) + ",\"title\":" + (r.title ? "true" : "false") +
        ",\"play\":" + (r.play ? "true" : "false") + ",\"scoreText\":\"" + escape(r.scoreText) +
        "\",\"multiplierText\":\"" + escape(r.multiplierText) +
        "\",\"spawned\":" + std::to_string(r.spawned) + ",\"caught\":" + std::to_string(r.caught) + "}";
    return s;
}

void TraceWriter::writeFrame(const FrameRecord& record) {
    if (!m_file)
        return;
    std::string line = formatFrame(record);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), m_file);
}

void TraceWriter::writeEvent(long frame, const char* event) {
    if (!m_file)
        return;
    std::fprintf(m_file, "{\"frame\":%ld,\"event\":\"%s\"}\n", frame, event);
}

} // namespace host
