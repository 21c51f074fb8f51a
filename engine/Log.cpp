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

void platformLog(int priority, const char* tag, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    const char* t = tag ? tag : "";
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_sink) {
        g_sink(priority, t, text, g_sinkUser);
        return;
    }
    if (priority >= g_threshold)
        std::fprintf(stderr, "%c/%s: %s\n", priorityLetter(priority), t, text);
}

void setLogThreshold(int priority) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_threshold = priority;
}

void setLogSink(LogSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_sink = sink;
    g_sinkUser = user;
}

} // namespace engine
