#pragma once

#include "app/GameView.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// The state of the game after one frame, as the trace records it.
struct FrameRecord {
    long frame = 0;
    int state = 0;
    int score = 0;
    int multiplier = 0;
    std::size_t notes = 0;
    float angle = 0.0f;
    float sum = 0.0f;
    bool title = false;
    bool play = false;
    std::string scoreText;
    std::string multiplierText;
    uint64_t spawned = 0;
    uint64_t caught = 0;
};

// The record of a frame, read off the game's view. The counts are its running totals.
FrameRecord frameRecord(long frame, const gameview::GameView& game);

// JSON Lines: one object per frame and one per event.
class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter();
    // With `append`, the lines go after those already in the file.
    bool open(const std::string& path, std::string& error, bool append = false);
    bool isOpen() const { return m_file != nullptr; }
    void writeFrame(const FrameRecord& record);
    void writeEvent(long frame, const char* event);
    void close();

    static std::string formatFrame(const FrameRecord& record);
    static std::string escape(const std::string& text);

private:
    std::FILE* m_file = nullptr;
};

} // namespace host
