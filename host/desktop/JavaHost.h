#pragma once

#include <jni.h>
#include <string>

namespace host {

struct JavaHostConfig {
    std::string classPath;   // where org/tonefall/AppActivity.class lies
    std::string libraryPath; // where libtonefall.so lies
    std::string songPath;    // a song file, or empty for the package's entry
    std::string packagePath;
    std::string packageEntry;
    bool verbose = true; // the host class's informational lines on stderr
};

// Starts the JVM on the calling thread (which becomes the engine thread, attached)
// and the host activity, which loads libtonefall.so: its load hook and native init
// entry run as on a phone. False with one line in `error`.
bool startJavaHost(const JavaHostConfig& config, std::string& error);
JavaVM* javaVM();

// What startJavaHost does to the process's locale and environment before the VM
// starts, done ahead: call it before other threads start that read the environment.
void prepareJavaHostEnvironment();

} // namespace host
