#pragma once

#include <jni.h>
#include <string>
#include <vector>

namespace host {

// The oldest Java the host classes run on.
constexpr int kMinimumJavaVersion = 17;

// The Java homes to try, in order, as Java's own launchers look: JAVA_HOME when set,
// the system's default Java (jvmRoot/default-java), then Debian's OpenJDK of the
// oldest supported version and every newer one found under jvmRoot.
std::vector<std::string> javaHomeCandidates(const std::string& javaHome, const std::string& jvmRoot);

// The feature version that HOME/release names (JAVA_VERSION="17.0.9" is 17), 0 if
// there is no such file or line.
int javaFeatureVersion(const std::string& home);

// The first candidate with a VM library (lib/server/libjvm.so) whose release is
// kMinimumJavaVersion or newer, or whose release says nothing. False with one line
// in `error` naming the folders looked at.
bool findJavaVM(const std::vector<std::string>& homes, std::string& libjvm, std::string& error);

using CreateJavaVMFunction = jint (*)(JavaVM**, void**, void*);

// Loads the VM library that findJavaVM picks from the JAVA_HOME environment
// variable and /usr/lib/jvm (once per process) and returns its JNI_CreateJavaVM;
// null with one line in `error`.
CreateJavaVMFunction loadJavaVM(std::string& error);

// The VM library loadJavaVM loaded, empty before.
const std::string& loadedJavaVMPath();

} // namespace host
