/*
 * Holds one process-wide resources folder and joins relative paths to it; while the folder is
 * empty, paths come back unchanged.
 */
#include "engine/FileUtils.h"

namespace engine {

namespace {
std::string& resourceRoot() {
    static std::string* s_root = new std::string();
    return *s_root;
}
} // namespace

void FileUtils::setResourceRoot(const std::string& root) {
    std::string r = root;
    // "/data//" becomes "/data", but a lone "/" survives as the root.
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    resourceRoot() = r;
}

std::string FileUtils::fullPathFor(const std::string& path) {
    const std::string& root = resourceRoot();
    if (path.empty() || path[0] == '/' || root.empty())
        return path;
    if (root == "/")
        return root + path;
    return root + "/" + path;
}

} // namespace engine
