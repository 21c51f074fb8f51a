// The headless runner's script parser on arbitrary text, and its events over the
// first minute of frames.
#include "host/common/Script.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Script script;
    std::string error;
    if (host::parseScript(std::string(reinterpret_cast<const char*>(data), size), script, error)) {
        std::vector<host::ScriptEvent> events;
        for (long frame = 1; frame <= 3600; ++frame) {
            events.clear();
            script.take(frame, events);
        }
    }
    return 0;
}
