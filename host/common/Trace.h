#pragma once

#include "app/GameView.h"

#include <cstdint>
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

// JSON Lines: one object per frame and one per event. Lines go to the file a few
// kilobytes at a time, always whole; the first write that fails (a full disk) cuts
// the file back to the whole lines before it and stops the trace, with the reason
// in error().
class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    // With `append`, the lines go after the whole lines already in the file (a part
    // of a line at its end is cut off).
    bool open(const std::string& path, std::string& error, bool append = false);
    bool isOpen() const { return m_fd >= 0; }
    void writeFrame(const FrameRecord& record);
    void writeEvent(long frame, const char* event);
    // Writes what is pending and closes the file; false when the trace failed.
    bool close();
    bool failed() const { return !m_error.empty(); }
    // "cannot write PATH: REASON" after a failure.
    const std::string& error() const { return m_error; }

    static std::string formatFrame(const FrameRecord& record);
    static std::string escape(const std::string& text);

private:
    static long long cutToWholeLines(int reader, int fd, long long size);
    void add(const std::string& line);
    void flush();

    int m_fd = -1;
    std::string m_path;
    std::string m_pending;
    long long m_written = 0; // bytes of whole lines in the file
    std::string m_error;
};

} // namespace host
