/*
 * Finds the folders and files the game needs by starting from the running executable's own
 * location. If the library and the package file both lie under the folder above it, the paths are
 * built from that prefix and `installed` is set. Otherwise the folders compiled in as macros are
 * used and `installed` stays false.
 */
#include "host/runner/GamePaths.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

std::string executableDir() {
    char path[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the length it returns.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string exe(path, static_cast<size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "" : exe.substr(0, slash);
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

GamePaths findGamePaths() {
    GamePaths paths;
    const std::string bin = executableDir();
    if (!bin.empty()) {
        const std::string prefix = bin + "/..";
        const std::string lib = prefix + "/lib/tonefall";
        const std::string share = prefix + "/share/tonefall";
        // Both files must be there: a prefix holding just one of them counts as not installed.
        if (isFile(lib + "/libtonefall.so") && isFile(share + "/tonefall.pkg")) {
            // realpath: the VM and the log get plain paths.
            char real[PATH_MAX];
            // An executable in /opt/t/bin gives the prefix "/opt/t/bin/..", which resolves to
            // "/opt/t". If realpath fails, the unresolved form still names the same folder.
            const std::string root = realpath(prefix.c_str(), real) ? std::string(real) : prefix;
            paths.libraryDir = root + "/lib/tonefall";
            // A prefix install keeps the host classes beside the library; Debian's
            // package puts them in Java's folder.
            paths.classPath = root + "/lib/tonefall/tonefall-host.jar";
            if (!isFile(paths.classPath))
                paths.classPath = root + "/share/java/tonefall-host.jar";
            paths.resourcesDir = root + "/share/tonefall/resources";
            paths.packageFile = root + "/share/tonefall/tonefall.pkg";
            paths.iconFile = root + "/share/icons/hicolor/256x256/apps/tonefall.png";
            paths.installed = true;
            return paths;
        }
    }
    paths.resourcesDir = TONEFALL_RESOURCES_DIR;
    paths.classPath = TONEFALL_CLASSES_DIR;
    paths.libraryDir = TONEFALL_LIBRARY_DIR;
    paths.packageFile = TONEFALL_PACKAGE_FILE;
    paths.iconFile = paths.resourcesDir + "/icons/tonefall.png";
    return paths;
}

} // namespace host
