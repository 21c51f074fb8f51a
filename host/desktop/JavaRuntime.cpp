/*
 * Finds an installed Java VM, loads its library into the process and hands back the function that
 * creates a VM. loadJavaVM drives the rest: it builds an ordered list of Java homes, takes the
 * first one that has the VM library and is not known to be too old, then opens that library and
 * looks up its entry point. The entry point and the library's path are kept in static storage, so
 * later calls skip the search. Failures come back as one line of text in the caller's error
 * string.
 */
#include "host/desktop/JavaRuntime.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>
#include <utility>

#ifndef TONEFALL_JVM_ARCH
#define TONEFALL_JVM_ARCH "amd64"
#endif

namespace host {

namespace {

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Set only once the entry point has been found, so a library that failed to load never shows up
// here.
std::string g_loadedPath;

} // namespace

std::vector<std::string> javaHomeCandidates(const std::string& javaHome, const std::string& jvmRoot) {
    std::vector<std::string> homes;
    if (!javaHome.empty())
        homes.push_back(javaHome);
    homes.push_back(jvmRoot + "/default-java");
    // Debian names its OpenJDKs java-N-openjdk-ARCH; the oldest we support first,
    // as the package depends on it, then the newer ones.
    const std::string suffix = std::string("-openjdk-") + TONEFALL_JVM_ARCH;
    // Pairs sort by number first, so 100 would come after 21, which sorting the folder names would
    // get wrong.
    std::vector<std::pair<int, std::string>> found;
    if (DIR* dir = opendir(jvmRoot.c_str())) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind("java-", 0) != 0 || name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // For "java-17-openjdk-amd64" the length is 21 - 5 - 14 = 2, giving "17". In
            // "java-openjdk-amd64" the prefix and suffix share a dash and the length wraps around;
            // substr then yields "openjdk-amd64", which the next test rejects.
            const std::string number = name.substr(5, name.size() - 5 - suffix.size());
            // At most four digits keeps atoi within range. A name like "java-1.17.0-openjdk-amd64"
            // is dropped here too.
            if (number.empty() || number.size() > 4 ||
                !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            const int version = std::atoi(number.c_str());
            if (version >= kMinimumJavaVersion)
                found.emplace_back(version, jvmRoot + "/" + name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found)
        homes.push_back(f.second);
    return homes;
}

int javaFeatureVersion(const std::string& home) {
    std::ifstream in(home + "/release");
    std::string line;
    const std::string key = "JAVA_VERSION=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        // "1.8.0_392" is Java 8; "17.0.9", "21", "25-ea" are their first number.
        if (value.rfind("1.", 0) == 0)
            value = value.substr(2);
        return std::atoi(value.c_str());
    }
    return 0;
}

bool findJavaVM(const std::vector<std::string>& homes, std::string& libjvm, std::string& error) {
    std::string tooOld;
    for (const std::string& home : homes) {
        const std::string library = home + "/lib/server/libjvm.so";
        if (!isFile(library))
            continue;
        const int version = javaFeatureVersion(home);
        // Version 0 means the release file told nothing; such a home is accepted.
        if (version != 0 && version < kMinimumJavaVersion) {
            // Only the first home that is too old is named, which keeps the error to one line.
            if (tooOld.empty())
                tooOld = " (" + home + " is Java " + std::to_string(version) + ")";
            continue;
        }
        libjvm = library;
        return true;
    }
    std::string looked;
    for (const std::string& home : homes)
        looked += (looked.empty() ? "" : ", ") + home;
    error = "no Java " + std::to_string(kMinimumJavaVersion) + " or newer found" + tooOld + "; looked in " +
            looked + "; install openjdk-17-jre-headless or set JAVA_HOME";
    return false;
}

CreateJavaVMFunction loadJavaVM(std::string& error) {
    static CreateJavaVMFunction create = nullptr;
    // Only success is remembered: after a failure the next call searches again.
    if (create)
        return create;
    const char* javaHome = std::getenv("JAVA_HOME");
    std::string library;
    if (!findJavaVM(javaHomeCandidates(javaHome ? javaHome : "", "/usr/lib/jvm"), library, error))
        return nullptr;
    // Global, as Java's launchers load it: the VM's own libraries resolve against it.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        const char* why = dlerror();
        error = "cannot load the Java VM " + library + ": " + (why ? why : "unknown error");
        return nullptr;
    }
    create = reinterpret_cast<CreateJavaVMFunction>(dlsym(handle, "JNI_CreateJavaVM"));
    if (!create) {
        error = library + " is not a Java VM: it has no JNI_CreateJavaVM";
        return nullptr;
    }
    g_loadedPath = library;
    return create;
}

const std::string& loadedJavaVMPath() {
    return g_loadedPath;
}

} // namespace host
