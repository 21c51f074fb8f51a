#include "audiokit/KitLog.h"

#include <cstdarg>
#include <cstdio>

namespace audiokit {

void kitLog(char priority, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One call, so lines from different threads do not interleave.
    fprintf(stderr, "%c/audiokit: %s\n", priority, text);
}

} // namespace audiokit
