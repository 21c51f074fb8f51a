#pragma once

#include <jni.h>

#include <string>
#include <vector>

namespace gametest {

// One Java VM for the test program, made before the first test: the test host
// classes on its class path, JNI checked, the library's load hook run as the host's
// System.loadLibrary runs it, and tonefall/gametest/FullHost's native load bound to
// the library's load entry. AppActivityClassName names FullHost.
JavaVM* testVm();
JNIEnv* testEnv();
// What the log showed while the load hook ran.
const std::vector<std::string>& loadHookLog();

constexpr const char* kFullHost = "tonefall/gametest/FullHost";
constexpr const char* kBareHost = "tonefall/gametest/BareHost";
constexpr const char* kThrowingHost = "tonefall/gametest/ThrowingHost";

// FullHost's static fields.
int hostInt(const char* field);
void setHostInt(const char* field, int value);
void setHostFloat(const char* field, float value);
void setHostBool(const char* field, bool value);
// FullHost's log of the calls it has had, in order ("startIO showAd ").
std::string hostCalls();
// Zeroes every call count and empties the log.
void resetHostCounts();
// What FullHost.startIO hands over: the whole file.
void setHostSong(const std::string& path);
// FullHost.callLoad(path, values) from Java; null for either when asked.
void callLoadFromJava(const char* path, const std::vector<jlong>* values);
bool exceptionPending();

} // namespace gametest
