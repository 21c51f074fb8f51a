#pragma once

#include <string>
#include <vector>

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

// "cannot read PATH: REASON" for the first part of the game that is missing or
// cannot be read: the library, an installed game's host classes, the package file
// when the bundled song is to play, and each of `resources` (relative to
// `resourcesDir`); empty when all are there.
std::string missingGamePart(const GamePaths& paths, const std::string& resourcesDir,
                            const std::vector<std::string>& resources, bool needPackage);

} // namespace host
