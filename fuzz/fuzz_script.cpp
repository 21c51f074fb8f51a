// The headless runner's script parser on arbitrary text.
#include "host/runner/Script.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<host::ScriptEvent> events;
    std::string error;
    host::parseScript(std::string(reinterpret_cast<const char*>(data), size), events, error);
    return 0;
}
