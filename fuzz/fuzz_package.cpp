// The page's package reader (a zip's central directory, read from outside data) on
// arbitrary bytes: the entry a page asks for, and the first entry the archive names.
#include "host/web/PackageFile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The file each input is written to, gone when the fuzzer ends.
struct Scratch {
    std::string path = "/tmp/fuzz_package-" + std::to_string(getpid()) + ".zip";
    ~Scratch() { std::remove(path.c_str()); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Scratch scratch;
    const std::string& path = scratch.path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int64_t offset = 0, length = 0;
    std::string error;
    for (const char* entry : {"songs/tonefall-theme.ogg", "a"})
        if (pagehost::storedEntryRange(path, entry, offset, length, error) &&
            (offset < 0 || length < 0 || offset + length > static_cast<int64_t>(size)))
            __builtin_trap(); // a range outside the file
    return 0;
}
