#pragma once

#include <string>

namespace engine {

// Android's priority numbers.
enum LogPriority { LOG_DEBUG = 3, LOG_INFO = 4, LOG_WARN = 5, LOG_ERROR = 6 };

// One line per call. On the desktop it goes to stderr as "D/tag: text".
void platformLog(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Lines below this priority are kept off stderr, as logcat's filter keeps them off
// the screen (a sink still sees every line). Everything shows until a host sets it.
void setLogThreshold(int priority);

// Text for one line of a terminal: control characters (C0, DEL, C1, also C1 bytes
// outside UTF-8) are shown as \xNN, byte by byte, so that a file name cannot move
// the cursor, clear the screen or retitle the terminal. Everything else is kept.
std::string visibleText(const char* text);

// Tests capture the log: the sink sees every line (without the newline). Null restores stderr.
using LogSink = void (*)(int priority, const char* tag, const char* text, void* user);
void setLogSink(LogSink sink, void* user);

} // namespace engine
