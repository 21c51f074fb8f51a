#pragma once

#include <string>

namespace engine {

// Assets are loaded by paths relative to one resources folder.
class FileUtils {
public:
    static void setResourceRoot(const std::string& root);
    // Absolute paths are kept; relative ones are joined to the resources folder.
    static std::string fullPathFor(const std::string& path);
};

} // namespace engine
