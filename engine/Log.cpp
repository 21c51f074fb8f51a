/*
 * Formats log lines and sends each to the installed sink, or to stderr when there is none. One
 * mutex guards sink, user pointer and threshold and is held during output, so lines from several
 * threads do not mix.
 */
#include "engine/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace engine {

namespace {
std::mutex g_logMutex;
LogSink g_sink = nullptr;
void* g_sinkUser = nullptr;
int g_threshold = 0;

char priorityLetter(int priority) {
    switch (priority) {
    case 2:
        return 'V';
    case LOG_DEBUG:
        return 'D';
    case LOG_INFO:
        return 'I';
    case LOG_WARN:
        return 'W';
    case LOG_ERROR:
        return 'E';
    case 7:
        return 'F';
    default:
        return '?';
    }
}
} // namespace

std::string visibleText(const char* text) {
    std::string out;
    int continuations = 0; // bytes still due in the UTF-8 sequence under way
    for (const char* p = text ? text : ""; *p; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        const bool continuation = (b & 0xC0) == 0x80;
        // Decided before the count changes. In C3 89 the byte 89 is due and stays; alone it would
        // be written as \x89.
        bool control = b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0 && continuations == 0);
        if (continuation && continuations > 0) {
            --continuations;
        } else {
            continuations = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
            // U+0080 to U+009F, as UTF-8.
            const auto next = static_cast<unsigned char>(p[1]);
            // These control characters take two bytes, so both are escaped and skipped together:
            // C2 85 becomes \xc2\x85. At the end of the text, next is the terminator and does not
            // match.
            if (b == 0xC2 && next >= 0x80 && next < 0xA0) {
                continuations = 0;
                char hex[16];
                std::snprintf(hex, sizeof hex, "\\x%02x\\x%02x", b, next);
                out += hex;
                ++p;
                continue;
            }
        }
        if (control) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

void platformLog(int priority, const char* tag, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    text[0] = '\0';
    // Longer text is cut to 1023 bytes.
    if (format)
        std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const char* t = tag ? tag : "";
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_sink) {
        // The sink gets the text unescaped and whatever its priority. It runs under the mutex, so
        // it must not log or change the log settings itself.
        g_sink(priority, t, text, g_sinkUser);
        return;
    }
    if (priority >= g_threshold)
        std::fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), t, visibleText(text).c_str());
}

void setLogThreshold(int priority) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_threshold = priority;
}

// Once this returns, the previous sink is no longer running and its user data can go. A null sink
// brings stderr back.
void setLogSink(LogSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_sink = sink;
    g_sinkUser = user;
}

} // namespace engine
