#pragma once

namespace engine {

// Android's priority numbers.
enum LogPriority { LOG_DEBUG = 3, LOG_INFO = 4, LOG_WARN = 5, LOG_ERROR = 6 };

// One line per call. On the desktop it goes to stderr as "D/tag: text".
void platformLog(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Lines below this priority are kept off stderr, as logcat's filter keeps them off
// the screen (a sink still sees every line). Everything shows until a host sets it.
void setLogThreshold(int priority);

// Tests capture the log: the sink sees every line (without the newline). Null restores stderr.
using LogSink = void (*)(int priority, const char* tag, const char* text, void* user);
void setLogSink(LogSink sink, void* user);

} // namespace engine
