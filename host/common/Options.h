#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The largest frame number: every JSON reader holds it exactly (2^53 - 1), and one
// more still fits a long (on wasm32, where a long has 32 bits, the long's own bound).
constexpr long kLastFrame = sizeof(long) >= 8 ? static_cast<long>(9007199254740991LL) : 2147483646L;

struct Screenshot {
    long frame = 0;
    std::string path;
};

struct Options {
    std::string songPath; // empty: the bundled song from the package file
    bool headless = false;
    int width = 0; // 0: the default for the kind of surface
    int height = 0;
    bool fullscreen = false; // a window that opens fullscreen
    long frames = 0;         // 0: no limit
    std::string scriptPath;
    std::vector<Screenshot> screenshots;
    std::string audioOutPath;
    std::string tracePath;
    bool seedGiven = false;
    uint32_t seed = 0;
    bool autoplay = false;
    std::string resourcesDir;
    bool verbose = false; // the whole log on stderr, not only warnings and errors
    // The frame a run that this one replaces had reached (a song dropped on its
    // window): frames count on from there, and the trace and the capture go on.
    long continueFrom = 0;
    // Every argument but the song, the window's size and state and --continue-from:
    // what a restart passes on unchanged.
    std::vector<std::string> passOn;
    bool help = false;
    bool version = false;
};

// Parses the command line. On failure returns false with one line in `error`.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);
// The option of an output (--trace, --audio-out, --screenshot) that writes the file
// at `path`, by any path or link to it; null when none does.
const char* outputWriting(const Options& options, const std::string& path);
// The --help text.
std::string usage();
// The --version text.
std::string versionText();

} // namespace host
