#pragma once

#include <string>

namespace host {

// Where the game's parts lie. An installed game finds them relative to its own
// executable (PREFIX/bin/tonefall, or PREFIX/games/tonefall from the Debian
// package: PREFIX/lib/tonefall holds the library and the host classes, or
// PREFIX/share/java the classes, PREFIX/share/tonefall the resources and the
// package file), so any prefix works; a launcher in the build tree uses the
// build's own folders.
struct GamePaths {
    std::string resourcesDir;
    std::string classPath;
    std::string libraryDir;
    std::string packageFile;
    std::string iconFile; // the window's icon: where the desktop's icon theme has it, once installed
    bool installed = false;
};

GamePaths findGamePaths();

} // namespace host
