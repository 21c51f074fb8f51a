#include "audiokit/KitLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace audiokit {

namespace {
std::atomic<int> g_threshold{0};

int rank(char priority) {
    switch (priority) {
    case 'D':
        return 3;
    case 'I':
        return 4;
    case 'W':
        return 5;
    case 'E':
        return 6;
    default:
        return 6;
    }
}
} // namespace

void setKitLogThreshold(char priority) {
    g_threshold.store(rank(priority));
}

void kitLog(char priority, const char* format, ...) {
    if (rank(priority) < g_threshold.load()) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One call, so lines from different threads do not interleave.
    fprintf(stderr, "%c/audiokit: %s\n", priority, text);
}

} // namespace audiokit
