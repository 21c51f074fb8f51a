#pragma once

namespace audiokit {

// The audio kit's own log: one line on stderr, "W/audiokit: text". Priority is
// one of 'D', 'I', 'W', 'E'. Never called from a render or buffer callback.
void kitLog(char priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Lines of a lower priority than this ('D' < 'I' < 'W' < 'E') stay off stderr;
// everything shows until a host sets it.
void setKitLogThreshold(char priority);

} // namespace audiokit
