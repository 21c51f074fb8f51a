#pragma once

namespace audiokit {

// The audio kit's own log: one line per call. Priority is one of 'D', 'I', 'W',
// 'E'. Never called from a render or buffer callback.
void kitLog(char priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Where the kit's lines go: to the sink once a host sets one (it hands them to its
// own log, so that one filter decides for the engine's lines and the kit's), else
// all of them to stderr as "W/audiokit: text". Null restores stderr.
using KitLogSink = void (*)(char priority, const char* text, void* user);
void setKitLogSink(KitLogSink sink, void* user);

} // namespace audiokit
