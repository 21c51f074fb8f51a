/*
 * Writes a trace as lines of JSON, one object for each frame or event. Lines gather in memory and
 * go to the file in batches; the count of bytes written moves only after a whole batch, so it
 * marks the end of a line to cut back to when a write fails. The first error ends the output and
 * is kept: later lines are dropped quietly, and close reports the failure. Opening again starts
 * afresh.
 */
#include "host/common/Trace.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {
// JSON has no word for infinity or NaN, so these become null. Nine significant digits are enough
// to read the same float back: 0.1f is written as 0.100000001.
std::string number(float value) {
    if (!std::isfinite(value))
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}
} // namespace

FrameRecord frameRecord(long frame, const gameview::GameView& game) {
    FrameRecord r;
    r.frame = frame;
    r.state = game.state;
    r.sum = game.loudness;
    // Without a scene the record holds just the frame, the state and the loudness; the other
    // fields keep their initial values.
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

namespace {
constexpr size_t kFlushBytes = 4096;
} // namespace

// The result of close is lost here, so a caller that wants to know of a failed write calls close
// itself.
TraceWriter::~TraceWriter() {
    close();
}

// With `append` the file's whole lines stay and new ones follow; otherwise it is emptied.
bool TraceWriter::open(const std::string& path, std::string& error, bool append) {
    close();
    m_path = path;
    m_error.clear();
    m_pending.clear();
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (m_fd < 0) {
        error = "--trace: cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    // Only a regular file has a size to go on from; a pipe or a device counts from 0 and is not
    // searched for a cut line.
    m_written = append && fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    if (m_written > 0) {
        // The trace's own descriptor is write-only, so finding the last line end takes a second
        // one.
        const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (reader >= 0) {
            m_written = cutToWholeLines(reader, m_fd, m_written);
            ::close(reader);
        }
    }
    return true;
}

// A run that ended in the middle of a line (killed, a full disk) leaves part of one:
// it is no line, and the lines that follow must not be glued onto it.
long long TraceWriter::cutToWholeLines(int reader, int fd, long long size) {
    char chunk[4096];
    // Searches backwards a chunk at a time, so a long trace is not read whole. With 10000 bytes
    // the first chunk starts at 5904; a last newline at byte 5999 is found with i = 96 and the
    // file is cut to 6000.
    for (long long end = size; end > 0;) {
        const long long start = end > static_cast<long long>(sizeof chunk) ? end - sizeof chunk : 0;
        const ssize_t got = pread(reader, chunk, static_cast<size_t>(end - start), static_cast<off_t>(start));
        if (got != end - start)
            return size; // unreadable: leave the file as it is
        for (long long i = end - start; i > 0; --i)
            if (chunk[i - 1] == '\n') {
                const long long whole = start + i;
                if (whole != size && ftruncate(fd, static_cast<off_t>(whole)) != 0)
                    return size;
                return whole;
            }
        end = start;
    }
    // No newline anywhere: all of it is one unfinished line, so nothing is kept.
    return ftruncate(fd, 0) == 0 ? 0 : size;
}

void TraceWriter::flush() {
    if (m_fd < 0 || m_pending.empty())
        return;
    // write may take only a part, so the loop goes on from where it stopped; a signal before any
    // byte just means trying again.
    for (size_t done = 0; done < m_pending.size();) {
        const ssize_t n = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The message is made first, because the calls below may change errno. A write of 0
            // bytes sets no errno and is reported as a full disk.
            m_error = "cannot write " + m_path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            // A part of a line is no line: back to the whole lines (a device cannot be cut).
            const bool cut = ftruncate(m_fd, static_cast<off_t>(m_written)) == 0;
            (void)cut;
            ::close(m_fd);
            // From here on add and flush do nothing, while m_error makes close return false.
            m_fd = -1;
            m_pending.clear();
            return;
        }
        done += static_cast<size_t>(n);
    }
    m_written += static_cast<long long>(m_pending.size());
    m_pending.clear();
}

// Takes whole lines with their newline, so that each batch ends at a line's end.
void TraceWriter::add(const std::string& line) {
    if (m_fd < 0)
        return;
    m_pending += line;
    if (m_pending.size() >= kFlushBytes)
        flush();
}

bool TraceWriter::close() {
    flush();
    if (m_fd >= 0) {
        // Closing can fail too, but an earlier write error is the one kept.
        if (::close(m_fd) != 0 && m_error.empty())
            m_error = "cannot write " + m_path + ": " + std::strerror(errno);
        m_fd = -1;
    }
    return m_error.empty();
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

// Tests for an open file before formatting, which spares the work when no trace is being written.
void TraceWriter::writeFrame(const FrameRecord& record) {
    if (m_fd < 0)
        return;
    add(formatFrame(record) + '\n');
}

// The event goes in unescaped, so it must be a plain word without quotes, backslashes or control
// characters.
void TraceWriter::writeEvent(long frame, const char* event) {
    if (m_fd < 0)
        return;
    add("{\"frame\":" + std::to_string(frame) + ",\"event\":\"" + event + "\"}\n");
}

} // namespace host
