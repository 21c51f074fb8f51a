/*
 * Formats each log line on the caller's stack, then passes it to the host's sink or, while none is
 * set, to stderr; one mutex keeps the sink and its user pointer a matching pair.
 */
#include "audiokit/KitLog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace audiokit {

namespace {
std::mutex g_sinkMutex;
KitLogSink g_sink = nullptr;
void* g_sinkUser = nullptr;
} // namespace

void setKitLogSink(KitLogSink sink, void* user) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_sinkUser = user;
}

void kitLog(char priority, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    KitLogSink sink;
    void* user;
    {
        // Copied here and called after unlocking, so a sink may itself log without deadlock.
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = g_sink;
        user = g_sinkUser;
    }
    if (sink) {
        sink(priority, text, user);
        return;
    }
    // One call, so lines from different threads do not interleave.
    fprintf(stderr, "%c/audiokit: %s\n", priority, text);
}

} // namespace audiokit
