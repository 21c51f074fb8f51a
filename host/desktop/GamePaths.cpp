#include "host/desktop/GamePaths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace host {

namespace {

std::string executableDir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string exe(path, static_cast<size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? "" : exe.substr(0, slash);
}

bool sameFolder(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

GamePaths findGamePaths() {
    GamePaths paths;
    const std::string bin = executableDir();
    // The build tree's launcher is the one in the build's own program folder; any
    // other copy is an installed game, and never falls back on the build tree.
    if (!bin.empty() && !sameFolder(bin, TONEFALL_PROGRAM_DIR)) {
        const std::string prefix = bin + "/..";
        // realpath: the VM and the log get plain paths.
        char real[PATH_MAX];
        const std::string root = realpath(prefix.c_str(), real) ? std::string(real) : prefix;
        paths.libraryDir = root + "/lib/tonefall";
        // A prefix install keeps the host classes beside the library; Debian's
        // package puts them in Java's folder.
        paths.classPath = root + "/lib/tonefall/tonefall-host.jar";
        if (!isFile(paths.classPath) && isFile(root + "/share/java/tonefall-host.jar"))
            paths.classPath = root + "/share/java/tonefall-host.jar";
        paths.resourcesDir = root + "/share/tonefall/resources";
        paths.packageFile = root + "/share/tonefall/tonefall.pkg";
        paths.iconFile = root + "/share/icons/hicolor/256x256/apps/tonefall.png";
        paths.installed = true;
        return paths;
    }
    paths.resourcesDir = TONEFALL_RESOURCES_DIR;
    paths.classPath = TONEFALL_CLASSES_DIR;
    paths.libraryDir = TONEFALL_LIBRARY_DIR;
    paths.packageFile = TONEFALL_PACKAGE_FILE;
    paths.iconFile = paths.resourcesDir + "/icons/tonefall.png";
    return paths;
}

std::string missingGamePart(const GamePaths& paths, const std::string& resourcesDir,
                            const std::vector<std::string>& resources, bool needPackage) {
    std::vector<std::string> parts{paths.libraryDir + "/libtonefall.so"};
    // The build tree's classes are a folder; an installed game's an archive.
    if (paths.installed)
        parts.push_back(paths.classPath);
    if (needPackage)
        parts.push_back(paths.packageFile);
    for (const std::string& file : resources)
        parts.push_back(resourcesDir + "/" + file);
    for (const std::string& part : parts) {
        const int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        const int err = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EISDIR;
        if (fd >= 0)
            close(fd);
        if (err != 0)
            return "cannot read " + part + ": " + std::strerror(err);
    }
    return "";
}

} // namespace host
